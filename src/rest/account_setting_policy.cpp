/*
 * Decides whether a user may write one setting to an account, by the setting's name and, for
 * "ani", by its value. user_setting_allowed sends "ani" to the domain's policy, which may read the
 * number lists of the account, the domain or the domain's extensions. Any other name is only
 * compared with the refused names. Nothing is written or kept here.
 */
#include "rest/account_setting_policy.h"

#include "accounts/account_accessors.h"
#include "accounts/number_forms.h"
#include "apps/starcode/star_code.h"
#include "core/resultset.h"
#include "db/schema.h"
#include "db/table.h"

namespace pbx {

namespace {

// The permission flags of an account, which no user sets.
constexpr const char* policy_refused_names[] = {
    "all_cdr", "all_recs", "barge",   "listen",   "teach",    "mixin",       "disturb",        "picom",
    "pcall",   "pcc",      "predir",  "cleanup",  "playrec",  "acd_manager", "adrbook_manager",
};

bool policy_in_list(int32_t domain, const shared_string& number, const shared_string& list)
{
    return number_in_pair_list(domain, list, number);
}

// "+1" and ten digits.
bool policy_nanpa(const shared_string& number)
{
    // Twelve characters are "+1" plus ten digits, as in "+12025550123". Testing the length first
    // keeps every index of the digit loop inside the text.
    if (number.length() != 12 || !number.left(2).equals("+1"))
        return false;
    for (int k = 2; k < 12; ++k)
        if (number.at(k) < '0' || number.at(k) > '9')
            return false;
    return true;
}

bool policy_ani_allowed(int32_t domain, int32_t account, const shared_string& value)
{
    static const shared_string ani_column("ani"), policy_column("anipolicy");
    // The nanpa check and the list lookups see the number in global form, not as the user typed
    // it.
    const shared_string number = to_global_number(domain, 0, value);
    const shared_string policy = tables::domains.get(domain, policy_column);
    if (policy.equals("ani"))
        return true;
    if (policy.equals("nanpa"))
        return policy_nanpa(number);
    if (policy.equals("own"))
        return policy_in_list(domain, number, tables::users.get(account, ani_column));
    if (!policy.equals("domain"))
        return false;
    if (policy_in_list(domain, number, tables::domains.get(domain, ani_column)))
        return true;
    // Reached only when the domain's own list lacks the number, since it may read the "ani" list
    // of every extension found.
    const resultset extensions =
        search_users(shared_string("domain"), shared_string(domain), shared_string("type"), shared_string("extensions"));
    for (resultset::iterator it = extensions.begin(); *it > 0; it.next())
        if (policy_in_list(domain, number, tables::users.get(*it, ani_column)))
            return true;
    return false;
}

} // namespace

bool user_setting_allowed(int32_t domain, int32_t account, const shared_string& name, const shared_string& value)
{
    if (name.equals("ani"))
        return policy_ani_allowed(domain, account, value);
    for (const char* refused : policy_refused_names)
        if (name.equals(refused))
            return false;
    return true;
}

} // namespace pbx

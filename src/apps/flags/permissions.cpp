#include "apps/flags/permissions.h"

#include <charconv>

#include "accounts/account_accessors.h"
#include "accounts/account_settings.h"
#include "core/dial_pattern.h"
#include "core/text_utils.h"
#include "db/schema.h"
#include "db/table.h"

namespace pbx {

namespace {

// A decimal number of one or more digits that fits 64 bits.
bool perm_decimal(const shared_string& text, int64_t& value)
{
    if (text.empty())
        return false;
    for (int i = 0; i < text.length(); ++i)
        if (text.at(i) < '0' || text.at(i) > '9')
            return false;
    const std::string_view digits = view_of(text);
    const auto result = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    return result.ec == std::errc() && result.ptr == digits.data() + digits.size();
}

// An entry LOW-HIGH that holds the name; false when the entry is no range
// or the name no number (the entry is then tried as a pattern).
bool perm_range(const shared_string& entry, const shared_string& name, bool& is_range)
{
    is_range = false;
    const int dash = entry.find("-");
    if (dash <= 0)
        return false;
    int64_t low = 0, high = 0, value = 0;
    if (!perm_decimal(entry.left(dash), low) || !perm_decimal(entry.substr_from(dash + 1), high) ||
        !perm_decimal(name, value))
        return false;
    is_range = true;
    return low <= value && value <= high;
}

} // namespace

bool name_matches_list(const shared_string& name, const shared_string& list, bool empty_value)
{
    if (list.empty())
        return empty_value;
    if (list.equals("*"))
        return true;
    for (const shared_string& entry : split_words(list, ' ')) {
        if (entry.equals("*"))
            return true;
        bool is_range = false;
        if (perm_range(entry, name, is_range))
            return true;
        if (!is_range && dial_pattern_match(name, entry))
            return true;
    }
    return false;
}

bool account_matches_list(int32_t account, const shared_string& list, bool empty_value)
{
    if (list.empty())
        return empty_value;
    return name_matches_list(account_name(account), list, empty_value);
}

bool check_permission(int32_t actor, int32_t other, const shared_string& word, bool empty_value)
{
    const shared_string use = get_account_setting(actor, shared_string("euse"));
    if (word.equals("pcall") && use.equals(euse_hotel) &&
        get_account_setting(other, shared_string("euse")).equals(euse_hotel))
        return tables::domains.get(account_domain(actor), shared_string("room2room")).equals("true");
    if (use.equals(euse_hotel) && !word.equals("pcall") && !word.equals("cleanup"))
        return false;
    if (use.equals(euse_resident) && !word.equals("pcall"))
        return false;
    return account_matches_list(other, get_account_setting(actor, word), empty_value);
}

} // namespace pbx

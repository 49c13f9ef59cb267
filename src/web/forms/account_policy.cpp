/*
 * Answers two independent questions about writing an account's column: whether the caller's level
 * may write it at all, and whether a given value may stand in it. The first is settled from the
 * name lists and the extension table's column properties, the second from the domain's plans and
 * locations and the SMS numbers of other accounts. Neither changes an account, and a yes to one
 * says nothing about the other, so a writer of a reference column needs both.
 */
#include "web/forms/account_policy.h"

#include <string_view>

#include "accounts/account_accessors.h"
#include "accounts/domains.h"
#include "core/format_text.h"
#include "db/schema.h"
#include "db/table.h"
#include "web/forms/phone_number.h"
#include "web/server_log.h"

namespace pbx {

// The list is also the whitelist for the user level in "users": a name added here becomes writable
// by the account's own user.
const std::array<const char*, 7> account_row_settings = {
    "department", "building", "dialog_subscribe", "location", "ani", "acdani", "view_settings",
};

// The count has to match the names: with fewer names the remaining entries would be null pointers,
// which acpol_listed cannot compare.
const std::array<const char*, 94> extension_settings = {
    "first_name",       "display_name",     "position",       "picture",         "cell_dis",
    "cell_in",          "no_vpa",           "cell_time",      "cell_night",      "cell_hunt",
    "cell_acd",         "cell_conn",        "cell_c2d",       "cell_never",      "cell_always",
    "hours_mon",        "hours_tue",        "hours_wed",      "hours_thu",       "hours_fri",
    "hours_sat",        "hours_sun",        "hours_holiday",  "tz",              "lang_web",
    "lang_audio",       "melody",           "moh",            "adrbook_pref",    "include_local",
    "lync_username",    "lync_authname",    "pickups",        "orbits",          "block_cid",
    "cw",               "wakeup",           "cfa",            "cfa_times",       "cfa_numbers",
    "cfb",              "cfb_times",        "cfb_numbers",    "cfn",             "cfn_timeout",
    "cfn_times",        "cfn_numbers",      "cfd",            "anonymous",       "cfr",
    "dnd",              "dnd_reason",       "dnd_cust_reason", "email_address",  "email_vmail",
    "vmail_option",     "email_missed",     "email_mb_full",  "email_all",       "email_status",
    "email_black_call", "wakeup_fail_email", "mb_enable",     "mb_timeout",      "mb_size",
    "name_use",         "name_aa",          "mailbox_access", "cell_mwi",        "mailbox_escape",
    "mailbox_group",    "mb_play_env",      "mb_offer_cell",  "actsync_username", "actsync_address",
    "actsync_cert",     "actsync_calendar", "actsync_room",   "actsync_timer",   "carddav_email",
    "wrtc_register",    "crm_username",     "crm_address",    "crm_type",        "sip_hist",
    "web_hist",         "ui_data",          "disable_cell",   "disable_app",     "disable_voip",
    "all_recs",         "all_cdr",          "acd_manager",    "adrbook_manager",
};

const std::array<const char*, 10> location_fields = {
    "name", "comment", "street", "apartment", "city", "state", "zip", "country", "latitude", "longitude",
};

const std::array<const char*, 5> user_setting_actions = {
    "carddav_authcode", "carddav_logout", "zoho_oauth_code", "google_oauth_code", "google_calendar_code",
};

namespace {

// The permission flags of an account: never a user's to set.
constexpr const char* acpol_permission_flags[] = {
    "all_cdr", "all_recs", "barge",   "listen",  "teach",       "mixin",          "disturb", "picom",
    "pcall",   "pcc",      "predir",  "cleanup", "playrec",     "acd_manager",    "adrbook_manager",
};

// The "users" columns that place an account or carry its money.
constexpr const char* acpol_system_columns[] = {"id", "type", "domain", "alias", "credit"};

template <class List>
bool acpol_listed(const List& list, const shared_string& name)
{
    // The view avoids a copy for each comparison; the match is exact, so case matters.
    const std::string_view n(name.data(), size_t(name.length()));
    for (const char* entry : list)
        if (n == entry)
            return true;
    return false;
}

// Whether an account of another domain than the domain holds the SMS
// number, each side in its domain's normal form.
bool acpol_sms_number_taken(int32_t domain, const shared_string& number)
{
    static const shared_string sani("sani"), domain_column("domain");
    const shared_string wanted = normalize_phone_number(domain, number);
    table& users = tables::users;
    // Walks all accounts because the same number may be written differently in each domain, so a
    // lookup by its text could miss a holder.
    for (int32_t id = users.first(); id > 0; id = users.next(id)) {
        const shared_string held = users.get(id, sani);
        if (held.empty())
            continue;
        const int32_t other = users.get(id, domain_column).to_int();
        // Holders in the same domain do not count: for domain 3, a match in domain 3 is passed
        // over and one in domain 5 makes the number taken.
        if (other != domain && normalize_phone_number(other, held).equals(wanted))
            return true;
    }
    return false;
}

} // namespace

bool account_reference_allowed(int32_t domain, int32_t account, const shared_string& column,
                               const shared_string& value)
{
    const bool plan = column.equals("dial_plan");
    const bool location = column.equals("location");
    const bool sms = column.equals("sani");
    if ((!plan && !location && !sms) || value.empty())
        return true;
    // An unchanged value passes before any check of the domain, so an account can be saved again
    // with a reference it already holds.
    if (account > 0 && tables::users.exists(account) && tables::users.get(account, column).equals(value))
        return true;
    // Exactly one of the three flags is true here, since each needs a different column name and
    // the other columns have returned.
    const bool allowed = plan       ? dial_plan_of_domain(value, domain)
                         : location ? location_of_domain(value, domain)
                                    : !acpol_sms_number_taken(domain, value);
    if (!allowed && webserver_log_on(domain, 4)) {
        shared_string line;
        format_text(line, "Account %s: %s %s is not of domain %s", 4,
                    format_arg_string(account > 0 ? account_name(account) : shared_string("(new)")),
                    format_arg_string(column), format_arg_string(value), format_arg_string(domain_name(domain)));
        webserver_log(domain, 4, line);
    }
    return allowed;
}

bool account_column_writable(account_caller level, const shared_string& table, const shared_string& column)
{
    if (level == account_caller::system_admin)
        return true;
    const bool users = table.equals("users");
    // The five system columns are closed in "users" only; in another table a domain administrator
    // passes for a column of the same name.
    if (level == account_caller::domain_admin)
        return !(users && acpol_listed(acpol_system_columns, column));
    if (users)
        return acpol_listed(account_row_settings, column);
    if (table.equals("extensions")) {
        // This has to precede the settings list, which also holds some of the flags: "all_recs"
        // stops here, while "cfa" goes on and is allowed.
        if (acpol_listed(acpol_permission_flags, column))
            return false;
        return acpol_listed(extension_settings, column) ||
               (tables::extensions.has_column(column) && tables::extensions.is_encrypted(column));
    }
    if (table.equals("locations"))
        return acpol_listed(location_fields, column);
    if (table.empty())
        return acpol_listed(user_setting_actions, column);
    return false;
}

} // namespace pbx

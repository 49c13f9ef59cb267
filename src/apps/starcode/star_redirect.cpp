// Night-service redirection of auto attendants, hunt groups and agent groups
// by star code, and the wake-up time with its action URLs.
//
// A redirection is pushed onto the front of the row's "flag" and "night"
// words ("#t" first in flag, the destination first in night) and popped
// from there, so that whatever was set before it comes back.
#include "accounts/account_accessors.h"
#include "accounts/account_settings.h"
#include "apps/flags/permissions.h"
#include "apps/starcode/neighbours.h"
#include "apps/starcode/star_code.h"
#include "call/call_log.h"
#include "call/neighbours.h"
#include "core/text_utils.h"
#include "db/table_registry.h"

namespace pbx {

namespace {

const shared_string& starredir_blanks()
{
    static const shared_string set(" \t\r\n");
    return set;
}

// The first word of the value is "#t" (in any case).
bool starredir_on(const shared_string& flag_value)
{
    return flag_value.field(0, ' ').equals_nocase(shared_string("#t"));
}

// The value without its first word.
shared_string starredir_pop(const shared_string& value)
{
    return value.rest(1, ' ').trim_set(starredir_blanks());
}

shared_string starredir_push(const shared_string& front, const shared_string& value)
{
    shared_string out = front;
    out.append(" ");
    out.append(value);
    return out.trim_set(starredir_blanks());
}

} // namespace

int32_t star_code_redirection(int32_t domain, int32_t user, int32_t target, const shared_string& table_name,
                              const shared_string& flag_column, const shared_string& night_column,
                              const shared_string& destination)
{
    if (!check_permission(user, target, shared_string("predir"), false))
        return 0;
    table& rows = find_table(table_name);
    const int32_t row = tables::users.get(target, shared_string("id")).to_int();
    const shared_string flag = rows.get(row, flag_column);
    const shared_string night = rows.get(row, night_column);
    const shared_string name = account_name(target);
    const shared_string domain_text = domain_name(domain);
    if (destination.empty()) {
        if (starredir_on(flag)) {
            log_call_line(domain, log_category_app, 6, "Clearing redirection for %s in domain %s", name, domain_text);
            rows.set(row, flag_column, starredir_pop(flag), false, false);
            rows.set(row, night_column, starredir_pop(night), true, false);
        }
        return 1;
    }
    if (!starredir_on(flag)) {
        log_call_line(domain, log_category_app, 6, "Setting redirection for %s in domain %s to %s", name, domain_text,
                      destination);
        rows.set(row, flag_column, starredir_push(shared_string("#t"), flag), false, false);
        rows.set(row, night_column, starredir_push(destination, night), true, false);
        if (table_name.equals("acds"))
            star_code_hooks.acd_close(target, destination);
        return 1;
    }
    log_call_line(domain, log_category_app, 6, "Changing redirection for %s in domain %s to %s", name, domain_text,
                  destination);
    rows.set(row, night_column,
             starredir_push(destination, starredir_pop(night)), true, false);
    return 1;
}

int32_t star_code_redirect_all(int32_t user, int32_t domain, const shared_string& table_name,
                               const shared_string& flag_column, const shared_string& night_column,
                               const shared_string& destination)
{
    int32_t done = 0;
    // A result set iterates in ascending id.
    const resultset accounts =
        search_users(shared_string("domain"), shared_string(domain), shared_string("type"), table_name);
    for (const int32_t target : accounts)
        done += star_code_redirection(domain, user, target, table_name, flag_column, night_column, destination);
    return done;
}

shared_string star_code_set_wakeup(int32_t account, const shared_string& digits)
{
    shared_string time;
    if (digits.length() == 3 || digits.length() == 4) {
        const int hour_digits = digits.length() - 2;
        time = digits.left(hour_digits);
        time.append(":");
        time.append(digits.substr_from(hour_digits));
    }
    set_account_setting(account, shared_string("wakeup"), time);
    const int32_t domain = account_domain(account);
    action_url_fields fields = {
        {shared_string("domain"), domain_name(domain)},
        {shared_string("extension"), account_name(account)},
        {shared_string("email_vmail"), get_account_setting(account, shared_string("email_vmail"))},
        {shared_string("email_address"), get_account_setting(account, shared_string("email_address"))},
        {shared_string("parm1"), tables::users.get(account, shared_string("param1"))},
        {shared_string("parm2"), tables::users.get(account, shared_string("param2"))},
        {shared_string("parm3"), tables::users.get(account, shared_string("param3"))},
    };
    if (!time.empty())
        fields.emplace_back(shared_string("wakeuptime"), time);
    const shared_string column(time.empty() ? "acturl_clearwakeup" : "acturl_wakeupcall");
    const shared_string own = tables::users.get(account, column);
    if (!own.empty())
        call_neighbours.action_url_send(domain, own, fields);
    const shared_string shared = tables::domains.get(domain, column);
    if (!shared.empty())
        call_neighbours.action_url_send(domain, shared, fields);
    return time;
}

} // namespace pbx

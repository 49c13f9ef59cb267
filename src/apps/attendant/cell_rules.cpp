// Extensions' cell phones and working hours, the callers recognised by
// their cell phone, and the night-service destinations of an auto
// attendant.
#include "accounts/account_accessors.h"
#include "accounts/account_settings.h"
#include "accounts/neighbours.h"
#include "apps/attendant/attendant.h"
#include "apps/common/app_api.h"
#include "apps/neighbours.h"
#include "call/call_log.h"
#include "call/call_object.h"
#include "call/leg_usage.h"
#include "call/neighbours.h"
#include "call/routing/dial.h"
#include "call/dialplan/languages.h"
#include "core/dial_pattern.h"
#include "core/logging.h"
#include "core/time_ms.h"
#include "db/neighbours.h"

namespace pbx {

namespace {

shared_string extension_setting(int32_t account, const char* column)
{
    return get_account_setting(account, shared_string(column));
}

} // namespace

bool domain_canon_enabled(int32_t domain)
{
    return !tables::domains.get(domain, shared_string("canon")).equals("false");
}

bool match_any_pattern(const shared_string& number, const shared_string& patterns)
{
    for (int n = 0;; ++n) {
        const shared_string pattern = patterns.field(n, ' ');
        if (pattern.empty())
            return false;
        if (dial_pattern_match(number, pattern))
            return true;
    }
}

bool cell_phone_allowed(int32_t account, const shared_string& number)
{
    if (extension_setting(account, "disable_cell").equals("true"))
        return false;
    if (match_any_pattern(number, extension_setting(account, "cell_always")))
        return true;
    return !match_any_pattern(number, extension_setting(account, "cell_never"));
}

bool cell_phone_in_hours(int32_t account)
{
    const shared_string night = extension_setting(account, "cell_night");
    if (night.equals("specify")) {
        const shared_string zone = accounts_neighbours.get_account_timezone(account);
        const shared_string now = accounts_neighbours.format_local_time_numeric(time_ms::now().seconds(), zone);
        const shared_string days[7] = {extension_setting(account, "hours_sun"), extension_setting(account, "hours_mon"),
                                       extension_setting(account, "hours_tue"), extension_setting(account, "hours_wed"),
                                       extension_setting(account, "hours_thu"), extension_setting(account, "hours_fri"),
                                       extension_setting(account, "hours_sat")};
        return !apps_neighbours.week_hours_match(now, extension_setting(account, "hours_holiday"), days, false);
    }
    if (!night.empty() && night.is_number())
        return accounts_neighbours.service_flag_state(night.to_int()).equals("false");
    return true;
}

int32_t find_cell_phone_owner(int32_t domain, const shared_string& number)
{
    if (number.empty())
        return 0;
    const auto search = [domain](const shared_string& wanted) -> int32_t {
        for (const int32_t row : tables::cells.list(shared_string("number"), wanted)) {
            const int32_t user = tables::cells.get(row, shared_string("user")).to_int();
            if (user != 0 && account_domain(user) == domain)
                return user;
        }
        return 0;
    };
    if (const int32_t owner = search(number))
        return owner;
    if (tables::domains.get(domain, shared_string("seven_digits")).equals("true") && number.length() > 7)
        return search(number.right(7));
    return 0;
}

bool attendant::cell_phone_caller()
{
    if (!tables::legs.get(leg, shared_string("ext")).empty())
        return false;
    const shared_string caller = attendant_caller_number(cobj, domain);
    if (caller.empty())
        return false;
    const int32_t owner = find_cell_phone_owner(domain, caller);
    if (owner == 0)
        return false;
    target_account = owner;
    if (extension_setting(owner, "mb_pin").empty()) {
        log_call_line(domain, log_category_app, 5, "Received call from user %s from cell phone without PIN code",
                      account_address(owner));
        return false;
    }
    if (tables::cobjs.get(cobj, shared_string("lang")).empty())
        tables::cobjs.set(cobj, shared_string("lang"), get_account_web_language(owner), false, false);
    if (extension_setting(owner, "cell_callback").equals("true")) {
        accounts_neighbours.scheduled_calls_add(time_ms::now().value + 10000, owner, shared_string("cell_callback"),
                                                caller, shared_string());
        set_call_state(cobj, call_state_alerting);
        const int32_t code = ringing_code_for_leg(leg);
        post_dialog_state(leg, call_id, shared_string("$a/ex_hangup.wav space10 $a/mb_callback_number.wav"), true,
                          false, false, shared_string(), code,
                          shared_string(code == 180 ? "Ringing" : "Session Progress"), false);
        return true;
    }
    if (attendant_setting(settings_row, "att_vpa").equals("false") ||
        extension_setting(owner, "no_vpa").equals("true")) {
        log_call_line(domain, log_category_app, 7,
                      "Received call from cell phone %s, but VPA is turned off for extension %s", caller,
                      account_address(owner));
        return false;
    }
    tables::legs.set(leg, shared_string("ext"), shared_string(owner), false, false);
    usage_count_extension_legs(owner);
    tables::legs.set(leg, shared_string("cell_leg"), shared_string("confirmed"), false, false);
    start_timeout();
    set_call_state(cobj, call_state_connected);
    log_call_line(domain, log_category_app, 7, "Received call from cell phone %s, extension %s", caller,
                  account_address(owner));
    const shared_string code = tables::domains.get(domain, shared_string("code_cm"));
    if (code.empty())
        return false;
    set_call_owner(cobj, owner, shared_string("starcode"), 0);
    call_neighbours.star_code_process(cobj, code, 1);
    tables::cobjs.set(cobj, shared_string("i3"), shared_string(account), false, false);
    cobj = 0;
    return true;
}

bool attendant::night_service()
{
    const shared_string flags = attendant_setting(settings_row, "flag");
    const shared_string nights = attendant_setting(settings_row, "night");
    for (int n = 0;; ++n) {
        const shared_string flag_text = flags.field(n, ' ');
        const shared_string night = nights.field(n, ' ');
        if (flag_text.empty() || night.empty())
            return false;
        const shared_string flag = flag_text.to_lower();
        const shared_string to = db_neighbours.normalize_phone_number(domain, night);
        if (to.empty())
            continue;
        if (flag.equals("#t")) {
            log_call_line(domain, log_category_app, 7, "Attendant: Redirect all calls to %s", to);
        } else {
            const int32_t flag_account = find_account(domain, flag);
            if (!is_srvflag(flag_account)) {
                log_call_line(domain, log_category_app, 3, "Attendant: Account %s is not a Service Flag", flag);
                continue;
            }
            if (!accounts_neighbours.service_flag_state(flag_account).equals("true"))
                continue;
            log_call_line(domain, log_category_app, 7, "Attendant: Goto night service %s", to);
        }
        dial_number(account, get_dial_plan(account), cobj, db_neighbours.normalize_phone_number(domain, to));
        cobj = 0;
        return true;
    }
}

} // namespace pbx

// Service flags: the value query, the keep-alive update of clock flags,
// the announcement of a change and the call of a flag's extension.
#include "apps/flags/service_flags.h"

#include "accounts/account_accessors.h"
#include "accounts/account_settings.h"
#include "accounts/audit_log.h"
#include "accounts/neighbours.h"
#include "apps/common/call_app.h"
#include "apps/common/say.h"
#include "apps/flags/time_ranges.h"
#include "apps/paging/paging.h"
#include "call/call_log.h"
#include "call/call_object.h"
#include "call/call_timers.h"
#include "call/hangup.h"
#include "call/incall_ctrl.h"
#include "call/neighbours.h"
#include "call/tracking_state.h"
#include "core/dial_pattern.h"
#include "core/logging.h"
#include "core/time_ms.h"
#include "db/schema.h"
#include "db/table.h"
#include "presence/dialog_state.h"
#include "web/web_session.h"

namespace pbx {

namespace {

shared_string sf_text(const char* text) { return shared_string(text); }

const shared_string sf_busy("Busy Here");
const shared_string sf_timer("true");
// Wrong PIN entries a call may make; the last one ends it.
constexpr int32_t sf_pin_attempts = 3;

// The flag's "srvflags" row: its users "id".
int32_t sf_row(int32_t account) { return tables::users.get(account, sf_text("id")).to_int(); }

shared_string sf_get(int32_t account, const char* column)
{
    return tables::srvflags.get(sf_row(account), sf_text(column));
}

void sf_set(int32_t account, const char* column, const shared_string& value)
{
    tables::srvflags.set(sf_row(account), sf_text(column), value, true, false);
}

// The flag's local time text at the instant.
shared_string sf_local_time(int32_t account, uint32_t seconds)
{
    const int32_t domain = account_domain(account);
    const shared_string zone = call_neighbours.get_account_timezone_in_domain(domain, account);
    return accounts_neighbours.format_local_time_numeric(seconds, zone);
}

// "YYYY MM DD" of a local time text.
shared_string sf_local_date(const shared_string& time)
{
    shared_string out = time.field(0, ' ');
    out.append(" ");
    out.append(time.field(1, ' '));
    out.append(" ");
    out.append(time.field(2, ' '));
    return out;
}

void sf_log(int32_t domain, const char* text) { log_call_line(domain, log_category_app, 3, "%s", sf_text(text)); }

} // namespace

bool service_flag_active(const shared_string& time, int32_t row)
{
    const auto sf_get = [row](const char* column) { return tables::srvflags.get(row, sf_text(column)); };
    if (sf_get("mode").not_equals("clock"))
        return sf_get("state").equals("true");
    const shared_string today = sf_get("today");
    const bool holiday = time_in_ranges(time, sf_get("holiday"), today);
    shared_string list;
    if (holiday) {
        list = sf_get("hol");
    } else {
        const shared_string word = weekday_word(time.field(4, ' ').to_int());
        if (!word.empty())
            list = tables::srvflags.get(row, word);
    }
    const bool outside = time_outside_ranges(time, list, today);
    return sf_get("invert").equals("true") ? !outside : outside;
}

shared_string service_flag_state(int32_t account)
{
    if (!is_srvflag(account)) {
        log_call_line(account_domain(account), log_category_app, 3, "Account %s is not a service flag",
                      account_address(account));
        return sf_text("false");
    }
    if (sf_get(account, "mode").equals("clock")) {
        const shared_string time = sf_local_time(account, time_ms::now().seconds());
        return sf_text(service_flag_active(time, sf_row(account)) ? "true" : "false");
    }
    return sf_text(sf_get(account, "state").equals("true") ? "true" : "false");
}

void service_flag_update(uint64_t now_ms, int32_t account)
{
    if (!is_srvflag(account))
        return;
    const shared_string time = sf_local_time(account, uint32_t(now_ms / 1000));
    const shared_string value = sf_text(service_flag_active(time, sf_row(account)) ? "true" : "false");
    if (sf_get(account, "last").equals(value))
        return;
    sf_set(account, "last", value);
    if (sf_get(account, "state").equals(value))
        return;
    sf_set(account, "state", value);
    service_flag_announce(account, value);
}

void service_flag_announce(int32_t account, const shared_string& value)
{
    calculate_dialog_state(account);
    const bool on = value.equals("true");
    service_flag_page_audio(account, on ? "audio1" : "audio2");
    service_flag_toggle_dnd(account, on);
}

void service_flag_page_audio(int32_t account, const char* column)
{
    if (!is_srvflag(account))
        return;
    const int32_t group = sf_get(account, "page").to_int();
    if (group == 0 || !is_hoot(group))
        return;
    const int32_t audio = sf_get(account, column).to_int();
    if (audio == 0 || !tables::audiofiles.exists(audio))
        return;
    hoot_request(group, account_domain(group), account_name(group), tables::audiofiles.get(audio, sf_text("name")), 0);
}

void service_flag_toggle_dnd(int32_t account, bool on)
{
    const int32_t domain = account_domain(account);
    const shared_string flag = tables::domains.get(domain, sf_text("dndflag"));
    if (flag.empty() || find_alias_in_domain(domain, flag).account != account)
        return;
    const shared_string value = sf_text(on ? "true" : "false");
    for (const int32_t extension :
         search_users(sf_text("domain"), shared_string(domain), sf_text("type"), sf_text("extensions"))) {
        if (get_account_setting(extension, sf_text("euse")).not_equals("class"))
            continue;
        if (get_account_setting(extension, sf_text("dnd")).equals(value))
            continue;
        web_session session;
        session.set("login_name", account_name(extension));
        add_audit_log(extension, session, sf_text(on ? "DND on" : "DND off"));
        set_account_setting(extension, sf_text("dnd"), value);
    }
}

namespace {

bool sf_caller_allowed(const service_flag& f)
{
    const shared_string allow = sf_get(f.account, "allow_ext");
    if (allow.equals("**"))
        return true;
    const int32_t extension = tables::legs.get(f.leg, sf_text("ext")).to_int();
    if (allow.empty() || extension == 0)
        return false;
    const shared_string use = get_account_setting(extension, sf_text("euse"));
    if (use.equals("hotel") || use.equals("resident"))
        return false;
    const shared_string name = account_name(extension);
    for (int i = 0;; ++i) {
        const shared_string pattern = allow.field(i, ' ');
        if (pattern.empty())
            return false;
        if (dial_pattern_match(name, pattern))
            return true;
    }
}

void sf_toggle(service_flag& f)
{
    if (sf_get(f.account, "mode").equals("clock")) {
        f.state = "menu";
        return;
    }
    const bool on = sf_get(f.account, "state").not_equals("true");
    sf_set(f.account, "state", sf_text(on ? "true" : "false"));
    f.state = on ? "on" : "off";
    service_flag_page_audio(f.account, on ? "audio1" : "audio2");
    service_flag_toggle_dnd(f.account, on);
}

shared_string sf_state_text(const service_flag& f)
{
    const shared_string& s = f.state;
    const shared_string sound = sf_get(f.account, "sound");
    if (s.equals("invalid"))
        return sf_text("$a/ex_permission.wav");
    if (s.equals("pin"))
        return sf_text("$a/ex_enter_access_code.wav space50 $a/ex_enter_access_code.wav space50");
    if (s.equals("wrong"))
        return sf_text("$a/ex_wrong_pin_try_again.wav space20");
    if (s.equals("menu")) {
        shared_string list("$a/ex_set_end_of_day.wav $a/bi_press_1.wav space5 $a/ex_set_start_of_day.wav "
                           "$a/bi_press_2.wav space5 ");
        const shared_string time = sf_local_time(f.account, time_ms::now().seconds());
        if (time_in_ranges(time, sf_get(f.account, "holiday"), sf_get(f.account, "today")))
            list.append("$a/ex_holiday_turn_off.wav $a/bi_press_3.wav space20");
        else
            list.append("$a/ex_holiday_turn_on.wav $a/bi_press_4.wav space20");
        return list;
    }
    if (s.equals("holiday_on"))
        return sf_text("$a/ex_holiday_is_on.wav space50");
    if (s.equals("holiday_off"))
        return sf_text("$a/ex_holiday_is_off.wav space50");
    if (s.equals("eod1") || s.equals("sod1"))
        return sf_text("$a/ex_enter_time.wav space50");
    if (s.equals("eod2") || s.equals("sod2")) {
        shared_string list(s.equals("eod2") ? "$a/ex_eod_set_to.wav " : "$a/ex_sod_set_to.wav ");
        list.append(say_time(f.digits, tables::cobjs.get(f.cobj, sf_text("lang"))));
        list.append(" space50");
        return list;
    }
    if (s.equals("on"))
        return sf_text(sound.equals("night")     ? "$a/bi_night_on.wav"
                       : sound.equals("service") ? "$a/bi_active.wav"
                                                 : "$m/bi_gong1.wav");
    if (s.equals("off"))
        return sf_text(sound.equals("night")     ? "$a/bi_night_off.wav"
                       : sound.equals("service") ? "$a/bi_inactive.wav"
                                                 : "$m/bi_gong2.wav");
    return shared_string();
}

void sf_play(service_flag& f)
{
    f.prompts = sf_state_text(f);
    if (f.prompts.empty())
        return;
    post_dialog_state(f.leg, f.call_id, f.prompts, false, true, false, shared_string(), 200, sf_text("Ok"), false);
}

// Stops the prompt without an end-of-audio report.
void sf_stop(service_flag& f)
{
    post_dialog_state(f.leg, f.call_id, shared_string(), false, false, false, shared_string(), 200, sf_text("Ok"),
                      false);
}

void sf_time_entry(service_flag& f, const shared_string& key)
{
    if (f.digits.empty())
        sf_stop(f);
    const bool hash = key.equals("#");
    if (key.equals("*"))
        f.digits = shared_string();
    else if (key.length() == 1 && key.data()[0] >= '0' && key.data()[0] <= '9')
        f.digits.append(key);
    if (!clock_digits_valid(f.digits, hash))
        return;
    const int n = f.digits.length();
    shared_string time = f.digits.left(n - 2);
    time.append(":");
    time.append(f.digits.right(2));
    f.digits = time;

    const shared_string local = sf_local_time(f.account, time_ms::now().seconds());
    const shared_string word = weekday_word(local.field(4, ' ').to_int());
    const shared_string list = word.empty() ? shared_string() : tables::srvflags.get(sf_row(f.account), word);
    std::vector<shared_string> entries;
    for (int i = 0;; ++i) {
        const shared_string e = list.field(i, ' ');
        if (e.empty())
            break;
        entries.push_back(e);
    }
    const bool start = f.state.equals("sod1");
    if (start) {
        shared_string first(time);
        if (entries.empty()) {
            first.append("-24:00");
            entries.push_back(first);
        } else {
            const int dash = entries.front().find("-");
            first.append("-");
            if (dash >= 0)
                first.append(entries.front().substr_from(dash + 1));
            entries.front() = first;
        }
        log_call_line(f.domain, log_category_app, 3, "Start of day has been set to %s", time);
    } else {
        if (entries.empty()) {
            shared_string last("00:00-");
            last.append(time);
            entries.push_back(last);
        } else {
            const int dash = entries.back().find("-");
            shared_string last = dash >= 0 ? entries.back().left(dash) : entries.back();
            last.append("-");
            last.append(time);
            entries.back() = last;
        }
        log_call_line(f.domain, log_category_app, 3, "End of day has been set to %s", time);
    }
    shared_string today = sf_local_date(local);
    for (const shared_string& e : entries) {
        today.append(" ");
        today.append(e);
    }
    sf_set(f.account, "today", today);
    f.state = start ? "sod2" : "eod2";
    sf_play(f);
}

void sf_pin_key(service_flag& f, const shared_string& key)
{
    if (f.digits.empty())
        sf_stop(f);
    f.digits.append(key);
    const shared_string pin = sf_get(f.account, "pin");
    if (f.digits.equals(pin)) {
        sf_toggle(f);
        sf_play(f);
        return;
    }
    if (f.digits.length() < pin.length())
        return;
    const int32_t wrong = tables::cobjs.get(f.cobj, sf_text("i6")).to_int() + 1;
    tables::cobjs.set(f.cobj, sf_text("i6"), shared_string(wrong), true, false);
    if (wrong >= sf_pin_attempts) {
        log_call_line(f.domain, log_category_app, 3, "Service flag %s: too many wrong PIN entries",
                      account_name(f.account));
        hangup_call(f.cobj, 486, sf_busy, false);
        return;
    }
    f.state = "wrong";
    f.digits = shared_string();
    sf_play(f);
}

} // namespace

void service_flag_start_call(int32_t call)
{
    service_flag f(call);
    set_call_object_state(f.cobj, shared_string());
    disconnect_other_legs(f.cobj, f.leg, 486, sf_busy);
    set_call_state(f.cobj, call_state_connected);
    f.digits = shared_string();
    clear_call_timers(f.cobj, false);
    set_call_timer(f.cobj, 60000, sf_timer, shared_string());
    if (sf_caller_allowed(f))
        sf_toggle(f);
    else
        f.state = sf_get(f.account, "pin").empty() ? "invalid" : "pin";
    set_call_object_state(f.cobj, sf_text("dw"));
    sf_play(f);
}

void service_flag_dtmf_of_call(int32_t call, const shared_string& key)
{
    service_flag f(call);
    clear_call_timer(f.cobj, sf_timer);
    set_call_timer(f.cobj, 60000, sf_timer, shared_string());
    if (f.state.equals("pin")) {
        sf_pin_key(f, key);
    } else if (f.state.equals("wrong")) {
        sf_stop(f);
        f.digits = key;
        f.state = "pin";
    } else if (f.state.equals("menu")) {
        const shared_string date = sf_local_date(sf_local_time(f.account, time_ms::now().seconds()));
        if (key.equals("1")) {
            f.digits = shared_string();
            f.state = "eod1";
        } else if (key.equals("2")) {
            f.digits = shared_string();
            f.state = "sod1";
        } else if (key.equals("3")) {
            sf_log(f.domain, "Holiday has been turned off");
            shared_string today(date);
            today.append(" false");
            sf_set(f.account, "today", today);
            f.state = "holiday_off";
        } else if (key.equals("4")) {
            sf_log(f.domain, "Holiday has been turned on");
            shared_string today(date);
            today.append(" true");
            sf_set(f.account, "today", today);
            f.state = "holiday_on";
        } else {
            return;
        }
        sf_play(f);
    } else if (f.state.equals("holiday_on") || f.state.equals("holiday_off")) {
        f.state = "menu";
        sf_play(f);
    } else if (f.state.equals("sod1") || f.state.equals("eod1")) {
        sf_time_entry(f, key);
    }
}

void service_flag_audio_end_of_call(int32_t call)
{
    service_flag f(call);
    if (f.state.equals("wrong")) {
        f.state = "pin";
        sf_play(f);
    } else if (f.state.equals("menu") || f.state.equals("sod1") || f.state.equals("eod1")) {
        sf_play(f);
    } else {
        hangup_call(f.cobj, 486, sf_busy, false);
    }
}

} // namespace pbx

// The auto attendant's keys: the caller's keys by state, the called
// party's keys while it is asked to take the call, when a typed number is
// complete, and the hidden sequence that speaks the address or version.
#include "accounts/account_accessors.h"
#include "accounts/account_settings.h"
#include "apps/attendant/attendant.h"
#include "apps/common/call_app.h"
#include "apps/mailbox/mailbox.h"
#include "apps/neighbours.h"
#include "bus/media_cmds.h"
#include "call/call_log.h"
#include "call/call_timers.h"
#include "call/hangup.h"
#include "call/incall_ctrl.h"
#include "call/neighbours.h"
#include "core/settings_reader.h"
#include "db/neighbours.h"
#include "db/schema.h"
#include "db/table_query.h"

namespace pbx {

namespace {

constexpr int atd_dtmf_setting_ipadr = 66;
constexpr int atd_dtmf_setting_version = 69;

bool atd_dtmf_is(const shared_string& text, std::initializer_list<const char*> words)
{
    for (const char* word : words)
        if (text.equals(word))
            return true;
    return false;
}

bool atd_dtmf_digit(char key) { return key >= '0' && key <= '9'; }

bool atd_dtmf_begins(const shared_string& text, const shared_string& prefix)
{
    return prefix.length() <= text.length() && text.left(prefix.length()).equals(prefix);
}

// Stops what the leg of the port is playing.
void atd_dtmf_stop_prompt(int32_t leg, const shared_string& port)
{
    post_dialog_state(leg, port, shared_string(), false, false, false, shared_string(), 200, shared_string("Ok"),
                      false);
}

// The number the digits complete: with the length N (plus the mailbox
// prefix), the empty result at any other length.
bool atd_dtmf_completion_count(const shared_string& completion, int32_t& count)
{
    const shared_string trimmed = completion.trim_set(shared_string(" \t"));
    if (trimmed.empty())
        return false;
    int i = 0;
    if (trimmed.at(0) == '+' || trimmed.at(0) == '-')
        i = 1;
    if (i >= trimmed.length())
        return false;
    for (int j = i; j < trimmed.length(); ++j)
        if (!atd_dtmf_digit(trimmed.at(j)))
            return false;
    count = trimmed.to_int();
    return true;
}

} // namespace

// ---- the caller's keys ----

void attendant::dtmf_lower_music()
{
    const shared_string muting = attendant_setting(settings_row, "muting");
    if (muting.empty()) {
        post_set_moh(call_id, shared_string(), shared_string(), 0, -512);
        return;
    }
    shared_string source, seek;
    int32_t volume = 100;
    play_moh(source, seek, volume);
    if (volume == 0)
        volume = 100;
    post_set_moh(call_id, source, seek, int32_t(int64_t(muting.to_int()) * volume * 65536 / 10000), -128);
}

void attendant::on_dtmf(const shared_string& digits)
{
    if (digits.length() != 1) {
        log_call_line(domain, log_category_app, 0, "Attendant: Received unknown DTMF %s", digits);
        return;
    }
    dtmf_lower_music();
    tables::cobjs.set(cobj, shared_string("loop"), shared_string("0"), true, false);
    if (!digits.equals("F")) {
        clear_call_timers(cobj, false);
        start_timeout();
    }
    const char key = digits.at(0);
    const bool star_starts_number = attendant_setting(settings_row, "special_key").equals("false");
    const shared_string now = state.equals("welcome") ? shared_string("ask_extension") : state;

    if (atd_dtmf_is(now, {"ask_extension", "blocked", "busy", "no_answer", "not_existing"})) {
        if (atd_dtmf_digit(key) || key == 'F' || key == 'f' || (key == '*' && star_starts_number)) {
            atd_dtmf_stop_prompt(leg, call_id);
            number = digits;
            const shared_string result = digits_complete(digits);
            if (key == '*' && star_starts_number && !atd_dtmf_is(result, {"n", "c", "s", "m", "r", "l"}) &&
                settings_row != 0)
                dtmf_special(digits);
            else
                dtmf_dispatch(result);
        } else {
            dtmf_special(digits);
        }
    } else if (now.equals("special")) {
        name_letters.append(digits);
        if (key == '#') {
            const shared_string ip = ctrl_read_registry(atd_dtmf_setting_ipadr);
            const shared_string version = ctrl_read_registry(atd_dtmf_setting_version);
            if (!ip.empty() && name_letters.equals(ip))
                play_state(shared_string("say_ip"));
            else if (!version.empty() && name_letters.equals(version))
                play_state(shared_string("say_ver"));
        }
    } else if (now.equals("wait_digits")) {
        if (atd_dtmf_digit(key)) {
            number.append(digits);
            dtmf_dispatch(digits_complete(digits));
        } else if (key == '#') {
            const shared_string result = digits_complete(digits);
            if (atd_dtmf_is(result, {"n", "s", "m", "r", "l"}))
                dtmf_dispatch(result);
            else
                action_verify();
        } else if (key == '*') {
            number = shared_string();
            play_state(shared_string("ask_extension"));
        }
    } else if (atd_dtmf_is(now, {"search_name", "name_not_existing"})) {
        dtmf_search_name(digits);
    } else if (now.equals("select_name")) {
        dtmf_select_name(digits);
    } else if (attendant_state_ringing(now)) {
        if (key == '*' && settings_row != 0) {
            number = shared_string();
            clear_call_timers(cobj, false);
            disconnect_other_legs(cobj, 0, 486, shared_string("Busy Here"));
            play_state(shared_string("ask_extension"));
        }
    } else if (atd_dtmf_is(now, {"ask_cb", "ask_cb2"})) {
        dtmf_callback_offer(digits);
    } else if (now.equals("action_pin")) {
        dtmf_action_pin(digits);
    } else if (now.equals("ask2")) {
        if (key == '#')
            ring_anonymous();
    } else if (now.equals("connected")) {
        if (key == '#' && tables::legs.get(leg, shared_string("cell_leg")).empty())
            open_door();
        if (cobj != 0)
            set_call_timer(cobj, 5000, shared_string("on_dtmf_timeout"), shared_string());
    }

    if (cobj == 0)
        return;
    if (state.equals("wait_digits") || (state.equals("search_name") && !name_letters.empty())) {
        set_call_timer(cobj, 3000, shared_string("press"), shared_string("#"));
    } else {
        clear_call_timer(cobj, shared_string("press"));
        log_call_line(domain, log_category_app, 8, "Attendant: Ignoring the DTMF %s in the state %s", digits, state);
    }
}

void attendant::dtmf_special(const shared_string& key)
{
    if (settings_row == 0)
        return;
    name_letters.append(key);
    if (name_letters.equals("*#")) {
        play_state(shared_string("special"));
        return;
    }
    number = shared_string();
    play_state(shared_string("ask_extension"));
}

void attendant::dtmf_dispatch(const shared_string& result)
{
    if (result.equals("n")) {
        name_letters = shared_string();
        play_state(shared_string("search_name"));
    } else if (result.equals("c")) {
        action_verify();
    } else if (result.equals("s")) {
        play_state(shared_string("select_name"));
    } else if (result.equals("m")) {
        to_mailbox(shared_string("0"));
    } else if (result.equals("r")) {
        hold_caller();
    } else if (result.equals("l")) {
        play_state(shared_string("ask_extension"));
    } else {
        play_state(shared_string("wait_digits"));
    }
}

void attendant::dtmf_action_pin(const shared_string& key)
{
    const char k = key.at(0);
    if (k == '*') {
        collected = shared_string();
        play_state(shared_string("action_pin"));
        return;
    }
    if (k == '#') {
        collected = shared_string();
        play_state(shared_string("action_wrong_pin"));
        return;
    }
    if (!atd_dtmf_digit(k))
        return;
    atd_dtmf_stop_prompt(leg, call_id);
    collected.append(key);
    const shared_string pin = get_account_setting(target_account, shared_string("mb_pin"));
    // An account without a PIN never lets the action run.
    if (!pin.empty() && collected.equals(pin)) {
        star_feature();
        return;
    }
    if (collected.length() > 3 && collected.length() > pin.length()) {
        collected = shared_string();
        play_state(shared_string("action_wrong_pin"));
    }
}

void attendant::dtmf_callback_offer(const shared_string& key)
{
    const char k = key.at(0);
    if (k == '1') {
        register_callback();
    } else if (k == '2') {
        if (has_mailbox(target_account))
            to_mailbox(shared_string("0"));
    } else if (k == '3') {
        if (state.equals("ask_cb2"))
            call_target_cell();
    } else if (k == '*' && settings_row != 0) {
        number = shared_string();
        play_state(shared_string("ask_extension"));
    }
}

// ---- completion of a typed number ----

shared_string attendant::digits_complete(const shared_string& key)
{
    target_account = 0;
    if (number.empty())
        return shared_string();
    const shared_string trigger = attendant_setting(settings_row, "name_trigger");
    if (number.equals(trigger))
        return shared_string("n");
    bool partial = atd_dtmf_begins(trigger, number);
    for (int entry = 0; entry < 10; ++entry) {
        shared_string action;
        if (language_key(entry, key, partial, action))
            return action;
    }
    const bool allowed = extension_allowed(number);
    const shared_string prefix = tables::domains.get(domain, shared_string("mb_prefix"));
    const bool prefixed =
        attendant_setting(settings_row, "action").empty() && !prefix.empty() && atd_dtmf_begins(number, prefix);
    const shared_string unprefixed = prefixed ? number.substr_from(prefix.length()) : shared_string();
    if (allowed && prefixed) {
        if (!tables::domains.get(domain, shared_string("voicemail")).empty()) {
            log_call_line(domain, log_category_app, 7, "Mailbox prefix ignored because external voicemail in use");
        } else {
            target_account = find_account(domain, unprefixed);
            if (is_extension(target_account))
                return shared_string("m");
        }
    }
    const shared_string completion = attendant_setting(settings_row, "completion");
    int32_t count = 0;
    if (atd_dtmf_completion_count(completion, count)) {
        if (number.length() != count + (prefixed ? prefix.length() : 0))
            return shared_string();
        target_account = allowed ? find_account(domain, number) : 0;
        return partial ? shared_string() : shared_string("c");
    }
    if (completion.equals("pound")) {
        if (!key.equals("#"))
            return shared_string();
        target_account = allowed ? find_account(domain, number) : 0;
        return shared_string("c");
    }
    target_account = allowed ? find_account(domain, number) : 0;
    if (target_account != 0)
        return shared_string("c");
    const shared_string domain_text(domain);
    if (prefixed && alias_name_exists(tables::user_alias, domain_text, unprefixed))
        return shared_string();
    if (partial)
        return shared_string();
    if (alias_name_exists(tables::user_alias, domain_text, number))
        return shared_string();
    return shared_string("c");
}

void attendant::key_input()
{
    if (settings_row == 0)
        return;
    for (int n = 0; n < 10; ++n) {
        char column[] = "input_0";
        column[6] = char('0' + n);
        if (attendant_setting(settings_row, column).to_lower().find("f") >= 0) {
            post_fax_detection(call_id, true);
            return;
        }
    }
}

// ---- the called party's keys ----

void attendant::drop_name_recording()
{
    if (name_file.empty())
        return;
    post_delete_file(name_file, false);
    name_file = shared_string();
}

void attendant::on_dtmf_digit(const shared_string& port, const shared_string& digits)
{
    const int32_t called = tables::legs.find(shared_string("id"), port);
    if (called == 0)
        return;
    if (digits.length() != 1) {
        log_call_line(domain, log_category_app, 0, "Attendant: Received unknown DTMF %s", digits);
        return;
    }
    const char key = digits.at(0);
    if (atd_dtmf_is(state, {"ask4", "ringing", "ask3"})) {
        if (!tables::legs.get(called, shared_string("trunk")).empty()) {
            if (!tables::legs.get(called, shared_string("cell_leg")).equals("alerting"))
                return;
        } else {
            tables::legs.set(called, shared_string("cell_leg"), shared_string("confirmed"), true, false);
        }
        disconnect_other_legs(cobj, called, 1487, shared_string("Request Terminated"));
        switch (key) {
        case '1':
            drop_name_recording();
            report_leg_response(called);
            break;
        case '2':
            drop_name_recording();
            code_cm_check(called);
            busy();
            break;
        case '3':
            if (has_mailbox(target_account)) {
                drop_name_recording();
                code_cm_check(called);
                to_mailbox(shared_string("0"));
            }
            break;
        case '4':
            destination = shared_string();
            play_state(shared_string("ring_redirect"));
            break;
        case '5': {
            drop_name_recording();
            const int32_t extension = tables::legs.get(called, shared_string("ext")).to_int();
            call_neighbours.park_call_in_orbit(cobj, leg, called, extension, true);
            code_cm_check(called);
            break;
        }
        case '6':
            drop_name_recording();
            code_cm_check(called);
            add_callback();
            break;
        case '0': {
            const shared_string escape = mailbox_escape_number(domain, target_account);
            if (!escape.empty()) {
                drop_name_recording();
                redirect(escape, shared_string("deflection"));
            }
            break;
        }
        default: break;
        }
        return;
    }
    if (state.equals("ring_redirect")) {
        atd_dtmf_stop_prompt(called, port);
        if (atd_dtmf_digit(key)) {
            destination.append(digits);
        } else if (key == '#') {
            drop_name_recording();
            code_cm_check(called);
            redirect(destination, shared_string("deflection"));
        } else if (key == '*') {
            if (destination.empty())
                destination = shared_string("*");
            else
                play_state(shared_string("ask4"));
        }
        return;
    }
    if (state.equals("connected")) {
        if (key == '1') {
            collected = shared_string();
            drop_name_recording();
            report_leg_response(called);
        }
        if (cobj != 0)
            set_call_timer(cobj, 5000, shared_string("on_dtmf_timeout"), shared_string());
    }
}

void attendant_dtmf_of_call(int32_t call, const shared_string& digits) { attendant(call).on_dtmf(digits); }

void attendant_dtmf_digit_of_call(int32_t call, const shared_string& port, const shared_string& digits)
{
    attendant(call).on_dtmf_digit(port, digits);
}

} // namespace pbx

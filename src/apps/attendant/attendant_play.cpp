// What the caller of an auto attendant hears in each state, and where the
// call goes when it has been heard.
#include "accounts/account_accessors.h"
#include "accounts/account_settings.h"
#include "accounts/neighbours.h"
#include "apps/attendant/attendant.h"
#include "apps/common/app_api.h"
#include "apps/mailbox/mailbox.h"
#include "apps/messaging/cell_callbacks.h"
#include "apps/neighbours.h"
#include "call/call_log.h"
#include "call/call_object.h"
#include "call/hangup.h"
#include "call/neighbours.h"
#include "call/ringback.h"
#include "call/routing/dial.h"
#include "call/routing/ring.h"
#include "call/tracking_state.h"
#include "core/files.h"
#include "core/logging.h"
#include "core/program.h"
#include "db/neighbours.h"
#include "db/settings_store.h"
#include "net/ip_utils.h"
#include "sip/name_addr.h"

namespace pbx {

namespace {

constexpr int setting_ring180 = 157;
// Any public address: it only picks the interface whose address say_ip
// speaks.
constexpr const char* interface_probe = "198.41.0.4";

bool state_is(const shared_string& state, std::initializer_list<const char*> words)
{
    for (const char* word : words)
        if (state.equals(word))
            return true;
    return false;
}

shared_string leg_port(int32_t leg) { return tables::legs.get(leg, shared_string("id")); }

// The recorded name of an extension when it has one to play.
shared_string recorded_name(int32_t account)
{
    if (!is_extension(account) || !get_account_setting(account, shared_string("name_aa")).empty())
        return shared_string();
    shared_string file("recordings/name");
    file.append(shared_string(account));
    file.append(".wav");
    return file_exists(file) ? file : shared_string();
}

// The caller's number of the From, as it stands (user part, or the number
// of a "tel" URI).
shared_string from_number(int32_t call)
{
    const name_addr from = name_addr::from_text(tables::cobjs.get(call, shared_string("from")));
    return from.uri().scheme().equals("tel") ? from.uri().host() : from.uri().user();
}

} // namespace

int32_t ringing_code_for_leg(int32_t leg)
{
    shared_string value;
    const int32_t trunk = tables::legs.get(leg, shared_string("trunk")).to_int();
    if (trunk != 0)
        value = tables::trunks.get(trunk, shared_string("ring180"));
    else if (tables::legs.get(leg, shared_string("ext")).to_int() == 0)
        return 183;
    else
        value = settings_store_read(setting_ring180);
    return value.equals_nocase(shared_string("true")) ? 180 : 183;
}

shared_string attendant_language_prompts(int32_t call, int32_t settings_row, const char* prompt_column,
                                         const char* input_column, const char* pause_column)
{
    shared_string keys = attendant_setting(settings_row, input_column);
    if (keys.length() > 1 && keys.at(keys.length() - 1) == '#')
        keys = keys.left(keys.length() - 1);
    else if (keys.equals("#"))
        keys = shared_string();
    if (keys.empty())
        return shared_string();
    const shared_string prompt = attendant_setting(settings_row, prompt_column);
    if (prompt.equals("lang")) {
        const shared_string second = attendant_setting(settings_row, "second_lang");
        if (keys.length() != 1 || keys.at(0) < '0' || keys.at(0) > '9' || second.empty())
            return shared_string();
        const shared_string first = attendant_setting(settings_row, "first_lang");
        const shared_string offered =
            tables::cobjs.get(call, shared_string("lang")).equals(second) && !first.empty() ? first : second;
        shared_string out("audio_");
        out.append(offered);
        out.append("/bi_for_language.wav");
        play_list_add(out, press_key_prompt(keys, offered));
        return out;
    }
    if (prompt.empty())
        return shared_string();
    shared_string out = attendant_gap_prompt(attendant_setting(settings_row, pause_column));
    shared_string entry("$a/");
    entry.append(prompt);
    entry.append(".wav");
    play_list_add(out, entry);
    play_list_add(out, say_characters(keys, shared_string()));
    return out;
}

void attendant::play_state(const shared_string& new_state)
{
    if (new_state.equals("connected")) {
        set_call_state(cobj, call_state_connected);
        set_call_object_state(cobj, shared_string("dt"));
    } else {
        set_call_object_state(
            cobj, shared_string(state_is(new_state, {"noise", "ringing", "redirecting", "ring_redirect"}) ? "dr" : "dw"));
    }
    const bool changed = new_state.not_equals(state);
    if (changed && state.equals("ask2"))
        post_set_recording(call_id, shared_string("recname"), shared_string(), false, false, shared_string());
    state = new_state;
    if (changed) {
        clear_call_timer(cobj, shared_string("press"));
        shared_string source, seek;
        int32_t volume = 100;
        play_moh(source, seek, volume);
        if (!source.empty()) {
            if (state_is(state, {"welcome", "ask_extension"})) {
                post_set_moh(call_id, source, seek, int32_t(int64_t(volume) * 65536 / 100), 4);
            } else {
                const shared_string muting = attendant_setting(settings_row, "muting");
                if (muting.empty())
                    post_set_moh(call_id, shared_string(), shared_string(), 0, -512);
                else
                    post_set_moh(call_id, source, seek, int32_t(int64_t(muting.to_int()) * volume * 65536 / 10000),
                                 -128);
            }
        }
    }
    if (state.equals("ask2")) {
        if (!changed)
            return;
        if (name_file.empty()) {
            name_file = shared_string("recordings/anonymous");
            name_file.append(shared_string(attendant_next_name_recording()));
            name_file.append(".wav");
        }
        post_dialog_state(leg, call_id, shared_string(), false, false, false, shared_string(), 200,
                          shared_string("Ok"), false);
        post_set_recording(call_id, shared_string("recname"), name_file, false, false, shared_string());
        return;
    }
    if (state.equals("ring_redirect")) {
        const int32_t other = find_other_leg(cobj, leg);
        if (other == 0)
            return;
        post_dialog_state(other, leg_port(other), get_prompts(), false, true, false, shared_string(), 200,
                          shared_string("Ok"), false);
        return;
    }
    if (state.equals("connected"))
        return;
    call_progress(run_state());
}

void attendant::call_progress(const shared_string& list)
{
    const bool repeat = state_is(state, {"ringing", "noise", "busy", "wait"});
    const bool cache = state_is(state, {"noise", "ringing", "wait"});
    int32_t code = 200;
    if (state.equals("noise"))
        code = 100;
    else if (state_is(state, {"ringing", "busy", "wait"}))
        code = ringing_code_for_leg(leg);
    const char* reason = code == 180 ? "Ringing" : code >= 200 ? "Ok" : "Session Progress";
    post_dialog_state(leg, call_id, list, repeat, !repeat, cache, shared_string(), code, shared_string(reason), false);
}

shared_string attendant::run_state()
{
    shared_string out;
    const auto add = [&out](const char* entries) { play_list_add(out, shared_string(entries)); };
    if (state.equals("wait")) {
        const int32_t seconds = attendant_setting(settings_row, "answer_wait").to_int();
        if (seconds > 0) {
            set_call_timer(cobj, int64_t(seconds) * 1000, shared_string("wait"), shared_string());
            play_list_add(out, get_ringback_file(target_account));
        } else {
            set_call_timer(cobj, 1000, shared_string("wait"), shared_string());
            add("$m/noise.wav");
        }
    } else if (state.equals("welcome")) {
        shared_string greeting;
        bool found = false;
        for (int n = 1; n <= 5 && !found; ++n) {
            char column[] = "wf1", condition[] = "wc1";
            column[2] = condition[2] = char('0' + n);
            found = attendant_setting_if_unset(domain, settings_row, column, condition, greeting);
        }
        if (!found)
            found = attendant_setting_if_unset(domain, settings_row, "wavfile", nullptr, greeting);
        if (!found && !attendant_setting(settings_row, "play_def").equals("false")) {
            const shared_string name = attendant_setting(settings_row, "def_file");
            greeting = shared_string("$a/");
            greeting.append(name.empty() ? shared_string("aa_welcome_auto.wav") : name);
            found = true;
        }
        if (found) {
            play_list_add(out, greeting);
            play_list_add(out, attendant_gap_prompt(attendant_setting(settings_row, "def_gap")));
        } else {
            add("space5");
        }
    } else if (state.equals("ask_extension")) {
        if (!attendant_setting(settings_row, "se").equals("false"))
            add(attendant_setting(settings_row, "completion").equals("pound") ? "$a/aa_enter_extension_number_pound.wav"
                                                                            : "$a/aa_enter_extension_number.wav");
        for (int n = 0; n < 10; ++n) {
            char prompt[] = "prompt_0", input[] = "input_0", gap[] = "gap_0";
            prompt[7] = input[6] = gap[4] = char('0' + n);
            play_list_add(out, attendant_language_prompts(cobj, settings_row, prompt, input, gap));
        }
        const shared_string trigger = attendant_setting(settings_row, "name_trigger");
        if (!attendant_setting(settings_row, "sd").equals("false") && !trigger.empty()) {
            add("space10 $a/aa_dial_name_prompt.wav");
            play_list_add(out, say_characters(trigger, shared_string()));
        }
        if (!attendant_setting(settings_row, "sl").equals("false") &&
            attendant_setting(settings_row, "timeout").is_number() &&
            !attendant_setting(settings_row, "operator").field(0, ' ').empty())
            add("space10 $a/aa_general_assistance.wav");
        add("space20");
    } else if (state.equals("action_pin")) {
        add("$a/ex_enter_access_code.wav space20");
    } else if (state.equals("action_wrong_pin")) {
        add("$a/ex_wrong_pin_try_again.wav space20");
    } else if (state.equals("action_thanks")) {
        add("$a/aa_thanks.wav");
    } else if (state.equals("pdenied")) {
        add("$a/code_unavailable.wav");
    } else if (state.equals("say_name")) {
        add("$a/aa_say_extension.wav");
        if (target_account != 0) {
            const shared_string name = recorded_name(target_account);
            play_list_add(out, name.empty() ? say_characters(number, shared_string()) : name);
        }
    } else if (state.equals("ringing")) {
        play_list_add(out, get_ringback_file(target_account));
    } else if (state.equals("redirecting")) {
        add("$a/pb_hold_redirect.wav");
    } else if (state.equals("noise")) {
        add("$m/noise.wav");
    } else if (state.equals("busy")) {
        add("$a/aa_busy_callback.wav space50");
    } else if (state.equals("blocked")) {
        add("$a/aa_no_anonymous.wav $a/aa_try_valid.wav space50");
    } else if (state.equals("no_answer")) {
        add("$a/aa_no_answer.wav space50");
    } else if (state_is(state, {"ask_cb", "ask_cb2"})) {
        const bool no_answer = state.equals("ask_cb2");
        add(no_answer ? "$a/aa_no_answer.wav" : "$a/aa_busy_callback.wav");
        add("space10 $a/aa_receive_callback.wav");
        if (has_mailbox(target_account))
            add("$a/aa_leave_message.wav");
        if (no_answer && is_extension(target_account) &&
            cell_phone_offer_allowed(domain, target_account, attendant_caller_number(cobj, domain)))
            add("$a/aa_offer_cellphone.wav");
        add("space50");
    } else if (state.equals("callback_active")) {
        add("$a/bi_active.wav");
    } else if (state_is(state, {"not_existing", "name_not_existing"})) {
        add("$a/aa_not_existing.wav space20");
    } else if (state.equals("search_name")) {
        add("$a/aa_enter_first_name.wav space50");
    } else if (state.equals("select_name")) {
        for (int n = 1;; ++n) {
            const int32_t match = collected.field(n - 1, ' ').to_int();
            if (match == 0)
                break;
            if (n > 1)
                add("space10");
            add("$a/aa_for.wav");
            const shared_string name = recorded_name(match);
            play_list_add(out, name.empty() ? say_characters(account_name(match), shared_string()) : name);
            play_list_add(out, press_prompt(n));
        }
        add("space50");
    } else if (state.equals("ask1")) {
        add("$a/aa_say_name.wav $m/mb_beep.wav");
    } else if (state_is(state, {"ask3", "ask4"})) {
        add("$a/pb_hold.wav space50");
    } else if (state_is(state, {"ask2", "connected", "special", "wait_digits"})) {
        // Nothing to hear.
    } else if (state.equals("say_ip")) {
        add("$a/aa_your_ip_is.wav");
        const shared_string address = utils::get_ip_adr(shared_string(interface_probe));
        const shared_string language = tables::cobjs.get(cobj, shared_string("lang"));
        for (int i = 0; i < 4; ++i) {
            if (i > 0)
                add("$a/bi_dot.wav");
            play_list_add(out, say_number(address.field(i, '.').to_int(), language));
        }
        add("space50");
    } else if (state.equals("say_ver")) {
        play_list_add(out, say_characters(shared_string(program_version()), shared_string()));
    } else if (state.equals("callback_added")) {
        add("$a/aa_callback_added.wav");
    } else if (state.equals("action_failed")) {
        add("$a/busy.wav");
    } else {
        log_call_line(domain, log_category_app, 7, "Attendant: Unhandled state %s", state);
    }
    return out;
}

shared_string attendant::get_prompts()
{
    if (state.equals("ring_redirect"))
        return shared_string("$a/aa_redirect_dest.wav");
    if (state.equals("callback_added"))
        return shared_string("$a/aa_callback_added.wav");
    shared_string out;
    const auto add = [&out](const char* entries) { play_list_add(out, shared_string(entries)); };
    if (state_is(state, {"ask3", "ask4"})) {
        add("$a/aa_incoming_anonymous.wav");
        play_list_add(out, name_file);
        add("$a/aa_trying_to_reach.wav");
    } else if (state.equals("ringing")) {
        play_list_add(out, say_phone_number(domain, from_number(cobj)));
        add("$a/aa_trying_to_reach.wav");
    }
    add("$a/aa_connect_call.wav $a/aa_reject_call.wav");
    if (has_mailbox(target_account))
        add("$a/aa_voicemail_call.wav");
    add("$a/aa_redirect_call.wav $a/aa_park_call.wav");
    if (find_account(domain, from_number(cobj)) == 0)
        add("$a/aa_add_callback.wav");
    if (!mailbox_escape_number(domain, target_account).empty())
        add("$a/aa_send_operator.wav");
    add("space50");
    return out;
}

void attendant::on_audio_end()
{
    const shared_string operator_to = attendant_setting(settings_row, "operator").field(0, ' ');
    if (state.equals("welcome")) {
        const shared_string timeout = attendant_setting(settings_row, "timeout");
        if (timeout.is_number() && !operator_to.empty())
            set_call_timer(cobj, int64_t(timeout.to_int()) * 1000, shared_string("operator"), shared_string());
        number = shared_string();
        play_state(shared_string("ask_extension"));
    } else if (state.equals("ask_extension")) {
        const shared_string loops = attendant_setting(settings_row, "welcome_loop");
        if (loops.empty()) {
            play_state(state);
            return;
        }
        ++loop_count;
        if (loop_count == loops.to_int()) {
            if (settings_row != 0)
                set_call_timer(cobj, 1000, shared_string(operator_to.empty() ? "loopout" : "operator"),
                               shared_string());
        } else {
            play_state(shared_string("welcome"));
        }
    } else if (state_is(state, {"ringing", "noise", "search_name", "select_name", "ask3", "ask4", "ask_cb", "ask_cb2",
                                "action_pin", "wait"})) {
        play_state(state);
    } else if (state_is(state, {"callback_active", "action_thanks", "pdenied", "callback_added", "action_failed"})) {
        hangup_call(cobj, 486, shared_string("Busy Here"), false);
    } else if (state.equals("redirecting")) {
        log_call_line(domain, log_category_app, 5, "Attendant: Redirecting to %s", destination);
        const shared_string to = db_neighbours.normalize_phone_number(domain, destination);
        if (settings_row != 0)
            post_fax_detection(call_id, false);
        post_set_moh(call_id, shared_string(), shared_string(), 0, -512);
        dial_number(target_account, get_dial_plan(target_account), cobj, to);
        cobj = 0;
    } else if (state_is(state, {"busy", "no_answer", "not_existing", "blocked"})) {
        number = shared_string();
        if (settings_row != 0) {
            play_state(shared_string("ask_extension"));
        } else {
            log_call_line(domain, log_category_app, 7, "Attendant: Hang up because of end of audio in state %s", state);
            hangup_call(cobj, 486, shared_string("Busy Here"), false);
        }
    } else if (state.equals("name_not_existing")) {
        play_state(shared_string("search_name"));
    } else if (state.equals("say_name")) {
        check_destination(number);
    } else if (state.equals("action_wrong_pin")) {
        play_state(shared_string("action_pin"));
    } else if (state.equals("ask1")) {
        play_state(shared_string("ask2"));
    } else if (state_is(state, {"say_ip", "say_ver"})) {
        number = shared_string();
        play_state(shared_string("ask_extension"));
    } else {
        log_call_line(domain, log_category_app, 0, "Attendant: Illegal state %s", state);
    }
}

} // namespace pbx

// How a call enters the mailbox and leaves it other than by hangup: the
// answer, fax numbers, direct playback, the recording entries, the outside
// voicemail, the escape keys and the timers.
#include <cstdint>

#include "accounts/account_accessors.h"
#include "accounts/account_settings.h"
#include "accounts/neighbours.h"
#include "apps/common/app_api.h"
#include "apps/mailbox/mailbox.h"
#include "apps/mailbox/message_store.h"
#include "apps/messaging/cell_callbacks.h"
#include "call/call_log.h"
#include "call/call_object.h"
#include "call/dialplan/extcall.h"
#include "accounts/number_forms.h"
#include "call/dialplan/outbound.h"
#include "call/hangup.h"
#include "call/recording.h"
#include "call/routing/dial.h"
#include "call/routing/ring.h"
#include "call/tracking_state.h"
#include "core/settings_reader.h"
#include "db/neighbours.h"
#include "db/prompt_languages.h"
#include "sip/name_addr.h"
#include "sip/sip_uri.h"

namespace pbx {

namespace {

constexpr int mbcall_setting_t38_switch = 387;
constexpr int mbcall_setting_t38_enabled = 389;

shared_string mbcall_domain(int32_t domain, const char* name)
{
    return domain > 0 ? tables::domains.get(domain, shared_string(name)) : shared_string();
}
shared_string mbcall_leg(int32_t leg, const char* name)
{
    return leg > 0 ? tables::legs.get(leg, shared_string(name)) : shared_string();
}

bool mbcall_greeting_state(const shared_string& state)
{
    for (const char* s : {"announcement", "announcement3", "anorec", "annfax", "full"})
        if (state.equals(s))
            return true;
    return false;
}

// The caller's number of the call object's From in the domain's global form.
shared_string mbcall_caller_number(int32_t call, int32_t domain)
{
    const shared_string number = name_addr::from_text(tables::cobjs.get(call, shared_string("from"))).uri().number();
    return number.empty() ? number : to_global_number_for_domain(domain, number);
}

} // namespace

shared_string mailbox_escape_number(int32_t domain, int32_t account)
{
    const shared_string own = account > 0 ? get_account_setting(account, shared_string("mailbox_escape")) : shared_string();
    if (own.equals("-"))
        return shared_string();
    if (!own.empty())
        return own;
    return mbcall_domain(domain, "mailbox_escape");
}

void mailbox_answer_of_call(int32_t call, const shared_string& value)
{
    mailbox box(call);
    box.answer(false, value.to_int());
}
void mailbox_start_of_call(int32_t call)
{
    mailbox box(call);
    box.start();
}
void mailbox_dtmf_of_call(int32_t call, const shared_string& key)
{
    mailbox box(call);
    box.on_dtmf(key);
}
void mailbox_hangup_of_call(int32_t call)
{
    mailbox box(call);
    box.on_hangup();
}
void mailbox_timeout_of_call(int32_t call, const shared_string& name)
{
    mailbox box(call);
    box.on_timeout(name);
}
void mailbox_announcement_of_call(int32_t call)
{
    mailbox box(call);
    box.announcement_state();
}

void mailbox::post_ok()
{
    post_dialog_state(leg, call_id, shared_string(), false, false, false, shared_string(), 200, shared_string("Ok"),
                      false);
}

// The call is the mailbox's alone: no state word, the other legs get 486,
// the call is connected.
void mailbox::take_call()
{
    set_call_object_state(cobj, shared_string());
    disconnect_other_legs(cobj, leg, 486, shared_string("Busy Here"));
    set_call_state(cobj, "connected");
}

void mailbox::answer(bool owner, int32_t greeting)
{
    accounts_neighbours.set_lastcall(account);
    const shared_string outside = mbcall_domain(domain, "voicemail");
    if (!outside.empty()) {
        external_redirect(outside);
        return;
    }
    take_call();
    set_leg_state(leg, "connected");
    mailbox_purge_deleted(account);
    clear_call_timers(cobj, true);
    set_inactivity_timer(0);
    tables::cobjs.set(cobj, shared_string("sc"), shared_string("487"), true, false);
    if (!owner)
        owner = account != 0 && mbcall_leg(leg, "ext").to_int() == account;
    post_fax_detection(call_id, true);
    state = first_state(owner);
    set_call_object_state(cobj, mailbox_call_state_for(state));
    if (state.equals("announcement") &&
        get_account_or_domain_flag(account, shared_string("rec_extension"), domain, shared_string("rec_extension")))
        start_leg_recording(cobj, leg, account, shared_string("i"), 0, false);
    prompts = state_prompts(greeting);
    play_pending();
}

void mailbox::start()
{
    accounts_neighbours.set_lastcall(account);
    const shared_string outside = mbcall_domain(domain, "voicemail");
    if (!outside.empty()) {
        external_redirect(outside);
        return;
    }
    take_call();
    set_leg_state(leg, "connected");
    clear_call_timers(cobj, true);
    set_inactivity_timer(0);
    post_fax_detection(call_id, true);
    state = shared_string("annfax");
    set_call_object_state(cobj, mailbox_call_state_for(state));
    shared_string t38 = get_account_setting(account, shared_string("t38_switch"));
    if (t38.empty())
        t38 = mbcall_domain(domain, "t38_switch");
    if (t38.empty())
        t38 = ctrl_read_registry(mbcall_setting_t38_switch);
    const int64_t delay = t38.equals("1") ? 5000 : t38.equals("2") ? 13500 : t38.equals("3") ? 22000 : 0;
    if (delay > 0)
        set_call_timer(cobj, delay, shared_string("force_t38"), shared_string());
    if (get_account_or_domain_flag(account, shared_string("rec_extension"), domain, shared_string("rec_extension")))
        start_leg_recording(cobj, leg, account, shared_string("i"), 0, false);
    prompts = state_prompts(0);
    play_pending();
}

void mailbox::start_direct(const shared_string& message)
{
    take_call();
    set_leg_state(leg, "connected");
    clear_call_timers(cobj, true);
    set_inactivity_timer(0);
    const int32_t extension = mbcall_leg(leg, "ext").to_int();
    const int32_t id = message.to_int();
    const shared_string enter_pin = mbcall_domain(domain, "mb_enter_pin");
    const bool no_pin = enter_pin.equals("false") ||
                        (enter_pin.not_equals("always") && get_account_setting(account, shared_string("mb_pin")).empty());
    const bool direct = account != 0 && extension == account && id > 0 && tables::messages.exists(id) &&
                        tables::messages.get(id, shared_string("user")).to_int() == extension && no_pin;
    if (!direct) {
        answer(false, 0);
        return;
    }
    state = shared_string("read_short");
    set_call_object_state(cobj, mailbox_call_state_for(state));
    message_queue = message;
    prompts = state_prompts(0);
    play_pending();
}

void mailbox::enter_recording_state(const char* recording_state)
{
    const shared_string entered(recording_state);
    take_call();
    set_call_object_state(cobj, mailbox_call_state_for(entered));
    clear_call_timers(cobj, true);
    set_inactivity_timer(0);
    state = entered;
    prompts = state_prompts(0);
    play_pending();
}

void mailbox::record_greeting() { enter_recording_state("greet_prerec"); }

void mailbox::record_name() { enter_recording_state("name_prerec"); }

void mailbox::record_start() { enter_recording_state("rec1"); }

void mailbox::announcement_state()
{
    if (!mbcall_greeting_state(state))
        return;
    const shared_string list = state_prompts(0);
    prompts = shared_string("space2 ");
    prompts.append(list);
    play_pending();
}

void mailbox::external_redirect(const shared_string& address)
{
    const shared_string expanded = expand_account_placeholders(address, account);
    sip_uri uri;
    make_sip_uri(uri, expanded, domain);
    const shared_string target = uri.to_string();
    post_fax_detection(call_id, false);
    log_call_line(domain, log_category_app, 6, "Redirecting to external voicemail account %s destination %s",
                  account_name(account), target);
    const int32_t call = cobj;
    const int32_t primary = leg;
    cobj = 0;
    set_call_owner(call, account, shared_string("extcall"), 0);
    extcall outside(call, primary);
    outside.start(target);
}

void mailbox::dial_as(int32_t calling_account, const shared_string& number)
{
    const int32_t call = cobj;
    cobj = 0;
    dial_number(calling_account, get_dial_plan(account), call, number);
}

bool mailbox::escape(const shared_string& key)
{
    if (key.equals("0")) {
        const shared_string number = mailbox_escape_number(domain, account);
        if (number.empty())
            return false;
        post_fax_detection(call_id, false);
        dial_as(account, db_neighbours.normalize_phone_number(domain, number));
        return true;
    }
    if (key.equals("3")) {
        const shared_string code = mbcall_domain(domain, "code_callcell");
        if (code.empty() || !cell_phone_offer_allowed(domain, account, mbcall_caller_number(cobj, domain)))
            return false;
        post_fax_detection(call_id, false);
        shared_string number = code;
        number.append(account_name(account));
        dial_as(account, number);
        return true;
    }
    if (key.equals("9")) {
        if (get_account_setting(account, shared_string("mailbox_escape9")).not_equals("true"))
            return false;
        post_fax_detection(call_id, false);
        const shared_string code = mbcall_domain(domain, "code_callcell");
        if (code.empty())
            return false;
        shared_string number = code;
        number.append(account_name(account));
        dial_as(0, number);
        return true;
    }
    return false;
}

void mailbox::fax_reception(bool force)
{
    clear_call_timers(cobj, true);
    const int32_t m = message_create(cobj, account, shared_string("fax"), shared_string("pdf"));
    const int32_t trunk = mbcall_leg(leg, "trunk").to_int();
    const shared_string t38 = trunk > 0 ? tables::trunks.get(trunk, shared_string("t38_enabled"))
                                        : ctrl_read_registry(mbcall_setting_t38_enabled);
    post_start_t38(call_id, tables::messages.get(m, shared_string("filename")), force, t38.not_equals("false"));
}

void mailbox::on_timeout(const shared_string& name)
{
    if (name.equals("stop") && state.equals("record")) {
        set_call_timer(cobj, 30000, shared_string("inactive"), shared_string());
        play_state(shared_string("after_recording"));
    } else if (name.equals("comment") && state.equals("move_rec2")) {
        play_state(shared_string(optional_prompt_available(shared_string("$a/mb_to_move2.wav"), get_call_language(cobj))
                                     ? "move_mb2"
                                     : "move_confirm"));
    } else if (name.equals("nopin") && (state.equals("wait_pin") || state.equals("ask_pin"))) {
        play_state(shared_string("wrong_pin"));
    } else if (name.equals("inactive")) {
        if (state.equals("read_short") || state.equals("read_env") || state.equals("next_message")) {
            set_call_timer(cobj, 300000, shared_string("inactive"), shared_string());
            return;
        }
        const int32_t call = cobj;
        on_hangup();
        hangup_call(call, 486, shared_string("Busy Here"), false);
    } else if (name.equals("force_t38") && state.equals("annfax")) {
        state = shared_string("fax");
        fax_reception(true);
    }
}

} // namespace pbx

#include "call/application_table.h"

#include <initializer_list>

#include "accounts/account_accessors.h"
#include "accounts/account_settings.h"
#include "call/call_log.h"
#include "call/call_object.h"
#include "call/call_timers.h"
#include "call/charging.h"
#include "call/dialplan/extcall.h"
#include "call/hangup.h"
#include "call/incall_ctrl.h"
#include "call/leg_event.h"
#include "call/neighbours.h"
#include "call/recording.h"
#include "call/ringback.h"
#include "call/tracking_state.h"
#include "core/format_text.h"
#include "db/schema.h"
#include "presence/dialog_state.h"

namespace pbx {

namespace {

const shared_string application_table_col_state("state");
const shared_string application_table_col_is("is");
const shared_string application_table_col_i1("i1");
const shared_string application_table_col_i5("i5");
const shared_string application_table_col_i6("i6");
const shared_string application_table_col_iu("iu");
const shared_string application_table_col_ia("ia");
const shared_string application_table_col_ext("ext");
const shared_string application_table_col_ref("ref");
const shared_string application_table_col_id("id");
const shared_string application_table_busy_here("Busy Here");

shared_string application_table_call_column(const call_event_scope& s, const shared_string& column)
{
    return tables::cobjs.get(s.call, column);
}

// The application's state word.
shared_string state_word(const call_event_scope& s)
{
    return application_table_call_column(s, application_table_col_is);
}

int32_t owner(const call_event_scope& s) { return application_table_call_column(s, application_table_col_iu).to_int(); }

void nothing(const call_event_scope&) {}

void hang_up_call(const call_event_scope& s) { end_call_on_hangup(s.call); }

// ---- leg responses ----

// The caller on the main leg hears the file as ringback, with the
// provisional code that ringing sends back to it.
void ring_back_to_main_leg(const call_event_scope& s, const shared_string& file)
{
    const int32_t code = call_neighbours.ringing_code_for_leg(s.main_leg);
    post_dialog_state(s.main_leg, s.main_port, file, true, false, false, shared_string(), code,
                      shared_string(code == 180 ? "Ringing" : "Session Progress"), false);
}

void connect_answered(const call_event_scope& s)
{
    connect_answered_leg(s.call, s.main_leg, s.main_port, s.leg, *s.event);
}

// The calling extension's longest call, when it has one.
void max_duration_timer(const call_event_scope& s)
{
    const int32_t ext = tables::legs.get(s.main_leg, application_table_col_ext).to_int();
    if (ext == 0)
        return;
    const shared_string seconds = tables::users.get(ext, shared_string("max_call_duration"));
    if (!seconds.empty())
        set_call_timer(s.call, int64_t(seconds.to_int()) * 1000, shared_string("max_call_duration"),
                       shared_string());
}

bool flag(int32_t account, const char* account_column, int32_t domain, const char* domain_column)
{
    return get_account_or_domain_flag(account, shared_string(account_column), domain, shared_string(domain_column));
}

void record(const call_event_scope& s, int32_t leg, int32_t account, const char* direction)
{
    start_leg_recording(s.call, leg, account, shared_string(direction), account, true);
}

// A hotel room's calls are recorded only where the domain allows it.
bool may_record(int32_t account, int32_t domain)
{
    return !is_extension(account) || get_account_setting(account, shared_string("euse")).not_equals("hotel") ||
           tables::domains.get(domain, shared_string("roomrec")).equals("true");
}

// Calls inside the system that an auto attendant connected.
void record_internal(const call_event_scope& s)
{
    const int32_t caller = tables::legs.get(s.main_leg, application_table_col_ext).to_int();
    const int32_t answerer = tables::legs.get(s.leg, application_table_col_ext).to_int();
    if (!may_record(caller, s.domain) || !may_record(answerer, s.domain))
        return;
    if (caller != 0 && flag(caller, "rec_internal", s.domain, "rec_internal"))
        record(s, s.main_leg, caller, "o");
    if (answerer != 0 && flag(answerer, "rec_extension", s.domain, "rec_extension"))
        record(s, s.leg, answerer, "i");
}

// Trunk calls.
void record_external(const call_event_scope& s)
{
    const int32_t caller = tables::legs.get(s.main_leg, application_table_col_ext).to_int();
    if (caller != 0) {
        if (application_table_call_column(s, shared_string("priority")).equals("911") &&
            flag(caller, "rec_911", s.domain, "rec_911"))
            record(s, s.main_leg, caller, "o");
        else if (flag(caller, "rec_external", s.domain, "rec_external"))
            record(s, s.leg, caller, "o");
    }
    const int32_t answerer = tables::legs.get(s.leg, application_table_col_ext).to_int();
    if (answerer != 0 && flag(answerer, "rec_external", s.domain, "rec_external"))
        record(s, s.leg, answerer, "i");
}

void plain_ringing(const call_event_scope& s) { ring_back_to_main_leg(s, shared_string("$t/ringback.wav")); }

void plain_answer(const call_event_scope& s)
{
    set_call_owner(s.call, 0, s.type, 0);
    connect_answered(s);
}

void plain_failure(const call_event_scope& s) { end_call_after_last_failure(s.call, s.event->code, s.event->reason); }

void attendant_ringing(const call_event_scope& s)
{
    clear_call_timer(s.call, shared_string("timeout"));
    if (!is_active_leg_state(application_table_call_column(s, application_table_col_state)))
        set_call_state(s.call, call_state_alerting);
    if (state_word(s).equals("noise"))
        call_applications.attendant_play_state(s.call, shared_string("ringing"));
}

void attendant_answer(const call_event_scope& s)
{
    if (!call_applications.attendant_on_leg_answered(s.call, *s.event, s.event->internal))
        return;
    connect_answered(s);
    max_duration_timer(s);
    record_internal(s);
}

void attendant_failure(const call_event_scope& s)
{
    call_applications.attendant_on_response(s.call, s.event->code, *s.event, s.event->contact);
}

void extcall_ringing(const call_event_scope& s)
{
    extcall_on_provisional(s.call, s.event->has_body);
}

void extcall_answer(const call_event_scope& s)
{
    set_call_state(s.call, call_state_connected);
    tables::cobjs.set(s.call, shared_string("sc"), shared_string("200"), false, false);
    if (state_word(s).not_equals("connected")) {
        tables::cobjs.set(s.call, application_table_col_i6, shared_string(), false, false);
        extcall_set_state(s.call, shared_string("connected"));
    }
    connect_answered(s);
    // The trunk's talk limit is armed once the connect has cleared the
    // ringing's timers, so that it runs for the whole call.
    const shared_string hang_up_after = application_table_call_column(s, application_table_col_i5);
    if (hang_up_after.is_number())
        set_leg_timer(s.call, s.main_leg, int64_t(hang_up_after.to_int()) * 1000, shared_string("hang-up"),
                      shared_string(), false);
    max_duration_timer(s);
    record_external(s);
}

void extcall_failure(const call_event_scope& s)
{
    extcall_on_final_response(s.call, s.event->code, s.event->reason, s.event->port);
}

void hunt_ringing(const call_event_scope& s)
{
    set_call_state(s.call, call_state_alerting);
    const shared_string file = get_ringback_file(owner(s));
    if (s.main_leg != 0)
        ring_back_to_main_leg(s, file);
    set_call_object_state(s.call, shared_string(tracking_ringing));
}

void hunt_answer(const call_event_scope& s)
{
    if (!call_applications.hunt_on_connected(s.call, *s.event, s.event->internal))
        return;
    connect_answered(s);
    const int32_t group = owner(s);
    if (group != 0 && flag(group, "rec", s.domain, "rec_hunt"))
        start_leg_recording(s.call, s.main_leg, group, shared_string("i"),
                            application_table_call_column(s, application_table_col_ia).to_int(), true);
    calculate_dialog_state(group);
}

void hunt_failure(const call_event_scope& s)
{
    call_applications.hunt_on_member_error(s.call, s.event->code, *s.event, s.event->contact);
}

void acd_ringing(const call_event_scope& s)
{
    call_applications.acd_clear_domain_cache(s.domain);
    set_call_state(s.call, call_state_alerting);
}

void acd_answer(const call_event_scope& s) { call_applications.acd_on_response(s.call, *s.event, s.event->internal); }

void acd_failure(const call_event_scope& s)
{
    call_applications.acd_on_leg_failed(s.call, s.event->code, *s.event, s.event->contact);
}

void hoot_ringing(const call_event_scope& s)
{
    if (state_word(s).equals("i"))
        set_call_state(s.call, call_state_alerting);
}

void hoot_answer(const call_event_scope& s) { call_applications.hoot_on_member_answer(s.call, *s.event); }

void hoot_failure(const call_event_scope& s) { call_applications.hoot_on_member_ended(s.call, 0, *s.event); }

void alerting(const call_event_scope& s) { set_call_state(s.call, call_state_alerting); }

void ivr_node_answer(const call_event_scope& s) { call_applications.ivr_node_on_response(s.call); }

void ivr_node_failure(const call_event_scope& s)
{
    call_applications.ivr_node_call_request(s.call, s.event->code, 0);
}

void caller_answer(const call_event_scope& s) { call_applications.caller_on_response(s.call, *s.event); }

void caller_failure(const call_event_scope& s)
{
    call_applications.caller_on_rejected(s.call, s.event->code, *s.event, 0);
}

// ---- hangup ----

void mailbox_hangup(const call_event_scope& s) { call_applications.mailbox_on_hangup(s.call); }
void attendant_hangup(const call_event_scope& s)
{
    call_applications.attendant_on_hangup(s.call, s.leg, s.main_leg);
}
void conference_hangup(const call_event_scope& s) { call_applications.conference_on_hangup(s.call); }
void extcall_hangup(const call_event_scope& s) { extcall_on_hangup(s.call, s.leg, s.main_leg); }
void hoot_hangup(const call_event_scope& s) { call_applications.hoot_on_hangup(s.call, s.leg, s.main_leg); }
void acd_hangup(const call_event_scope& s) { call_applications.acd_on_hangup(s.call, s.leg, s.main_leg); }
void star_code_hangup(const call_event_scope& s)
{
    call_applications.star_code_on_hangup(s.call, s.leg, s.main_leg);
}

// A member that ends while the hunt still rings changes nothing; the
// caller's end, or any end once a member is connected, ends the call.
void hunt_hangup(const call_event_scope& s)
{
    if (s.leg == s.main_leg || state_word(s).equals("connected"))
        hang_up_call(s);
}

// A call the system placed for an application: its kind word says which.
void caller_hangup(const call_event_scope& s)
{
    const shared_string kind = state_word(s);
    if (kind.equals("ivrnode")) {
        call_applications.ivr_node_on_event(s.call, shared_string("H"));
    } else if (kind.equals("acd")) {
        set_call_owner(s.call, application_table_call_column(s, application_table_col_i1).to_int(),
                       shared_string("acd"), 0);
        call_applications.acd_on_hangup(s.call, s.leg, s.main_leg);
    }
}

// ---- end of playback ----

void mailbox_eof(const call_event_scope& s) { call_applications.mailbox_on_audio_end(s.call); }
void attendant_eof(const call_event_scope& s) { call_applications.attendant_on_audio_end(s.call); }
void conference_eof(const call_event_scope& s) { call_applications.conference_on_audio_end(s.call); }
void extcall_eof(const call_event_scope& s) { extcall_on_prompt_end(s.call); }
void hoot_eof(const call_event_scope& s) { call_applications.hoot_on_audio_end(s.call); }
void acd_eof(const call_event_scope& s) { call_applications.acd_on_audio_end(s.call); }
void star_code_eof(const call_event_scope& s) { call_applications.star_code_on_audio_end(s.call); }
void service_flag_eof(const call_event_scope& s) { call_applications.service_flag_on_audio_end(s.call); }

// Nothing left to play: start again from the node's own announcement.
void ivr_node_eof(const call_event_scope& s)
{
    if (call_applications.ivr_node_play(s.call))
        return;
    call_applications.ivr_node_play_from(s.call, get_account_setting(owner(s), shared_string("wavfile")));
    call_applications.ivr_node_on_event(s.call, shared_string("E"));
}

void alert_eof(const call_event_scope& s)
{
    if (call_applications.alert_play(s.call))
        return;
    call_applications.alert_play_from(s.call, shared_string());
    call_applications.alert_on_dtmf(s.call, shared_string("E"));
}

void caller_eof(const call_event_scope& s)
{
    if (state_word(s).equals("cb"))
        call_applications.caller_on_audio_end(s.call);
}

bool state_is_one_of(const call_event_scope& s, std::initializer_list<const char*> words)
{
    const shared_string state = state_word(s);
    for (const char* w : words)
        if (state.equals(w))
            return true;
    return false;
}

// The called leg waits with the prompts and reports their end again.
void play_to_leg(const call_event_scope& s, const shared_string& prompts)
{
    post_dialog_state(s.leg, s.port, prompts, false, true, false, shared_string(), 200, shared_string("Ok"), false);
}

void attendant_eof_other(const call_event_scope& s)
{
    if (state_is_one_of(s, {"ask4", "callback_added"}))
        play_to_leg(s, call_applications.attendant_get_prompts(s.call));
}

void hunt_eof_other(const call_event_scope& s)
{
    if (state_is_one_of(s, {"stage1", "stage2", "stage3"}))
        play_to_leg(s, call_applications.hunt_on_audio_end(s.call));
}

void acd_eof_other(const call_event_scope& s)
{
    if (state_word(s).equals("ringing") && application_table_call_column(s, application_table_col_i6).equals("true")) {
        tables::cobjs.set(s.call, application_table_col_i6, shared_string(), false, false);
        call_applications.acd_set_state(s.call, shared_string("connected"));
        call_applications.acd_connect_agent(s.call, s.leg);
    } else if (tables::legs.get(s.leg, shared_string("cell_leg")).equals("alerting")) {
        leg_event failed;
        failed.port = s.port;
        failed.code = 487;
        call_applications.acd_on_leg_failed(s.call, 487, failed, shared_string());
        hangup_leg(s.call, s.leg, 487, shared_string("Request Terminated"));
    }
}

void hoot_eof_other(const call_event_scope& s) { call_applications.hoot_on_member_audio_end(s.call, s.leg); }

// ---- DTMF ----

void mailbox_dtmf(const call_event_scope& s) { call_applications.mailbox_on_dtmf(s.call, s.digits); }
void attendant_dtmf(const call_event_scope& s) { call_applications.attendant_on_dtmf(s.call, s.digits); }
void conference_dtmf(const call_event_scope& s) { call_applications.conference_on_dtmf(s.call, s.digits); }
void extcall_dtmf(const call_event_scope& s) { extcall_on_dtmf(s.call, s.digits); }
void acd_dtmf(const call_event_scope& s) { call_applications.acd_on_dtmf(s.call, s.digits, s.leg); }
void star_code_dtmf(const call_event_scope& s) { call_applications.star_code_on_dtmf(s.call, s.digits); }
void service_flag_dtmf(const call_event_scope& s) { call_applications.service_flag_on_dtmf(s.call, s.digits); }
void ivr_node_dtmf(const call_event_scope& s) { call_applications.ivr_node_on_event(s.call, s.digits); }
void alert_dtmf(const call_event_scope& s) { call_applications.alert_on_dtmf(s.call, s.digits); }
void caller_dtmf(const call_event_scope& s) { call_applications.caller_on_dtmf(s.call, s.digits); }

void attendant_dtmf_other(const call_event_scope& s)
{
    call_applications.attendant_on_dtmf_digit(s.call, s.port, s.digits);
}
void hunt_dtmf_other(const call_event_scope& s) { call_applications.hunt_on_dtmf(s.call, s.port, s.digits); }
void acd_dtmf_other(const call_event_scope& s) { call_applications.acd_on_menu_dtmf(s.call, s.port, s.digits); }

// A parked call collects the digit typed to pick it up. The orbit's working
// value of "i1" starts empty each time, so one digit is what it writes back.
void orbit_dtmf(const call_event_scope& s)
{
    if (s.digits.length() == 1) {
        tables::cobjs.set(s.call, application_table_col_i1, s.digits, false, false);
        return;
    }
    log_for_call(s.domain, log_category_app, 0, [&] {
        shared_string text;
        format_text(text, "Received unknown DTMF %s", 1, format_arg_string(s.digits));
        return text;
    });
}

// clang-format off
const application_entry plain_calls = {
    nullptr, plain_ringing, plain_answer, plain_failure, hang_up_call, nothing, nothing, nothing, nothing};

const application_entry applications[] = {
    // type          ringing            answer           failure            hangup
    //               EOF, main leg      EOF, other leg   DTMF, main leg     DTMF, other leg
    {call_type_mailbox, plain_ringing, plain_answer, plain_failure, mailbox_hangup,
                     mailbox_eof,       nothing,         mailbox_dtmf,      nothing},
    {call_type_attendant, attendant_ringing, attendant_answer, attendant_failure, attendant_hangup,
                     attendant_eof,     attendant_eof_other, attendant_dtmf, attendant_dtmf_other},
    {call_type_conference, plain_ringing, plain_answer, plain_failure, conference_hangup,
                     conference_eof,    nothing,         conference_dtmf,   nothing},
    {call_type_orbit, plain_ringing, plain_answer, plain_failure, nothing,
                     nothing,           nothing,         orbit_dtmf,        nothing},
    {call_type_extcall, extcall_ringing, extcall_answer, extcall_failure, extcall_hangup,
                     extcall_eof,       nothing,         extcall_dtmf,      nothing},
    {call_type_hoot, hoot_ringing, hoot_answer, hoot_failure, hoot_hangup,
                     hoot_eof,          hoot_eof_other,  nothing,           nothing},
    {call_type_hunt, hunt_ringing, hunt_answer, hunt_failure, hunt_hangup,
                     nothing,           hunt_eof_other,  nothing,           hunt_dtmf_other},
    {call_type_acd, acd_ringing, acd_answer, acd_failure, acd_hangup,
                     acd_eof,           acd_eof_other,   acd_dtmf,          acd_dtmf_other},
    {call_type_starcode, plain_ringing, plain_answer, plain_failure, star_code_hangup,
                     star_code_eof,     nothing,         star_code_dtmf,    nothing},
    {call_type_srvflag, plain_ringing, plain_answer, plain_failure, hang_up_call,
                     service_flag_eof,  nothing,         service_flag_dtmf, nothing},
    {call_type_ivrnode, alerting, ivr_node_answer, ivr_node_failure, hang_up_call,
                     ivr_node_eof,      nothing,         ivr_node_dtmf,     nothing},
    {call_type_alert, plain_ringing, plain_answer, plain_failure, hang_up_call,
                     alert_eof,         nothing,         alert_dtmf,        nothing},
    {call_type_caller, nothing, caller_answer, caller_failure, caller_hangup,
                     caller_eof,        nothing,         caller_dtmf,       nothing},
};
// clang-format on

} // namespace

void end_call_after_last_failure(int32_t call, int32_t code, const shared_string& reason)
{
    if (tables::legs.count(application_table_col_ref, shared_string(call)) <= 2)
        hangup_call(call, code, reason, false);
}

void end_call_on_hangup(int32_t call) { hangup_call(call, 486, application_table_busy_here, false); }

const application_entry& application_for(const shared_string& type)
{
    for (const application_entry& e : applications)
        if (type.equals(e.type))
            return e;
    return plain_calls;
}

} // namespace pbx

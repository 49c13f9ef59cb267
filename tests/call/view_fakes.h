/*
 * Turns calls through the view and service tables into text that a test can compare.
 * install_view_fakes fills slots of pbx::call_neighbours and pbx::call_applications with lambdas,
 * which turn their arguments into strings with s, n and ev and hand them through line to note.
 * Answers go the other way: the test changes the shared view_answers, and the lambdas read it when
 * they run. The fixture call_event_rows installs everything before the test body, so the body is
 * the place to change an answer. owner_line gives the owner columns of a call object as text of
 * the same style.
 */
#pragma once
// Fakes of the applications' views and of the services the call events
// use: each writes one line "name call arguments" into `seen` (call_rows.h);
// the operations with a result answer what the test put into `view_answers`.
// The fixture call_event_rows installs them over call_rows' recorders.
#include <string>
#include <vector>

#include "call/leg_event.h"
#include "call/neighbours.h"
#include "call_rows.h"
#include "core/shared_string.h"
#include "core/text_of.h"

namespace call_test {

// What the fakes with a result give.
struct view_answers_t {
    // One flag serves both operations, so a test that reaches the two of them cannot give them
    // different results.
    bool answered = false;      // attendant_on_leg_answered, hunt_on_connected
    bool played = false;        // ivr_node_play, alert_play
    int32_t ringing_code = 180; // ringing_code_for_leg
    // Given back by attendant_get_prompts and by hunt_on_audio_end. It is handed over as c_str(),
    // without its length, so it should hold no NUL byte.
    std::string prompts = "prompts";
};
// An inline variable is one object for all sources that include this header, so the test and the
// lambdas see the same answers.
inline view_answers_t view_answers;

namespace fake {

inline std::string s(const pbx::shared_string& v) { return text_of(v); }
// Takes int64_t so that ids, codes and bools share one helper: true becomes "1" and false "0".
inline std::string n(int64_t v) { return std::to_string(v); }
// Puts port and code into one part: port "7" with code 486 gives "event=7/486", and an empty port
// still shows as "event=/486".
inline std::string ev(const pbx::leg_event& e) { return "event=" + s(e.port) + "/" + n(e.code); }

inline void line(std::initializer_list<std::string> parts) { note(parts); }

} // namespace fake

// Can be called again at any time; it overwrites the same slots. The lambdas capture nothing and
// keep no state of their own, so an answer changed after the installation still takes effect.
inline void install_view_fakes()
{
    using pbx::leg_event;
    using text = const pbx::shared_string&;
    using namespace fake;
    // The answers outlive a single test. Without this reset a value set by one test would decide
    // the branches taken in the next.
    view_answers = view_answers_t();

    pbx::call_object_services& c = pbx::call_neighbours;
    // The one fake that writes no line: a test sees that the code was asked for by its effect, not
    // in the recorded rows.
    c.ringing_code_for_leg = [](int32_t) { return view_answers.ringing_code; };
    // The parts follow the order of the parameters. A call with (4, 0, 9, 201, true) is noted as
    // "4", "0", "9", "201", "1" after the name.
    c.park_call_in_orbit = [](int32_t call, int32_t other, int32_t leg, int32_t ext, bool flag) {
        line({"park_call_in_orbit", n(call), n(other), n(leg), n(ext), n(flag)});
    };
    c.star_code_from_call = [](int32_t domain, int32_t call, int32_t leg) {
        line({"star_code_from_call", n(domain), n(call), n(leg)});
    };
    c.csta_stop_event = [](int32_t call) { line({"csta_stop_event", n(call)}); };
    c.send_chat_message = [](int32_t domain, int32_t account, text to, text type, text body) {
        line({"send_chat_message", n(domain), n(account), s(to), s(type), s(body)});
    };

    pbx::call_application_services& a = pbx::call_applications;
    a.attendant_play_state = [](int32_t call, text state) { line({"attendant_play_state", n(call), s(state)}); };
    // The line is written before the answer is given, so the call shows in the rows whether the
    // answer is true or false.
    a.attendant_on_leg_answered = [](int32_t call, const leg_event& e, bool internal) {
        line({"attendant_on_leg_answered", n(call), ev(e), n(internal)});
        return view_answers.answered;
    };
    // The code passed and the code inside the event are written separately: code 486 with an event
    // of port "7" and code 503 gives "486" and "event=7/503". The "contact=" label keeps an empty
    // contact visible.
    a.attendant_on_response = [](int32_t call, int32_t code, const leg_event& e, text contact) {
        line({"attendant_on_response", n(call), n(code), ev(e), "contact=" + s(contact)});
    };
    a.attendant_on_hangup = [](int32_t call, int32_t leg, int32_t main_leg) {
        line({"attendant_on_hangup", n(call), n(leg), n(main_leg)});
    };
    a.attendant_on_audio_end = [](int32_t call) { line({"attendant_on_audio_end", n(call)}); };
    a.attendant_get_prompts = [](int32_t call) {
        line({"attendant_get_prompts", n(call)});
        return pbx::shared_string(view_answers.prompts.c_str());
    };
    a.attendant_on_dtmf = [](int32_t call, text d) { line({"attendant_on_dtmf", n(call), s(d)}); };
    a.attendant_on_dtmf_digit = [](int32_t call, text port, text d) {
        line({"attendant_on_dtmf_digit", n(call), s(port), s(d)});
    };

    a.hunt_on_connected = [](int32_t call, const leg_event& e, bool internal) {
        line({"hunt_on_connected", n(call), ev(e), n(internal)});
        return view_answers.answered;
    };
    a.hunt_on_member_error = [](int32_t call, int32_t code, const leg_event& e, text contact) {
        line({"hunt_on_member_error", n(call), n(code), ev(e), "contact=" + s(contact)});
    };
    // Unlike attendant_on_audio_end, which returns nothing, this one hands back the prompts; the
    // attendant's come from attendant_get_prompts.
    a.hunt_on_audio_end = [](int32_t call) {
        line({"hunt_on_audio_end", n(call)});
        return pbx::shared_string(view_answers.prompts.c_str());
    };
    a.hunt_on_dtmf = [](int32_t call, text port, text d) { line({"hunt_on_dtmf", n(call), s(port), s(d)}); };

    // The number here is a domain, not a call as in the other acd lines.
    a.acd_clear_domain_cache = [](int32_t domain) { line({"acd_clear_domain_cache", n(domain)}); };
    a.acd_on_response = [](int32_t call, const leg_event& e, bool internal) {
        line({"acd_on_response", n(call), ev(e), n(internal)});
    };
    a.acd_on_leg_failed = [](int32_t call, int32_t code, const leg_event& e, text contact) {
        line({"acd_on_leg_failed", n(call), n(code), ev(e), "contact=" + s(contact)});
    };
    a.acd_on_hangup = [](int32_t call, int32_t leg, int32_t main_leg) {
        line({"acd_on_hangup", n(call), n(leg), n(main_leg)});
    };
    a.acd_on_audio_end = [](int32_t call) { line({"acd_on_audio_end", n(call)}); };
    a.acd_set_state = [](int32_t call, text state) { line({"acd_set_state", n(call), s(state)}); };
    a.acd_connect_agent = [](int32_t call, int32_t leg) { line({"acd_connect_agent", n(call), n(leg)}); };
    // The leg comes after the digits here, while acd_on_menu_dtmf puts the port before them.
    // Expected rows have to keep these orders.
    a.acd_on_dtmf = [](int32_t call, text d, int32_t leg) { line({"acd_on_dtmf", n(call), s(d), n(leg)}); };
    a.acd_on_menu_dtmf = [](int32_t call, text port, text d) { line({"acd_on_menu_dtmf", n(call), s(port), s(d)}); };
    a.acd_change_caller_id = [](int32_t call) { line({"acd_change_caller_id", n(call)}); };

    a.hoot_on_member_answer = [](int32_t call, const leg_event& e) { line({"hoot_on_member_answer", n(call), ev(e)}); };
    a.hoot_on_member_ended = [](int32_t call, int32_t code, const leg_event& e) {
        line({"hoot_on_member_ended", n(call), n(code), ev(e)});
    };
    a.hoot_on_hangup = [](int32_t call, int32_t leg, int32_t main_leg) {
        line({"hoot_on_hangup", n(call), n(leg), n(main_leg)});
    };
    a.hoot_on_audio_end = [](int32_t call) { line({"hoot_on_audio_end", n(call)}); };
    a.hoot_on_member_audio_end = [](int32_t call, int32_t leg) { line({"hoot_on_member_audio_end", n(call), n(leg)}); };

    a.caller_on_response = [](int32_t call, const leg_event& e) { line({"caller_on_response", n(call), ev(e)}); };
    a.caller_on_rejected = [](int32_t call, int32_t code, const leg_event& e, int32_t flag) {
        line({"caller_on_rejected", n(call), n(code), ev(e), n(flag)});
    };
    a.caller_on_audio_end = [](int32_t call) { line({"caller_on_audio_end", n(call)}); };
    a.caller_on_dtmf = [](int32_t call, text d) { line({"caller_on_dtmf", n(call), s(d)}); };

    a.ivr_node_on_response = [](int32_t call) { line({"ivr_node_on_response", n(call)}); };
    a.ivr_node_call_request = [](int32_t call, int32_t code, int32_t flag) {
        line({"ivr_node_call_request", n(call), n(code), n(flag)});
    };
    // Shares view_answers.played with alert_play, and the default false makes both report that
    // nothing was played.
    a.ivr_node_play = [](int32_t call) {
        line({"ivr_node_play", n(call)});
        return view_answers.played;
    };
    // Answers true whatever view_answers.played holds, as alert_play_from does; a test cannot make
    // either of them fail through the answers.
    a.ivr_node_play_from = [](int32_t call, text announcement) {
        line({"ivr_node_play_from", n(call), "announcement=" + s(announcement)});
        return true;
    };
    a.alert_play = [](int32_t call) {
        line({"alert_play", n(call)});
        return view_answers.played;
    };
    a.alert_play_from = [](int32_t call, text announcement) {
        line({"alert_play_from", n(call), "announcement=" + s(announcement)});
        return true;
    };
    a.alert_on_dtmf = [](int32_t call, text d) { line({"alert_on_dtmf", n(call), s(d)}); };

    a.mailbox_on_hangup = [](int32_t call) { line({"mailbox_on_hangup", n(call)}); };
    a.mailbox_on_audio_end = [](int32_t call) { line({"mailbox_on_audio_end", n(call)}); };
    a.mailbox_on_dtmf = [](int32_t call, text d) { line({"mailbox_on_dtmf", n(call), s(d)}); };
    a.conference_on_hangup = [](int32_t call) { line({"conference_on_hangup", n(call)}); };
    a.conference_on_audio_end = [](int32_t call) { line({"conference_on_audio_end", n(call)}); };
    a.conference_on_dtmf = [](int32_t call, text d) { line({"conference_on_dtmf", n(call), s(d)}); };
    a.star_code_on_hangup = [](int32_t call, int32_t leg, int32_t main_leg) {
        line({"star_code_on_hangup", n(call), n(leg), n(main_leg)});
    };
    a.star_code_on_audio_end = [](int32_t call) { line({"star_code_on_audio_end", n(call)}); };
    a.star_code_on_dtmf = [](int32_t call, text d) { line({"star_code_on_dtmf", n(call), s(d)}); };
    a.service_flag_on_audio_end = [](int32_t call) { line({"service_flag_on_audio_end", n(call)}); };
    a.service_flag_on_dtmf = [](int32_t call, text d) { line({"service_flag_on_dtmf", n(call), s(d)}); };
    // The event is plain text here, not a leg_event, so it is written without the "event=" label.
    a.ivr_node_on_event = [](int32_t call, text event) { line({"ivr_node_on_event", n(call), s(event)}); };
}

class call_event_rows : public call_rows {
protected:
    void SetUp() override
    {
        // The base goes first: it installs recorders of its own, which would replace these fakes
        // if the order were turned round.
        call_rows::SetUp();
        install_view_fakes();
    }

    // The owner of the call object as its columns hold it: "set_call_owner
    // <call> <owner account, 0 for none> type=<type> leg=<reference leg>".
    static std::string owner_line(int32_t call)
    {
        using fake::n;
        using fake::s;
        // The owner goes through to_int and the reference leg stays text, so a missing leg ends
        // the line with a bare "leg=". Call 3 with iu 12, type "hunt" and il "5" gives
        // "set_call_owner 3 12 type=hunt leg=5".
        const pbx::table& t = pbx::tables::cobjs;
        return "set_call_owner " + n(call) + " " + n(t.get(call, pbx::shared_string("iu")).to_int()) +
               " type=" + s(t.get(call, pbx::shared_string("type"))) +
               " leg=" + s(t.get(call, pbx::shared_string("il")));
    }
};

} // namespace call_test

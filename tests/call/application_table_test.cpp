#include "call/application_table.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "call/call_events.h"
#include "call/leg_event.h"
#include "call/leg_response.h"
#include "bus_message.h"
#include "view_fakes.h"

namespace application_table_test_cpp {

using namespace pbx;
using namespace call_test;

namespace {

// Every event of every owner, through the handlers. The call has a main leg
// (port 10) and a called leg (port 11); responses, hangups and the events of
// the "other leg" come on the called leg. Lines name the call {C}, the main
// leg {M}, the called leg {L} and the domain {D}. A hangup is the server
// half's report that the called leg's port has ended: that leg gets no dialog
// end of its own.
struct case_ {
    const char* type;
    const char* state_word;
    const char* slot6;
    std::vector<std::string> ringing, answer, failure, hangup, eof_main, eof_other, dtmf_main, dtmf_other;
    // The call state after the ringing (empty: not changed).
    const char* ringing_state = "";
};

const std::string ringback = "post_dialog_state {M} port=10 file=audio_en/ringback.wav flags group= 180 Ringing";
// The answered leg is bridged with the main leg: both are answered 200
// (the answered leg first), then the server half connects the two ports.
const std::string connect = "{bridge}";
const std::vector<std::string> bridge = {"post_dialog_state {L} port=11 file= noflags group= 200 Ok",
                                         "post_dialog_state {M} port=10 file= noflags group= 200 Ok",
                                         "connect_calls 11 10"};
const std::string busy_called = "post_dialog_state {L} port=11 file= noflags group= 486 Busy Here";
const std::string busy_main = "post_dialog_state {M} port=10 file= noflags group= 486 Busy Here";
const std::string declined_main = "post_dialog_state {M} port=10 file= noflags group= 603 Decline";
const std::string declined_called = "post_dialog_state {L} port=11 file= noflags group= 603 Decline";
const std::string waiting_prompts = "post_dialog_state {L} port=11 file=prompts flags group= 200 Ok";
const std::string number_prompt =
    "post_dialog_state {M} port=10 file=audio_en/ex_enter_number.wav flags group= 183 Session Progress";
const std::string prompt_stopped = "post_dialog_state {M} port=10 file= noflags group= 183 Session Progress";

const std::vector<std::string> none;
std::vector<std::string> plain_answer(const char* type)
{
    return {std::string("set_call_owner {C} 0 type=") + type + " leg=", connect};
}

// clang-format off
const case_ cases[] = {
    {"mailbox", "", "",
     {ringback}, plain_answer("mailbox"), {declined_main, declined_called}, {"mailbox_on_hangup {C}"},
     {"mailbox_on_audio_end {C}"}, none, {"mailbox_on_dtmf {C} 5"}, none},
    {"attendant", "noise", "",
     {"attendant_play_state {C} ringing"}, {"attendant_on_leg_answered {C} event=11/200 0", connect},
     {"attendant_on_response {C} 603 event=11/603 contact=<sip:200@192.0.2.7:5061>", busy_called},
     {"attendant_on_hangup {C} {L} {M}"}, {"attendant_on_audio_end {C}"}, none,
     {"attendant_on_dtmf {C} 5"}, {"attendant_on_dtmf_digit {C} 11 5"}, "alerting"},
    {"attendant", "ask4", "",
     none, {"attendant_on_leg_answered {C} event=11/200 0", connect},
     {"attendant_on_response {C} 603 event=11/603 contact=<sip:200@192.0.2.7:5061>", busy_called},
     {"attendant_on_hangup {C} {L} {M}"}, {"attendant_on_audio_end {C}"},
     {"attendant_get_prompts {C}", waiting_prompts}, {"attendant_on_dtmf {C} 5"},
     {"attendant_on_dtmf_digit {C} 11 5"}, "alerting"},
    {"conference", "", "",
     {ringback}, plain_answer("conference"), {declined_main, declined_called}, {"conference_on_hangup {C}"},
     {"conference_on_audio_end {C}"}, none, {"conference_on_dtmf {C} 5"}, none},
    {"orbit", "", "",
     {ringback}, plain_answer("orbit"), {declined_main, declined_called}, none, none, none, none, none},
    // A trunk call shows its operations in what its caller hears: in number
    // entry the prompt again at the end of playback and a key that stops
    // it; once connected, the caller's end when the outside leg hangs up.
    {"extcall", "num", "",
     none, {connect}, {declined_main, declined_called}, none, {number_prompt}, none, {prompt_stopped}, none,
     "alerting"},
    {"extcall", "connected", "",
     none, {connect}, {declined_main, declined_called}, {busy_main}, none, none, none, none, "alerting"},
    {"hoot", "i", "",
     none, {"hoot_on_member_answer {C} event=11/200"}, {"hoot_on_member_ended {C} 0 event=11/603", busy_called},
     {"hoot_on_hangup {C} {L} {M}"}, {"hoot_on_audio_end {C}"}, {"hoot_on_member_audio_end {C} {L}"}, none, none,
     "alerting"},
    {"hunt", "stage2", "",
     {ringback}, {"hunt_on_connected {C} event=11/200 0", connect},
     {"hunt_on_member_error {C} 603 event=11/603 contact=<sip:200@192.0.2.7:5061>", busy_called}, none, none,
     {"hunt_on_audio_end {C}", waiting_prompts}, none, {"hunt_on_dtmf {C} 11 5"}, "alerting"},
    {"acd", "ringing", "true",
     {"acd_clear_domain_cache {D}"}, {"acd_on_response {C} event=11/200 0"},
     {"acd_on_leg_failed {C} 603 event=11/603 contact=<sip:200@192.0.2.7:5061>", busy_called},
     {"acd_on_hangup {C} {L} {M}"}, {"acd_on_audio_end {C}"},
     {"acd_set_state {C} connected", "acd_connect_agent {C} {L}"}, {"acd_on_dtmf {C} 5 {M}"},
     {"acd_on_menu_dtmf {C} 11 5"}, "alerting"},
    {"starcode", "", "",
     {ringback}, plain_answer("starcode"), {declined_main, declined_called}, {"star_code_on_hangup {C} {L} {M}"},
     {"star_code_on_audio_end {C}"}, none, {"star_code_on_dtmf {C} 5"}, none},
    {"srvflag", "", "",
     {ringback}, plain_answer("srvflag"), {declined_main, declined_called}, {busy_main},
     {"service_flag_on_audio_end {C}"}, none, {"service_flag_on_dtmf {C} 5"}, none},
    {"ivrnode", "", "",
     none, {"ivr_node_on_response {C}"}, {"ivr_node_call_request {C} 603 0", busy_called}, {busy_main},
     {"ivr_node_play {C}", "ivr_node_play_from {C} announcement=welcome.wav", "ivr_node_on_event {C} E"}, none,
     {"ivr_node_on_event {C} 5"}, none, "alerting"},
    {"alert", "", "",
     {ringback}, plain_answer("alert"), {declined_main, declined_called}, {busy_main},
     {"alert_play {C}", "alert_play_from {C} announcement=", "alert_on_dtmf {C} E"}, none,
     {"alert_on_dtmf {C} 5"}, none},
    {"caller", "cb", "",
     none, {"caller_on_response {C} event=11/200"}, {"caller_on_rejected {C} 603 event=11/603 0", busy_called},
     none, {"caller_on_audio_end {C}"}, none, {"caller_on_dtmf {C} 5"}, none},
    {"caller", "ivrnode", "",
     none, {"caller_on_response {C} event=11/200"}, {"caller_on_rejected {C} 603 event=11/603 0", busy_called},
     {"ivr_node_on_event {C} H"}, none, none, {"caller_on_dtmf {C} 5"}, none},
    {"", "", "",
     {ringback}, plain_answer(""), {declined_main, declined_called}, {busy_main}, none, none, none,
     none},
    {"someapp", "", "",
     {ringback}, plain_answer("someapp"), {declined_main, declined_called}, {busy_main}, none, none,
     none, none},
};
// clang-format on

// Lines of the steps every call shares, which the handler tests check.
bool common_step(const std::string& line)
{
    for (const char* name : {"csta_stop_event ", "write_cdr ",
                             "dialog_state ", "event ", "usage_", "screen_pop ", "crm "})
        if (line.rfind(name, 0) == 0)
            return true;
    return false;
}

class application_table : public call_event_rows {
protected:
    void SetUp() override
    {
        call_event_rows::SetUp();
        view_answers.answered = true;
        domain_ = row(tables::domains, {{"name", "example.org"}});
        const int32_t node = row(tables::ivrnodes, {{"wavfile", "welcome.wav"}});
        owner_ = row(tables::users, {{"type", "ivrnodes"}, {"id", num(node)}});
    }

    // A fresh call of the type: ids restart at 1.
    void fresh(const case_& c)
    {
        tables::cobjs.clear();
        tables::legs.clear();
        cancel_all_call_timers();
        call_ = row(tables::cobjs, {{"domain", num(domain_)}, {"type", c.type}, {"is", c.state_word},
                                    {"i6", c.slot6}, {"iu", num(owner_)}, {"state", "idle"}});
        main_ = row(tables::legs, {{"ref", num(call_)}, {"id", "10"}, {"state", "ringback"}, {"inbound", "true"}});
        called_ = row(tables::legs, {{"ref", num(call_)}, {"id", "11"}});
        tables::cobjs.set(call_, "leg", shared_string(main_), false, false);
        seen.clear();
        drain_posted(0);
    }

    std::vector<std::string> expand(const std::vector<std::string>& lines) const
    {
        std::vector<std::string> out;
        std::vector<std::string> all;
        for (const std::string& l : lines)
            if (l == connect)
                all.insert(all.end(), bridge.begin(), bridge.end());
            else
                all.push_back(l);
        for (std::string l : all) {
            for (const auto& [mark, value] : {std::pair<std::string, int32_t>{"{C}", call_}, {"{M}", main_},
                                              {"{L}", called_}, {"{D}", domain_}})
                for (size_t at = l.find(mark); at != std::string::npos; at = l.find(mark))
                    l.replace(at, mark.size(), num(value));
            out.push_back(l);
        }
        return out;
    }

    // The lines of the call's own steps, then the ports the server half was
    // told to connect since the queue was last drained ("connect_calls
    // <port> <port>").
    static std::vector<std::string> application_lines()
    {
        std::vector<std::string> out;
        for (const std::string& l : seen)
            if (!common_step(l))
                out.push_back(l);
        for (const bus_message& m : drain_posted(to_server::connect_calls)) {
            std::string line = "connect_calls";
            for (const std::string& port : m.all(tag_reference))
                line += " " + port;
            out.push_back(line);
        }
        return out;
    }

    static leg_event response(int code, const char* reason)
    {
        leg_event e;
        e.port = "11";
        e.code = code;
        e.reason = reason;
        e.contact = "<sip:200@192.0.2.7:5061>";
        return e;
    }

    int32_t domain_ = 0, owner_ = 0, call_ = 0, main_ = 0, called_ = 0;
};

} // namespace

TEST_F(application_table, every_owner_gets_its_operation_of_every_event)
{
    for (const case_& c : cases) {
        SCOPED_TRACE(std::string("type \"") + c.type + "\", state \"" + c.state_word + "\"");
        const struct {
            const char* event;
            const std::vector<std::string>* expected;
            void (*run)();
        } events[] = {
            {"ringing", &c.ringing, [] { handle_leg_response(response(180, "Ringing")); }},
            {"answer", &c.answer, [] { handle_leg_response(response(200, "OK")); }},
            {"failure", &c.failure, [] { handle_leg_response(response(603, "Decline")); }},
            {"hangup", &c.hangup, [] { handle_hangup("11", "stats"); }},
            {"end of playback, main leg", &c.eof_main, [] { handle_eof("10"); }},
            {"end of playback, other leg", &c.eof_other, [] { handle_eof("11"); }},
            {"DTMF, main leg", &c.dtmf_main, [] { handle_dtmf("10", "5"); }},
            {"DTMF, other leg", &c.dtmf_other, [] { handle_dtmf("11", "5"); }},
        };
        for (const auto& e : events) {
            SCOPED_TRACE(e.event);
            fresh(c);
            e.run();
            // The owner a step hands the call to shows in the call object's
            // columns.
            std::vector<std::string> expected;
            for (const std::string& line : expand(*e.expected)) {
                if (line.rfind("set_call_owner ", 0) == 0)
                    EXPECT_EQ(owner_line(call_), line);
                else
                    expected.push_back(line);
            }
            EXPECT_EQ(application_lines(), expected);
            if (e.expected == &c.ringing) {
                EXPECT_EQ(get(tables::cobjs, call_, "state"), *c.ringing_state ? c.ringing_state : "idle");
            }
        }
    }
}

// The row of plain calls stands for every type that no row names.
TEST_F(application_table, unknown_types_take_the_row_of_plain_calls)
{
    const application_entry& plain = application_for(shared_string(""));
    EXPECT_EQ(plain.type, nullptr);
    for (const char* type : {"someapp", "Mailbox", "attendant ", "ivr"})
        EXPECT_EQ(&application_for(shared_string(type)), &plain) << type;
    for (const char* type : {"mailbox", "attendant", "conference", "orbit", "extcall", "hoot", "hunt", "acd",
                             "starcode", "srvflag", "ivrnode", "alert", "caller"})
        EXPECT_STREQ(application_for(shared_string(type)).type, type);
}

} // namespace application_table_test_cpp

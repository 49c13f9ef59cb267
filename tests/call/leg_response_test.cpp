#include "call/leg_response.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "call/leg_event.h"
#include "call/leg_lists.h"
#include "call/recording.h"
#include "core/time_ms.h"
#include "db/settings_store.h"
#include "support/log_capture.h"
#include "bus_message.h"
#include "view_fakes.h"

namespace leg_response_test_cpp {

using namespace pbx;
using namespace call_test;

namespace {

// A call with its caller on the main leg (port 10) and one called leg (port
// 11) in the domain.
class leg_response : public call_event_rows {
protected:
    void SetUp() override
    {
        call_event_rows::SetUp();
        domain_ = row(tables::domains, {{"name", "example.org"}});
        make_call("");
    }

    // A fresh call: the tables start empty again.
    void make_call(const std::string& type)
    {
        tables::cobjs.clear();
        tables::legs.clear();
        cancel_all_call_timers();
        call_ = row(tables::cobjs, {{"domain", num(domain_)}, {"type", type}, {"state", "idle"}});
        main_ = row(tables::legs, {{"ref", num(call_)}, {"id", "10"}, {"state", "ringback"}, {"inbound", "true"}});
        called_ = row(tables::legs, {{"ref", num(call_)}, {"id", "11"}});
        tables::cobjs.set(call_, "leg", shared_string(main_), false, false);
        seen.clear();
    }

    static leg_event response(int code, const std::string& port = "11", const std::string& reason = "",
                              const std::string& contact = "")
    {
        leg_event e;
        e.port = text(port);
        e.code = code;
        e.reason = text(reason);
        e.contact = text(contact);
        return e;
    }

    // A user account of type "extensions" with the values in its rows.
    int32_t extension(std::initializer_list<std::pair<const char*, std::string>> user_values = {},
                      const std::string& euse = "")
    {
        const int32_t ext = row(tables::extensions, {{"euse", euse}});
        const int32_t account = row(tables::users, {{"type", "extensions"}, {"id", num(ext)}});
        for (const auto& [column, value] : user_values)
            tables::users.set(account, column, text(value), false, false);
        return account;
    }

    // The names of the call's timers (leg timers as "name@leg").
    std::vector<std::string> timers() const
    {
        std::vector<std::string> out;
        for (call_timer* t = call_timers.first(); t; t = t->next)
            if (t->call == call_)
                out.push_back(str(t->name) + (t->leg ? "@" + num(t->leg) : ""));
        return out;
    }

    // Turns the account's recording column on in the row of its type.
    static void set_flag(int32_t account, const std::string& column)
    {
        const std::string type = get(tables::users, account, "type");
        table& t = type == "extensions" ? tables::extensions : type == "hunts" ? tables::hunts : tables::acds;
        t.set(tables::users.get(account, "id").to_int(), text(column), "true", false, false);
    }

    // Recording is on in the domain; each automatic recording of a leg is
    // named after its direction mark ("recordings/i.wav") and announced.
    void record_in_domain()
    {
        tables::legs.set(main_, "cid", "main@pbx", false, false);
        tables::legs.set(called_, "cid", "called@pbx", false, false);
        tables::domains.set(domain_, "rec_enabled", "true", false, false);
        tables::domains.set(domain_, "rec_message", "true", false, false);
        ctrl_write_setting(setting_record_location, "$r/$i.wav");
    }

    // The automatic recordings running on the call's legs, as "<leg>
    // <account> <direction> <other account>"; every start posted to the
    // server half must carry the announcement.
    std::vector<std::string> recordings() const
    {
        std::vector<std::string> out;
        for (int32_t leg : {main_, called_}) {
            recording_list list;
            reci_list_parse(tables::legs.get(leg, "reci"), list);
            for (const recording_entry& e : list) {
                const std::string file = str(e.file);
                const std::string direction = file.substr(file.rfind('/') + 1, file.size() - file.rfind('/') - 5);
                out.push_back(num(leg) + " " + num(e.account) + " " + direction + " " + num(e.agent));
            }
        }
        const std::vector<bus_message> starts = drain_posted(to_server::set_recording);
        EXPECT_EQ(starts.size(), out.size());
        for (const bus_message& m : starts)
            EXPECT_FALSE(m.get(media_cmd_fields::tag_prompts).empty()) << "the start is announced";
        return out;
    }

    int32_t domain_ = 0, call_ = 0, main_ = 0, called_ = 0;
};

} // namespace

// Events that name no live leg of a call are dropped without a word.
TEST_F(leg_response, events_without_a_live_leg_of_a_call_are_ignored_silently)
{
    struct case_ {
        const char* what;
        std::string port;
        std::string state;
        std::string ref;
    } cases[] = {
        {"unknown reference", "99", "", ""},
        {"empty reference", "", "", ""},
        {"terminated leg", "11", "terminated", ""},
        {"leg without call", "11", "", "0"},
        {"call object gone", "11", "", "777"},
    };
    for (const case_& c : cases) {
        SCOPED_TRACE(c.what);
        test_support::log_capture log(log_category_sip, 9);
        log.also(log_category_app, 9);
        log.also(log_category_general, 9);
        tables::legs.set(called_, "state", text(c.state), false, false);
        tables::legs.set(called_, "ref", text(c.ref.empty() ? num(call_) : c.ref), false, false);
        tables::legs.set(called_, "code", "", false, false);
        for (int code : {100, 180, 200, 486}) {
            handle_leg_response(response(code, c.port));
            EXPECT_TRUE(seen.empty()) << code;
            EXPECT_EQ(get(tables::legs, called_, "code"), "") << code;
        }
        EXPECT_TRUE(log.stored(test_support::log_capture::every_category).empty()) << log.all();
        EXPECT_EQ(get(tables::cobjs, call_, "sc"), "");
    }
}

// A response on the main leg is only logged, except for IVR node calls.
TEST_F(leg_response, responses_on_the_main_leg_are_logged_and_dropped_unless_an_ivr_node_placed_it)
{
    test_support::log_capture log(log_category_sip, 7);
    handle_leg_response(response(200, "10"));
    EXPECT_EQ(log.texts(7), std::vector<std::string>{"Received response for primary call"});
    EXPECT_TRUE(seen.empty());
    EXPECT_EQ(get(tables::legs, main_, "code"), "");
    EXPECT_EQ(get(tables::legs, main_, "connect"), "");

    log.clear();
    tables::cobjs.set(call_, "type", "ivrnode", false, false);
    handle_leg_response(response(200, "10"));
    EXPECT_TRUE(log.stored().empty());
    EXPECT_EQ(get(tables::legs, main_, "code"), "200");
    EXPECT_NE(std::find(seen.begin(), seen.end(), "ivr_node_on_response " + num(call_)), seen.end());
}

// `code` follows the responses until the first final one; `ring` is stamped
// by the first ringing response, which makes the leg "alerting".
TEST_F(leg_response, provisional_responses_update_code_ring_and_state)
{
    struct case_ {
        const char* what;
        std::string code_before;
        std::vector<int> codes;
        std::string code;
        bool rang;
        std::string state;
    } cases[] = {
        {"183 without 180", "", {183}, "183", true, "alerting"},
        {"100 only", "", {100}, "100", false, ""},
        {"100 then 180", "", {100, 180}, "180", true, "alerting"},
        {"180 then 183", "", {180, 183}, "183", true, "alerting"},
        {"a final code stays", "200", {100, 183}, "200", true, "alerting"},
    };
    for (const case_& c : cases) {
        SCOPED_TRACE(c.what);
        make_call("");
        tables::legs.set(called_, "code", text(c.code_before), false, false);
        for (int code : c.codes)
            handle_leg_response(response(code));
        EXPECT_EQ(get(tables::legs, called_, "code"), c.code);
        EXPECT_EQ(get(tables::legs, called_, "state"), c.state);
        EXPECT_EQ(get(tables::legs, called_, "ring").empty(), !c.rang);
    }

    // The second ringing response keeps the first stamp and announces no
    // second state change.
    make_call("");
    const int32_t ext = extension();
    tables::legs.set(called_, "ext", shared_string(ext), false, false);
    handle_leg_response(response(180));
    tables::legs.set(called_, "ring", "1700000000.5", false, false);
    const size_t events_before = std::count_if(seen.begin(), seen.end(), [](auto& l) { return l.rfind("event", 0) == 0; });
    handle_leg_response(response(183));
    EXPECT_EQ(get(tables::legs, called_, "ring"), "1700000000.5");
    EXPECT_EQ(std::count_if(seen.begin(), seen.end(), [](auto& l) { return l.rfind("event", 0) == 0; }),
              events_before);
}

// Ringing of a plain call: the caller's music stops and the caller hears
// ringback with the code that ringing sends to it.
TEST_F(leg_response, ringing_of_a_plain_call_rings_back_to_the_caller)
{
    struct case_ {
        int32_t code;
        const char* reason;
    } cases[] = {{180, "Ringing"}, {183, "Session Progress"}};
    for (const case_& c : cases) {
        SCOPED_TRACE(c.code);
        make_call("");
        view_answers.ringing_code = c.code;
        drain_audio_posts();
        handle_leg_response(response(180));
        EXPECT_EQ(drain_audio_posts(), std::vector<std::string>{"moh 10 source= seek= 0 -512"});
        EXPECT_EQ(seen, (std::vector<std::string>{
                            "post_dialog_state " + num(main_) + " port=10 file=audio_en/ringback.wav flags group= " +
                                num(c.code) + " " + c.reason,
                        }));
    }
}

// The main leg's music stops on ringing and on answers, but not for the
// applications that play their own to the caller, nor without a main port.
// An answer that connects the caller fades it once more as it bridges the
// two legs; a main leg without a port is faded by neither.
TEST_F(leg_response, the_main_legs_music_stops_where_the_caller_hears_the_called_side)
{
    struct case_ {
        const char* type;
        std::string main_port;
        bool on_ringing;
        int on_answer; // fades of the main port's music
    } cases[] = {
        {"", "10", true, 2},       {"extcall", "10", true, 2}, {"acd", "10", false, 0},
        {"caller", "10", false, 1}, {"hoot", "10", false, 1},  {"", "", false, 0},
    };
    const auto stopped = [] {
        const std::vector<std::string> posts = drain_audio_posts();
        return std::count(posts.begin(), posts.end(), "moh 10 source= seek= 0 -512") +
               std::count(posts.begin(), posts.end(), "moh  source= seek= 0 -512");
    };
    for (const case_& c : cases) {
        SCOPED_TRACE(std::string(c.type) + " port " + c.main_port);
        make_call(c.type);
        drain_audio_posts();
        tables::legs.set(main_, "id", text(c.main_port), false, false);
        handle_leg_response(response(180));
        EXPECT_EQ(stopped(), c.on_ringing ? 1 : 0);
        seen.clear();
        handle_leg_response(response(200));
        EXPECT_EQ(stopped(), c.on_answer);
    }
}

// Where the answer came from: transport, Contact host in lower case and port.
TEST_F(leg_response, an_answer_stamps_connect_and_source_and_the_call_status)
{
    struct case_ {
        std::string contact;
        std::string sec;
        std::string source;
    } cases[] = {
        {"<sip:200@Host.Example.COM:5061;transport=tls>", "true", "tls:host.example.com:5061"},
        {"\"Desk\" <sip:200@192.0.2.7>;expires=60", "", "udp:192.0.2.7:"},
        {"<sip:[2001:DB8::1]:5070>", "false", "udp:[2001:db8::1]:5070"},
        {"", "true", "tls::"},
        {"", "", "udp::"},
    };
    for (const case_& c : cases) {
        SCOPED_TRACE(c.contact);
        make_call("");
        tables::legs.set(called_, "sec", text(c.sec), false, false);
        tables::cobjs.set(call_, "sc", "486", false, false);
        handle_leg_response(response(200, "11", "OK", c.contact));
        EXPECT_EQ(get(tables::legs, called_, "source"), c.source);
        EXPECT_EQ(get(tables::cobjs, call_, "sc"), "200");
        const std::string connect = get(tables::legs, called_, "connect");
        EXPECT_FALSE(connect.empty());
        // A repeated answer keeps the first stamp.
        tables::legs.set(called_, "connect", "1700000000.5", false, false);
        handle_leg_response(response(200, "11", "OK", c.contact));
        EXPECT_EQ(get(tables::legs, called_, "connect"), "1700000000.5");
    }
}

// The answer charges the main leg with the answered leg's connect cost (taken
// from the credit, the tick's price added to the cost, the next tick armed)
// and starts the caller's maximum duration; an outbound trunk call may hang
// up after a number of seconds of its own.
TEST_F(leg_response, an_answer_starts_charging_and_the_call_timers)
{
    struct case_ {
        const char* type;
        std::string hang_up_after; // the extcall's slot i5
        std::string max_duration;  // the caller's users.max_call_duration
        std::vector<std::string> timers;
    } cases[] = {
        {"extcall", "30", "3600", {"hang-up@{M}", "max_call_duration"}},
        {"extcall", "", "3600", {"max_call_duration"}},
        {"extcall", "soon", "", {}},
        {"", "30", "3600", {}},
    };
    for (const case_& c : cases) {
        SCOPED_TRACE(std::string(c.type) + " i5=" + c.hang_up_after + " max=" + c.max_duration);
        cancel_all_call_timers();
        make_call(c.type);
        tables::cobjs.set(call_, "i5", text(c.hang_up_after), false, false);
        const int32_t caller = extension({{"max_call_duration", c.max_duration}});
        tables::legs.set(main_, "ext", shared_string(caller), false, false);
        tables::legs.set(called_, "cc", "0.25", false, false);
        const int32_t payer = row(tables::users, {{"domain", num(domain_)}, {"credit", "1"}});
        for (const auto& [column, value] : {std::pair{"cu", num(payer)}, {"cp", "0.10"}, {"cd", "60"}})
            tables::legs.set(main_, column, text(value), false, false);
        handle_leg_response(response(200));
        drain_posted(0);
        std::vector<std::string> expected;
        for (std::string t : c.timers) {
            if (t == "hang-up@{M}")
                t = "hang-up@" + num(main_);
            expected.push_back(t);
        }
        expected.push_back("tocrg@" + num(main_));
        EXPECT_EQ(timers(), expected);
        EXPECT_EQ(get(tables::users, payer, "credit"), "0.75");
        EXPECT_EQ(get(tables::legs, main_, "cc"), "0.1");
    }
    // The timers run for the seconds given.
    cancel_all_call_timers();
    const std::size_t queued_before = ctrl_timer_queue.size();
    make_call("extcall");
    tables::cobjs.set(call_, "i5", "30", false, false);
    handle_leg_response(response(200));
    ASSERT_EQ(ctrl_timer_queue.size(), queued_before + 1);
    if (queued_before == 0) {
        int64_t now = 0;
        uint32_t id = 0;
        const int32_t wait_ms = ctrl_timer_queue.delay(now, id);
        EXPECT_GT(wait_ms, 29000);
        EXPECT_LE(wait_ms, 30000);
    }
}

// Automatic recording at the answer: an auto attendant's internal calls by
// the extensions' own flags and the hotel rule, trunk calls by the caller's
// and the callee's external flags, emergency calls by the caller's.
TEST_F(leg_response, answers_start_the_automatic_recordings)
{
    struct case_ {
        const char* what;
        const char* type;
        std::string caller_euse, answerer_euse, roomrec, priority;
        std::vector<std::string> flags; // "caller column" / "answerer column"
        std::vector<std::string> recordings;
    } cases[] = {
        {"internal, both", "attendant", "", "", "", "", {"caller rec_internal", "answerer rec_extension"},
         {"{M} {caller} o", "{L} {answerer} i"}},
        {"internal, caller only", "attendant", "", "", "", "", {"caller rec_internal"}, {"{M} {caller} o"}},
        {"internal, hotel room", "attendant", "hotel", "", "", "", {"caller rec_internal", "answerer rec_extension"},
         {}},
        {"internal, hotel answers", "attendant", "", "hotel", "", "",
         {"caller rec_internal", "answerer rec_extension"}, {}},
        {"internal, rooms recorded", "attendant", "hotel", "", "true", "",
         {"caller rec_internal", "answerer rec_extension"}, {"{M} {caller} o", "{L} {answerer} i"}},
        {"internal, external flags do not count", "attendant", "", "", "", "",
         {"caller rec_external", "answerer rec_external"}, {}},
        {"trunk, caller", "extcall", "", "", "", "", {"caller rec_external"}, {"{L} {caller} o"}},
        {"trunk, both", "extcall", "", "", "", "", {"caller rec_external", "answerer rec_external"},
         {"{L} {caller} o", "{L} {answerer} i"}},
        // The hotel rule of internal calls does not decide here, but the
        // recording itself records a room only where the domain allows it.
        {"trunk, hotel room with roomrec", "extcall", "hotel", "", "true", "", {"caller rec_external"},
         {"{L} {caller} o"}},
        {"trunk, hotel room without roomrec", "extcall", "hotel", "", "", "", {"caller rec_external"}, {}},
        {"emergency", "extcall", "", "", "", "911", {"caller rec_911", "caller rec_external"}, {"{M} {caller} o"}},
        {"emergency without its flag", "extcall", "", "", "", "911", {"caller rec_external"}, {"{L} {caller} o"}},
        {"no flags", "extcall", "", "", "", "", {}, {}},
    };
    for (const case_& c : cases) {
        SCOPED_TRACE(c.what);
        make_call(c.type);
        const int32_t caller = extension({{"domain", num(domain_)}}, c.caller_euse);
        const int32_t answerer = extension({{"domain", num(domain_)}}, c.answerer_euse);
        tables::legs.set(main_, "ext", shared_string(caller), false, false);
        tables::legs.set(called_, "ext", shared_string(answerer), false, false);
        tables::domains.set(domain_, "roomrec", text(c.roomrec), false, false);
        tables::cobjs.set(call_, "priority", text(c.priority), false, false);
        view_answers.answered = true;
        record_in_domain();
        for (const std::string& f : c.flags) {
            if (f.rfind("caller ", 0) == 0)
                set_flag(caller, f.substr(7));
            else
                set_flag(answerer, f.substr(9));
        }
        drain_posted(0);
        handle_leg_response(response(200));
        const std::vector<std::string> got = recordings();
        std::vector<std::string> expected;
        for (const std::string& r : c.recordings) {
            std::string l = r;
            const auto put = [&](const std::string& mark, int32_t v) {
                for (size_t at = l.find(mark); at != std::string::npos; at = l.find(mark))
                    l.replace(at, mark.size(), num(v));
            };
            put("{M}", main_);
            put("{L}", called_);
            put("{caller}", caller);
            put("{answerer}", answerer);
            // The account is its own second account.
            const std::string account = l.substr(l.find(' ') + 1, l.rfind(' ') - l.find(' ') - 1);
            expected.push_back(l + " " + account);
        }
        EXPECT_EQ(got, expected);
    }
}

// A hunt group's answer records the main leg for the group when its flags
// ask, with the answering account as the other party.
TEST_F(leg_response, a_hunt_groups_answer_records_for_the_group)
{
    make_call("hunt");
    record_in_domain();
    const int32_t group =
        row(tables::users, {{"type", "hunts"}, {"id", num(row(tables::hunts, {}))}, {"domain", num(domain_)}});
    set_flag(group, "rec");
    tables::cobjs.set(call_, "iu", shared_string(group), false, false);
    tables::cobjs.set(call_, "ia", "42", false, false);
    view_answers.answered = true;
    drain_posted(0);
    handle_leg_response(response(200));
    EXPECT_EQ(recordings(), std::vector<std::string>{num(main_) + " " + num(group) + " i 42"});
    EXPECT_NE(std::find(seen.begin(), seen.end(), "dialog_state " + num(group)), seen.end());

    // A member whose answer did not connect the call starts nothing.
    make_call("hunt");
    tables::cobjs.set(call_, "iu", shared_string(group), false, false);
    view_answers.answered = false;
    handle_leg_response(response(200));
    // Nothing is bridged and no recording starts.
    for (const bus_message& m : test_support::drain_server_queue<bus_message>())
        EXPECT_TRUE(m.type != to_server::connect_calls && m.type != to_server::set_recording) << m.type;
    EXPECT_TRUE(recordings().empty());
}

// A failure of a plain call reaches the caller only when no other called leg
// is left; the failed leg ends in every case.
TEST_F(leg_response, a_failed_leg_ends_and_takes_the_call_only_when_it_was_the_last_one)
{
    const auto busy = [](int32_t leg, const std::string& port, const std::string& reason) {
        return "post_dialog_state " + num(leg) + " port=" + port + " file= noflags group= 486 " + reason;
    };
    handle_leg_response(response(486, "11", "User Busy"));
    EXPECT_EQ(seen, (std::vector<std::string>{busy(main_, "10", "User Busy"), busy(called_, "11", "User Busy")}));
    EXPECT_EQ(get(tables::legs, main_, "state"), "terminated");
    EXPECT_EQ(get(tables::cobjs, call_, "sc"), "486");

    // Three registrations ring: one of them is busy.
    make_call("");
    const int32_t second = row(tables::legs, {{"ref", num(call_)}, {"id", "12"}, {"state", "alerting"}});
    const int32_t third = row(tables::legs, {{"ref", num(call_)}, {"id", "13"}, {"state", "alerting"}});
    handle_leg_response(response(486, "12", "User Busy"));
    EXPECT_EQ(seen, (std::vector<std::string>{busy(second, "12", "Busy Here")}));
    EXPECT_EQ(get(tables::legs, second, "state"), "terminated");
    for (int32_t l : {main_, called_, third})
        EXPECT_NE(get(tables::legs, l, "state"), "terminated");
}

// After the application saw the failure the leg is hung up, unless the
// application removed it.
TEST_F(leg_response, the_application_sees_the_failure_before_the_leg_ends)
{
    make_call("attendant");
    handle_leg_response(response(404, "11", "Not Found", "<sip:x@192.0.2.1>"));
    EXPECT_EQ(seen, (std::vector<std::string>{
                        "attendant_on_response " + num(call_) + " 404 event=11/404 contact=<sip:x@192.0.2.1>",
                        "post_dialog_state " + num(called_) + " port=11 file= noflags group= 486 Busy Here"}));
    EXPECT_EQ(get(tables::cobjs, call_, "sc"), "404");

    make_call("attendant");
    call_applications.attendant_on_response = [](int32_t, int32_t, const leg_event& e, const shared_string&) {
        tables::legs.remove(tables::legs.find("id", e.port));
    };
    handle_leg_response(response(404));
    EXPECT_TRUE(seen.empty());
}

} // namespace leg_response_test_cpp

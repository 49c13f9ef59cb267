/*
 * Drives the IVR node through its entry points and compares the call's columns, the posted dialog
 * states, the timers and the log. The tests first call the node directly, from the start of a call
 * over collected keys to the result of a match, and then place outgoing calls through it. The last
 * test goes through the wired function tables instead, which shows that call handling and the web
 * server reach the same functions. The node's settings stay in its account row and the recorded
 * lines stay in seen, so a test with several rounds resets the settings it depends on and calls
 * posted() to drop old lines before it acts.
 */
#include "apps/ivr/ivr_node.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "ivr_fixture.h"
#include "accounts/account_accessors.h"
#include "apps/neighbours.h"
#include "apps/wire.h"
#include "call/application_table.h"
#include "call/call_timers.h"
#include "call/neighbours.h"
#include "core/logging.h"
#include "net/neighbours.h"
#include "support/log_capture.h"
#include "web/neighbours.h"

namespace ivr_node_test_cpp {

using namespace pbx;
using namespace apps_test;
using ivr_test::ivr_node_fixture;

class ivr_node : public ivr_node_fixture {};

// Entering the node: the language, the input emptied, an initial match on
// From (then To) that dials without answering, the CSTA mode that rings,
// and the plain answer that plays the announcement's first entry.
TEST_F(ivr_node, start_answers_rings_or_dials_at_once)
{
    struct case_ {
        const char* what;
        std::map<std::string, std::string> settings;
        // Expected call object columns afterwards.
        std::map<std::string, std::string> columns;
        std::vector<std::string> posted; // "play:<file>" or "stop"
    };
    // A rule is written as !pattern!result! and rules are separated by spaces. In the third case
    // From "555" matches the first rule and gives "41", the hunt group, although the To rule would
    // match "50" as well: From is tried first. In the callback case the group (5) gives "5",
    // {input} puts it into "{input}x", and the language becomes "5x".
    const case_ cases[] = {
        {"answers", {{"language", "de"}},
         {{"lang", "de"}, {"i1", ""}, {"is", "announcement"}, {"if", "$a/ivr_b.wav"}, {"state", "connected"},
          {"st", "dt"}, {"type", "ivrnode"}},
         {"play:audio_en/ivr_a.wav"}},
        {"CSTA mode rings", {{"csta", "true"}},
         {{"lang", "en"}, {"i1", ""}, {"is", ""}, {"state", "alerting"}, {"st", "dr"}}, {}},
        {"From matches: dialled, not answered", {{"match_from", "!^(555)$!41! !x!y!"}, {"match_to", "!50!42!"}},
         {{"type", "hunt"}, {"iu", num(hunt_)}, {"state", ""}, {"st", ""}}, {}},
        {"To matches when From does not", {{"match_from", "!^9!x!"}, {"match_to", "!^5(0)$!41!"}},
         {{"type", "hunt"}, {"iu", num(hunt_)}, {"state", ""}}, {}},
        {"From matches with a callback: answered, then the result runs",
         {{"match_from", "!^(5)55$!\\1!"}, {"soap_uri", "action:lang?value={input}x"}},
         {{"lang", "5x"}, {"type", "ivrnode"}, {"is", "announcement"}, {"state", "connected"}, {"st", "dt"}},
         {"play:audio_en/ivr_a.wav"}},
        {"no rule matches", {{"match_from", "!^9!x!"}, {"match_to", "!^9!x!"}},
         {{"type", "ivrnode"}, {"is", "announcement"}, {"state", "connected"}},
         {"play:audio_en/ivr_a.wav"}},
    };
    for (const case_& c : cases) {
        SCOPED_TRACE(c.what);
        // Each round changes the same node account, so settings of the round before would leak
        // into this one without the reset.
        settings({{"language", ""}, {"csta", ""}, {"match_from", ""}, {"match_to", ""}, {"soap_uri", ""}});
        settings(c.settings);
        // The leftover input "12#" shows that the start empties it, and the preset "en" shows that
        // an empty language setting leaves the call's language alone.
        const int32_t call = node_call({{"i1", "12#"}, {"lang", "en"}});
        // Drops what setting up the call has recorded, so that the comparison below sees the start
        // alone.
        posted();
        {
            // The node object is gone before the columns are read, so anything it writes at its
            // end is covered too.
            pbx::ivr_node node(call);
            node.start();
        }
        for (const auto& [column, value] : c.columns)
            EXPECT_EQ(cobj(call, column.c_str()), value) << column;
        std::vector<std::string> expected;
        // "play:" has five characters, so substr(5) leaves the file name.
        for (const std::string& p : c.posted)
            expected.push_back(p == "stop" ? stop() : play(p.substr(5)));
        EXPECT_EQ(posted(), expected);
    }
}

// With the domain's rec_acd the caller's leg is recorded for the node.
TEST_F(ivr_node, start_records_when_the_domain_records_node_calls)
{
    for (const char* rec_acd : {"", "true"}) {
        SCOPED_TRACE(rec_acd);
        // Recording stays enabled in both rounds; rec_acd alone makes the difference.
        tables::domains.set(d_, "rec_enabled", "true", false, false);
        tables::domains.set(d_, "rec_acd", text(rec_acd), false, false);
        std::vector<int32_t> told;
        // The lambda below captures nothing, so it reaches the vector through a static pointer.
        // The vector is new in each round, and the pointer is set again before the call starts.
        static std::vector<int32_t>* sink;
        sink = &told;
        call_control.send_websocket_to_account = [](int32_t account, const shared_string& frame) {
            // Other frames may go to accounts as well; the "rec-start" ones alone are counted.
            if (str(frame).find("rec-start") != std::string::npos)
                sink->push_back(account);
        };
        const int32_t call = node_call();
        pbx::ivr_node(call).start();
        // An empty rec_acd begins with the terminating zero and expects no frame; "true" expects
        // exactly one, addressed to the node's account.
        EXPECT_EQ(told, std::vector<int32_t>(*rec_acd ? 1 : 0, node_));
    }
}

// Every one-character event joins the input; the first one stops the
// announcement unless mute is "false"; an unmatched key restarts the input
// timer and goes to CSTA monitors; "E" and "T" do neither.
TEST_F(ivr_node, events_collect_input_stop_the_announcement_and_restart_the_timer)
{
    struct case_ {
        const char* mute;
        std::vector<const char*> events;
        const char* input;
        int stops;
        std::vector<std::string> csta;
    };
    // Two or three events give at most one stop, since the first one has already silenced the
    // announcement. In the last row "T" and "A" join the input as "1TA", but CSTA hears the key
    // "1" alone.
    const case_ cases[] = {
        {"", {"1", "2"}, "12", 1, {"1", "2"}},
        {"true", {"E", "*", "#"}, "E*#", 1, {"*", "#"}},
        {"false", {"1", "T", "A"}, "1TA", 0, {"1"}},
    };
    for (const case_& c : cases) {
        SCOPED_TRACE(c.mute);
        // The rule wants an input of exactly "9", which none of the rows produces, so each event
        // goes down the unmatched path.
        settings({{"mute", c.mute}, {"timeout", "10"}, {"match", "!^9$!41!"}});
        const int32_t call = node_call();
        posted();
        csta_keys_.clear();
        for (const char* e : c.events)
            event(call, e);
        EXPECT_EQ(cobj(call, "i1"), c.input);
        // An accepted event leaves "0" in the loop column; the column is empty on a call that has
        // accepted none.
        EXPECT_EQ(cobj(call, "loop"), "0");
        std::vector<std::string> stops(size_t(c.stops), stop());
        EXPECT_EQ(posted(), stops);
        std::vector<std::string> csta;
        for (const std::string& k : c.csta)
            csta.push_back(num(node_) + " " + num(call) + " " + k);
        EXPECT_EQ(csta_keys_, csta);
        EXPECT_NE(input_timer(call), 0);
    }
}

TEST_F(ivr_node, the_timer_restarts_only_for_unmatched_keys_and_timeout_0_fires_at_once)
{
    // The first rule needs the whole input to be "12" and the second "3". With a callback set, a
    // match runs the action, here setting the language to "fr", instead of dialling 41.
    settings({{"timeout", "10"}, {"match", "!^12$!41! !^3$!x!"}, {"soap_uri", "action:lang?value=fr"}});
    const int32_t call = node_call();
    // The timer belongs to the input: a call without a key has none.
    EXPECT_EQ(input_timer(call), 0);
    event(call, "1");
    // The id tells a restarted timer from one left running, because the checks below expect the
    // same id after events that must not restart it.
    const int32_t first = input_timer(call);
    ASSERT_NE(first, 0);
    event(call, "T");
    EXPECT_EQ(input_timer(call), first) << "a timeout event does not restart the timer";
    event(call, "E");
    EXPECT_EQ(input_timer(call), first);
    // "12" does not match any more ("1T E2"); a fresh input does.
    tables::cobjs.set(call, "i1", "1", false, false);
    // The column was put back to "1", so this key makes the input "12" and the first rule matches.
    event(call, "2");
    EXPECT_EQ(cobj(call, "lang"), "fr") << "the rule matched";
    EXPECT_EQ(input_timer(call), first) << "a matching key leaves the running timer alone";

    // timeout "0": the timer is due at once and hands "T" to the node.
    settings({{"timeout", "0"}, {"match", ""}, {"soap_uri", ""}});
    // A second call is used because the first one still has its ten-second timer.
    const int32_t other = node_call();
    event(other, "5");
    ASSERT_NE(input_timer(other), 0);
    // The lines of the key press go first, so the search below looks at what the queue produces.
    seen.clear();
    // Running until the queue is empty spares the test from knowing how many entries lie before
    // the timer.
    while (queued() > 0)
        fire_next();
    // The timeout reaches the node as an ordinary event text, "T", together with the id of the
    // call.
    EXPECT_NE(std::find(seen.begin(), seen.end(), "ivr_node_on_event " + num(other) + " T"), seen.end());
}

TEST_F(ivr_node, a_text_of_another_length_changes_nothing)
{
    // Log lines are compared with their level in front, so the "0" that begins the expected text
    // is the level.
    test_support::log_capture log(log_category_app, 0);
    settings({{"timeout", "10"}});
    // The input starts as "7", so both an appended and an emptied input would show.
    const int32_t call = node_call({{"i1", "7"}});
    posted();
    // The node takes texts of exactly one character; zero and two are the nearest lengths on
    // either side.
    for (const char* bad : {"", "12"}) {
        event(call, bad);
        EXPECT_TRUE(log.has(std::string("0 IVR Node: Received unknown DTMF ") + bad)) << log.all();
    }
    EXPECT_EQ(cobj(call, "i1"), "7");
    // The loop column stays empty here, whereas an accepted event sets it to "0": the refusal
    // comes before the counter is touched.
    EXPECT_EQ(cobj(call, "loop"), "");
    EXPECT_EQ(input_timer(call), 0);
    EXPECT_TRUE(posted().empty());
    EXPECT_TRUE(csta_keys_.empty());
}

// A matched "-" without callback ends the call with 486; another result
// dials it; the input rules see the event letters.
TEST_F(ivr_node, a_match_dials_or_hangs_up)
{
    struct case_ {
        const char* match;
        std::vector<const char*> events;
        const char* type;
        bool busy;
    };
    // Events are joined in order before the rules look: "1" and "#" make "1#", "E" and "1" make
    // "E1". The pattern "T$" has no start anchor, so a timeout matches after other input too. A
    // result that is no local account, as in the last row, turns the call into an external one.
    const case_ cases[] = {
        {"!^1#$!41!", {"1", "#"}, "hunt", false},
        {"!T$!-!", {"T"}, "ivrnode", true},
        {"!^E1$!(212)555-0100!", {"E", "1"}, "extcall", false},
    };
    for (const case_& c : cases) {
        SCOPED_TRACE(c.match);
        // With mute "false" the keys post no stop, which leaves the dialog states to the result of
        // the match.
        settings({{"match", c.match}, {"mute", "false"}});
        const int32_t call = node_call();
        posted();
        for (const char* e : c.events)
            event(call, e);
        EXPECT_EQ(cobj(call, "type"), c.type);
        // posted() empties the record, so its result is kept for the search instead of being asked
        // for twice.
        const std::vector<std::string> out = posted();
        EXPECT_EQ(std::find(out.begin(), out.end(), busy()) != out.end(), c.busy);
    }
}

TEST_F(ivr_node, playing_takes_the_first_entry_and_an_empty_list_stops)
{
    // Spaces before, between and after the entries, and a line end, must not count as entries. The
    // first play takes a.wav and leaves "b.wav", the second leaves nothing.
    const int32_t call = node_call({{"if", " a.wav  b.wav \t\r\n"}});
    posted();
    EXPECT_TRUE(ivr_node_play_next(call));
    EXPECT_EQ(cobj(call, "if"), "b.wav");
    EXPECT_TRUE(ivr_node_play_next(call));
    // With nothing left the return value is false, yet a dialog state without a file is still
    // posted, as the third expected line shows.
    EXPECT_FALSE(ivr_node_play_next(call));
    EXPECT_EQ(posted(), (std::vector<std::string>{play("a.wav"), play("b.wav"), play("")}));
    // Playing a given list replaces the column's content: the first entry is played and the rest,
    // "space5", waits there.
    EXPECT_TRUE(ivr_node_play_announcement(call, text("$a/x.wav space5")));
    EXPECT_EQ(cobj(call, "if"), "space5");
}

TEST_F(ivr_node, the_announcement_file_is_named_by_the_account)
{
    // The number goes into the name as it is, and "wavfile" is the field that has a recording;
    // "display" gets an empty name.
    EXPECT_EQ(str(ivr_node_recording_name(17, text("wavfile"))), "recordings/ivr17.wav");
    EXPECT_EQ(str(ivr_node_recording_name(17, text("display"))), "");
}

// Click to node: the call goes out through the node's dial plan with the
// node's From (or the caller number in global form); a trunk failure moves
// it to the next trunk keeping the leg's party and extension.
TEST_F(ivr_node, click_to_node_places_the_call_and_fails_over_to_the_next_trunk)
{
    test_support::seam_override<network_neighbours> saved_net{net_neighbours};
    // A trunk failure may be reported to the administrator, and here that report goes nowhere.
    net_neighbours.notify_admin = [](int, int, const shared_string&, const shared_string&, const shared_string&) {};
    // Only the first trunk has failover "always". That difference decides both halves of the
    // failure test: its failure leads to another attempt, the second trunk's failure does not.
    const int32_t first = add(tables::trunks, {{"domain", num(d_)}, {"name", "First"},
                                               {"outbound_proxy", "first.example.net"}, {"failover", "always"}});
    const int32_t second =
        add(tables::trunks, {{"domain", num(d_)}, {"name", "Second"}, {"outbound_proxy", "second.example.net"}});
    const int32_t plan = add(tables::dial_plan, {{"name", "Out"}, {"domain", num(d_)}});
    // Both entries match seven digits beginning with 555, so the preference alone orders them: 100
    // is tried first and 200 is left for the failover.
    add(tables::dial_plan_entry, {{"id", num(plan)}, {"preference", "100"}, {"pattern", "555xxxx"}, {"trunk", num(first)}});
    add(tables::dial_plan_entry, {{"id", num(plan)}, {"preference", "200"}, {"pattern", "555xxxx"}, {"trunk", num(second)}});
    // The plan is set on the node's own account, and the call made for the node carries it in its
    // dialplan column.
    tables::users.set(node_, "dial_plan", shared_string(plan), false, false);
    settings({{"display", "Menu"}});
    const int32_t ext = account(d_, "extensions", "40");

    // The ten-digit caller number gets country code 1 in front and appears in the From as +1 and
    // the ten digits. The destination is kept as dialled in the To.
    ASSERT_TRUE(click_to_node(text("c2n@pbx"), node_, text("5550100"), text("2125550199")));
    const int32_t call = tables::cobjs.find(text("id"), text("c2n@pbx"));
    ASSERT_NE(call, 0);
    const std::map<std::string, std::string> columns = {
        {"domain", num(d_)}, {"from", "\"Menu\" <sip:+12125550199@a.example.com>"},
        {"ofrom", "\"Menu\" <sip:+12125550199@a.example.com>"}, {"to", "<sip:5550100@a.example.com>"},
        {"oto", "<sip:5550100@a.example.com>"}, {"dialplan", num(plan)}, {"type", "ivrnode"},
        {"iu", num(node_)}, {"state", "idle"}, {"st", "dr"}, {"is", ""}};
    for (const auto& [column, value] : columns)
        EXPECT_EQ(cobj(call, column.c_str()), value) << column;
    // std::stoi throws on an empty text, so a missing leg is turned into 0 and reported by the
    // assertion below.
    const int32_t out = cobj(call, "leg").empty() ? 0 : std::stoi(cobj(call, "leg"));
    ASSERT_NE(out, 0);
    EXPECT_EQ(get(tables::legs, out, "ref"), num(call));
    EXPECT_EQ(get(tables::legs, out, "trunk"), num(first));

    // These values exist on the failing leg alone, so finding them on the next leg proves that
    // they were carried over.
    tables::legs.set(out, "party", "Sales", false, false);
    tables::legs.set(out, "ext", shared_string(ext), false, false);
    const int32_t legs_before = tables::legs.size();
    // The handler gets the call and the response code, not the leg; the failing leg is the one in
    // the call's leg column.
    ivr_node_call_request(call, 503, 0);
    ASSERT_EQ(tables::legs.size(), legs_before + 1);
    // One leg alone uses the second trunk, so the trunk column finds it.
    const int32_t next = tables::legs.find(text("trunk"), shared_string(second));
    ASSERT_NE(next, 0);
    EXPECT_EQ(get(tables::legs, next, "party"), "Sales");
    EXPECT_EQ(get(tables::legs, next, "ext"), num(ext));
    // The second trunk has no failover: its failure starts nothing more.
    tables::cobjs.set(call, "leg", shared_string(next), false, false);
    // The call's leg column now names the second leg, so this failure is judged by the second
    // trunk's settings.
    ivr_node_call_request(call, 503, 0);
    EXPECT_EQ(tables::legs.size(), legs_before + 1);

    // Without a caller number the From is the node's own; a destination
    // that is an account of the domain is called by its name-addr.
    ASSERT_TRUE(click_to_node(text("c2n-own@pbx"), node_, text("5550101"), shared_string()));
    EXPECT_EQ(cobj(tables::cobjs.find(text("id"), text("c2n-own@pbx")), "from"), str(account_name_addr(node_)));
}

TEST_F(ivr_node, click_to_node_refuses_what_it_cannot_call)
{
    test_support::log_capture log(log_category_app, 7);
    struct case_ {
        const char* destination;
        bool call_made;
        const char* line;
    };
    // The first destination is well formed but leads nowhere, so a call is created and ended
    // again. Line breaks, angle brackets and an empty text are refused before a row is made, since
    // such characters would break the To header they go into.
    const case_ cases[] = {
        {"9999", true, "7 IVR node: Number not found 9999"},
        {"55\r\nX: y", false, ""},
        {"55\n", false, ""},
        {"a>b", false, ""},
        {"<sip:x@y>", false, ""},
        {"", false, ""},
    };
    for (const case_& c : cases) {
        SCOPED_TRACE(c.destination);
        log.clear();
        const int32_t before = tables::cobjs.size();
        // Each round uses the same call id, which works because no refused call leaves a row
        // behind.
        EXPECT_FALSE(click_to_node(text("refused@pbx"), node_, text(c.destination), shared_string()));
        const int32_t call = tables::cobjs.find(text("id"), text("refused@pbx"));
        if (c.call_made) {
            // The new call has no leg: hanging it up ends it at once.
            EXPECT_EQ(call, 0);
            EXPECT_TRUE(log.has(c.line)) << log.all();
        } else {
            // Looking up the id would miss a row stored under another one, so the size of the
            // table is compared.
            EXPECT_EQ(tables::cobjs.size(), before);
        }
    }
}

// The call handling and the web server reach the node through the wired
// entries.
TEST_F(ivr_node, wiring_hands_the_call_events_to_the_node)
{
    test_support::seam_override<web_dispatch_neighbours> saved_web{web_dispatch};
    // This fills the tables of function pointers for call handling and for the web server; the
    // calls below go through those pointers.
    wire_apps();
    // The hunt group that takes the call plays its own prompts; only the
    // node's are looked at here.
    call_applications.hunt_start = [](int32_t, const shared_string&) {};
    // The pattern is anchored at the end only: "3" does not match, and after the next key "37"
    // does.
    settings({{"match", "!7$!41!"}});
    const int32_t call = node_call();
    posted();
    call_applications.ivr_node_start(call);
    EXPECT_EQ(cobj(call, "is"), "announcement");
    // The start has played the first of the two announcement files, so this takes the second and
    // leaves the list empty.
    call_applications.ivr_node_play(call);
    EXPECT_EQ(cobj(call, "if"), "");
    call_applications.ivr_node_play_from(call, text("x.wav y.wav"));
    EXPECT_EQ(cobj(call, "if"), "y.wav");
    call_applications.ivr_node_on_event(call, text("3"));
    EXPECT_EQ(cobj(call, "i1"), "3");
    call_applications.ivr_node_on_event(call, text("7"));
    EXPECT_EQ(cobj(call, "type"), "hunt");
    EXPECT_EQ(str(web_dispatch.ivr_node_recording_name(4, text("wavfile"))), "recordings/ivr4.wav");

    // A call in ringing state, as the CSTA mode leaves it; the response is what gets it answered
    // and the announcement started.
    const int32_t ringing = node_call({{"st", "dr"}});
    call_applications.ivr_node_on_response(ringing);
    EXPECT_EQ(cobj(ringing, "is"), "announcement");
    EXPECT_EQ(cobj(ringing, "state"), "connected");
    // A failure on a leg without a trunk changes nothing.
    call_applications.ivr_node_call_request(ringing, 503, 0);
    // Without a trunk there is nothing to fail over to, so the call keeps the leg it had.
    EXPECT_EQ(cobj(ringing, "leg"), num(caller_));
    // The pointers themselves are compared, which also catches an entry set to a different
    // function with similar effects.
    EXPECT_EQ(call_applications.ivr_node_call_request, &ivr_node_call_request);
    EXPECT_EQ(call_applications.ivr_node_start, &ivr_node_start_call);
    EXPECT_EQ(call_applications.ivr_node_on_event, &ivr_node_event);
    EXPECT_EQ(call_applications.ivr_node_on_response, &ivr_node_response);
    EXPECT_EQ(call_applications.ivr_node_play, &ivr_node_play_next);
    EXPECT_EQ(call_applications.ivr_node_play_from, &ivr_node_play_announcement);

    // The end of the last prompt starts the announcement over and adds "E"
    // to the input, which the rules see.
    settings({{"match", "!^4E$!41!"}, {"mute", "false"}});
    // The prompt list holds one last file and the input already holds "4", so the rule still needs
    // the "E" to match.
    const int32_t played = node_call({{"is", "announcement"}, {"if", "last.wav"}, {"i1", "4"}});
    posted();
    // The scope is filled by hand with what the application gets for an event on the call's main
    // leg.
    call_event_scope scope;
    scope.call = played;
    scope.leg = scope.main_leg = caller_;
    scope.domain = d_;
    scope.type = text("ivrnode");
    scope.port = scope.main_port = text("caller-1");
    // At the first end of file there is still an entry to play, so the announcement is not over
    // and the input stays "4".
    application_for(scope.type).eof_main(scope);
    EXPECT_EQ(posted(), std::vector<std::string>{play("last.wav")});
    EXPECT_EQ(cobj(played, "i1"), "4");
    // The list is empty now: the attempt to play posts no file, the announcement begins again with
    // its first entry, and "E" makes the input "4E", which sends the call to the hunt group.
    application_for(scope.type).eof_main(scope);
    EXPECT_EQ(posted(), (std::vector<std::string>{play(""), play("audio_en/ivr_a.wav")}));
    EXPECT_EQ(cobj(played, "type"), "hunt") << "the rule saw the E";
}

} // namespace ivr_node_test_cpp

/*
 * Feeds hangups, prompt ends and DTMF to the call event handlers by port or Call-ID, and checks
 * the rows, log lines, queue messages and hook calls that result. The hooks note their calls as
 * lines in seen, in the order they happen, so comparing that list also checks the order of the
 * steps. Most tests run a table of cases and start each with make_call, which renews the call, its
 * two legs and seen. The message queue is not emptied there, so a test that counts posts drains it
 * first.
 */
#include "call/call_events.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "bus/catalogue.h"
#include "bus/media_conn_msgs.h"
#include "bus/tlv.h"
#include "accounts/number_forms.h"
#include "core/logging.h"
#include "core/time_ms.h"
#include "core/url_encode.h"
#include "db/neighbours.h"
#include "net/client_loop.h"
#include "support/log_capture.h"
#include "support/run_peer.h"
#include "bus_message.h"
#include "dial_log.h"
#include "view_fakes.h"

namespace call_events_test_cpp {

using namespace pbx;
using namespace call_test;

namespace {

// A call with its caller on the main leg (port 10) and a called leg (port
// 11) in the domain; the call is owned by an account.
class call_events : public call_event_rows {
protected:
    void SetUp() override
    {
        call_event_rows::SetUp();
        domain_ = add_domain("49", "30");
        tables::domains.set(domain_, "name", "example.org", false, false);
        owner_ = row(tables::users, {{"type", "hunts"}, {"domain", num(domain_)}});
        // Comes last because the call row stores the ids of the domain and the owner.
        make_call("");
    }

    // A fresh call: the tables start empty again.
    void make_call(const std::string& type)
    {
        // Only the call and leg tables are emptied. Domains, users and music rows live on through
        // all cases of a test, so their ids stay valid, while call_, main_ and called_ change with
        // each call of this method.
        tables::cobjs.clear();
        tables::legs.clear();
        call_ = row(tables::cobjs, {{"domain", num(domain_)}, {"type", type}, {"iu", num(owner_)}});
        main_ = row(tables::legs, {{"ref", num(call_)}, {"id", "10"}, {"state", "connected"}, {"inbound", "true"}});
        called_ = row(tables::legs, {{"ref", num(call_)}, {"id", "11"}, {"state", "connected"}});
        tables::cobjs.set(call_, "leg", shared_string(main_), false, false);
        seen.clear();
    }

    // Makes two rows and returns the id of the users row, which is what a leg's ext column refers
    // to; that row in turn points to the extensions row.
    int32_t extension()
    {
        const int32_t ext = row(tables::extensions, {});
        return row(tables::users, {{"type", "extensions"}, {"id", num(ext)}});
    }

    // The lines of seen that start with the name.
    static std::vector<std::string> calls_of(const std::string& name)
    {
        // The blank after the name is part of the match, so a hook whose name merely begins with
        // the same letters is not picked up.
        std::vector<std::string> out;
        for (const std::string& l : seen)
            if (l.rfind(name + " ", 0) == 0)
                out.push_back(l);
        return out;
    }

    // Sets the leg's last DTMF that long ago.
    static void last_dtmf_ago(int32_t leg, uint64_t ms, const std::string& sequence)
    {
        // Moves the stamp into the past instead of waiting, so a case with a gap of 2500 ms costs
        // no time.
        tables::legs.set(leg, "stamp", time_ms(time_ms::now().value - ms).to_text(), false, false);
        tables::legs.set(leg, "last", text(sequence), false, false);
    }

    int32_t domain_ = 0, owner_ = 0, call_ = 0, main_ = 0, called_ = 0;
};

// An entry of a DTMF history: the digits, ":", whole seconds, "." and three
// digits of milliseconds.
bool dtmf_entry(const std::string& entry, const std::string& digits, uint64_t& seconds)
{
    // For "5:1700000000.123" the head is "5:", the point is at index 12 and the size is 16, which
    // is the point plus four: the point itself and three digits.
    const std::string head = digits + ":";
    const size_t point = entry.find('.', head.size());
    // The npos test has to precede the size test, because npos + 4 wraps around to 3. A point
    // directly after the head would mean that there are no seconds.
    if (entry.rfind(head, 0) != 0 || point == std::string::npos || point == head.size() ||
        entry.size() != point + 4)
        return false;
    const std::string whole = entry.substr(head.size(), point - head.size());
    const std::string ms = entry.substr(point + 1);
    if (whole.find_first_not_of("0123456789") != std::string::npos ||
        ms.find_first_not_of("0123456789") != std::string::npos)
        return false;
    // Reached with at least one character and nothing but digits, so std::stoull cannot fail on
    // the format. On a false return seconds keeps its old value.
    seconds = std::stoull(whole);
    return true;
}

} // namespace

TEST_F(call_events, unknown_references_are_logged_and_change_nothing)
{
    struct case_ {
        const char* line;
        int category;
        int level;
        void (*run)(const shared_string& port);
    } cases[] = {
        {"Hangup: Call 99 not found", log_category_sip, 8, [](const shared_string& p) { handle_hangup(p, "s"); }},
        {"EOF: Call 99 not found", log_category_sip, 8, [](const shared_string& p) { handle_eof(p); }},
        {"DTMF: Call 99 not found", log_category_app, 1, [](const shared_string& p) { handle_dtmf(p, "5"); }},
    };
    for (const case_& c : cases) {
        SCOPED_TRACE(c.line);
        // Level 9 lies above the levels of all three lines, so each is kept at first. The second
        // run lowers the limit to one below the line's own level, for example 7 for the hangup
        // line written at 8.
        test_support::log_capture log(c.category, 9);
        c.run("99");
        EXPECT_EQ(log.texts(c.level), std::vector<std::string>{c.line});
        log.clear();
        // Below the line's level it is not written.
        global_log.levels[c.category] = c.level - 1;
        c.run("99");
        EXPECT_TRUE(log.stored().empty());
        EXPECT_TRUE(seen.empty());
        // These are the caller's and the called leg from SetUp; an event for port 99 must neither
        // remove nor add a leg.
        EXPECT_EQ(tables::legs.size(), 2);
    }
}

// A listen-only leg detaches from the leg it listened to.
TEST_F(call_events, a_hangup_detaches_a_listen_only_leg_once)
{
    struct case_ {
        const char* tap;
        bool listened_exists;
        int detaches;
    } cases[] = {{"listen", true, 1}, {"whisper", true, 0}, {"listen", false, 0}, {"", true, 0}};
    for (const case_& c : cases) {
        SCOPED_TRACE(std::string(c.tap) + (c.listened_exists ? "" : ", listened leg gone"));
        make_call("");
        // The leg listened to sits in a call of its own, so ending the plain call under test does
        // not reach it, and whatever is posted for port 40 comes from the detaching.
        const int32_t other_call = row(tables::cobjs, {{"domain", num(domain_)}});
        const int32_t listened = row(tables::legs, {{"ref", num(other_call)}, {"id", "40"}});
        // An id 100 past the last leg made belongs to no row, which stands for a listened leg that
        // has already gone.
        tables::legs.set(called_, "listener", shared_string(c.listened_exists ? listened : listened + 100), false,
                         false);
        tables::legs.set(called_, "tap", c.tap, false, false);
        // Throws away what earlier cases and the set-up have posted, so the count below covers
        // this hangup alone.
        test_support::drain_server_queue<bus_message>();
        handle_hangup("11", "stats");
        // Port 40 drops the listener 11 and takes none.
        std::vector<std::string> detached;
        for (const bus_message& m : drain_posted(to_server::set_listener))
            detached.push_back(m.get(tag_reference) + " +" + m.get(tag_conn_add) + " -" + m.get(tag_conn_remove));
        // This constructor repeats the line as often as the case says, and a count of 0 gives an
        // empty vector. In the line port 40 is the one addressed, nothing follows the plus because
        // no listener is added, and 11 is removed.
        EXPECT_EQ(detached, std::vector<std::string>(c.detaches, "40 + -11"));
        EXPECT_FALSE(tables::legs.exists(called_));
    }
}

// Every call listening to the ending leg is hung up, each with its line.
TEST_F(call_events, a_hangup_drops_the_calls_that_listen_to_the_leg)
{
    test_support::log_capture log(log_category_general, 5);
    const int32_t first = row(tables::cobjs, {{"domain", num(domain_)}});
    const int32_t second = row(tables::cobjs, {{"domain", num(domain_)}});
    const int32_t a = row(tables::legs, {{"ref", num(first)}, {"id", "20"}, {"listener", num(called_)}});
    const int32_t b = row(tables::legs, {{"ref", num(second)}, {"id", "21"}, {"listener", num(called_)}});
    // Listens to nothing but shares a call with the listener b. That it ends as well shows that
    // the whole call is hung up and not just the listening leg.
    const int32_t c = row(tables::legs, {{"ref", num(second)}, {"id", "22"}});
    tables::legs.set(called_, "stat", "", false, false);
    handle_hangup("11", "jitter=3");
    EXPECT_EQ(log.texts(5), (std::vector<std::string>{"Call " + num(first) + ": Drop listener",
                                                      "Call " + num(second) + ": Drop listener"}));
    for (int32_t l : {a, b, c})
        EXPECT_EQ(get(tables::legs, l, "state"), "terminated") << l;
    // Builds the line expected for each leg that is told to end. The listening calls come first in
    // the list and main_ comes last, so the listeners are dropped before the leg's own call is
    // ended.
    const auto busy = [](int32_t leg, const char* port) {
        return "post_dialog_state " + num(leg) + " port=" + port + " file= noflags group= 486 Busy Here";
    };
    // The plain call of the leg itself ends the other leg; the leg that hung
    // up gets no dialog end, its port is gone.
    EXPECT_EQ(calls_of("post_dialog_state"),
              (std::vector<std::string>{busy(a, "20"), busy(b, "21"), busy(c, "22"), busy(main_, "10")}));
    EXPECT_FALSE(tables::legs.exists(called_));
    // One record for the leg that hung up. The four other legs have only been told to end, so none
    // is written for them here.
    EXPECT_EQ(calls_of("write_cdr"), std::vector<std::string>{"write_cdr " + num(call_) + " " + num(called_)});
}

// A terminated leg, or one whose call object is gone, has no owner to tell;
// it is removed all the same.
TEST_F(call_events, a_hangup_removes_the_leg_even_without_an_owner_to_tell)
{
    struct case_ {
        const char* what;
        const char* state;
        bool call_exists;
    } cases[] = {{"live", "connected", true}, {"terminated", "terminated", true}, {"call gone", "connected", false}};
    for (const case_& c : cases) {
        SCOPED_TRACE(c.what);
        // A mailbox call reports its hangup through a hook of its own, so a line in seen shows
        // whether the owner was told.
        make_call("mailbox");
        tables::legs.set(called_, "state", c.state, false, false);
        // Done after make_call so that the legs stay behind with a ref to a call that no longer
        // exists.
        if (!c.call_exists)
            tables::cobjs.remove(call_);
        handle_hangup("11", "jitter=3");
        EXPECT_EQ(calls_of("mailbox_on_hangup").size(),
                  size_t(c.call_exists && std::string(c.state) != "terminated" ? 1 : 0));
        // The record is written in all three cases, even when the call's row has gone, so it must
        // not depend on there being an owner to tell.
        EXPECT_EQ(calls_of("write_cdr"), std::vector<std::string>{"write_cdr " + num(call_) + " " + num(called_)});
        EXPECT_FALSE(tables::legs.exists(called_));
    }
}

// A hangup reported twice (a late report of an ended port): the second
// finds no leg; it is logged and nothing of the first hangup happens again.
TEST_F(call_events, the_second_hangup_report_of_an_ended_leg_changes_nothing)
{
    make_call("mailbox");
    handle_hangup("11", "bye report");
    EXPECT_FALSE(tables::legs.exists(called_));
    // Copies of the state after the first report; the second one must leave all of them as they
    // are.
    const std::vector<std::string> after_first = seen;
    const int32_t legs_left = tables::legs.size();
    const std::string main_state = get(tables::legs, main_, "state");
    test_support::log_capture log(log_category_sip, 9);
    handle_hangup("11", "reject report");
    EXPECT_EQ(log.texts(8), std::vector<std::string>{"Hangup: Call 11 not found"});
    EXPECT_EQ(seen, after_first);
    // Equal lists would also result if the first report had done nothing, so these counts confirm
    // that it did its work exactly once.
    EXPECT_EQ(calls_of("mailbox_on_hangup").size(), 1u);
    EXPECT_EQ(calls_of("write_cdr"), std::vector<std::string>{"write_cdr " + num(call_) + " " + num(called_)});
    EXPECT_EQ(tables::legs.size(), legs_left);
    EXPECT_EQ(get(tables::legs, main_, "state"), main_state);
}

// A leg the server half found no port for is hung up by its Call-ID; a
// Call-ID whose leg has a port names nothing.
TEST_F(call_events, a_leg_without_a_port_is_hung_up_by_its_call_id)
{
    make_call("mailbox");
    // This leg has both port 11 and a Call-ID. A hangup by that Call-ID must not end it, since the
    // lookup by Call-ID accepts legs without a port only.
    tables::legs.set(called_, "cid", "ported@pbx", false, false);
    // Has no id column set, so its Call-ID is the one way to name it.
    const int32_t waiting = row(tables::legs, {{"ref", num(call_)}, {"cid", "out-1@pbx"}, {"state", "ringing"}});
    handle_hangup("ported@pbx", "");
    EXPECT_TRUE(tables::legs.exists(called_));
    EXPECT_TRUE(calls_of("mailbox_on_hangup").empty());
    handle_hangup("out-1@pbx", "");
    EXPECT_FALSE(tables::legs.exists(waiting));
    // Exactly one after two reports, which shows that the first report did not reach the owner.
    EXPECT_EQ(calls_of("mailbox_on_hangup").size(), 1u);
    EXPECT_EQ(calls_of("write_cdr"), std::vector<std::string>{"write_cdr " + num(call_) + " " + num(waiting)});
}

// A hunt: a ringing member's end changes nothing; the caller's end or any
// end once a member is connected ends the call.
TEST_F(call_events, hunt_hangups)
{
    struct case_ {
        const char* what;
        bool main_leg;
        const char* state;
        bool call_ends;
    } cases[] = {
        {"member while ringing", false, "stage1", false},
        {"caller while ringing", true, "stage1", true},
        {"member once connected", false, "connected", true},
        {"caller once connected", true, "connected", true},
    };
    for (const case_& c : cases) {
        SCOPED_TRACE(c.what);
        make_call("hunt");
        tables::cobjs.set(call_, "is", c.state, false, false);
        // An observer: the leg that hangs up loses its row, so whether the call ended is read from
        // this third leg, which is either terminated or still alerting.
        const int32_t other = row(tables::legs, {{"ref", num(call_)}, {"id", "12"}, {"state", "alerting"}});
        handle_hangup(c.main_leg ? "10" : "11", "");
        EXPECT_EQ(get(tables::legs, other, "state") == "terminated", c.call_ends);
    }
}

// A call placed for an agent group hands its end to the group as owner.
TEST_F(call_events, a_placed_call_of_an_agent_group_returns_to_the_group)
{
    make_call("caller");
    tables::cobjs.set(call_, "is", "acd", false, false);
    // This value becomes the new owner, as the expected line shows with 77, and the hangup is then
    // reported to the group instead of to the old owner.
    tables::cobjs.set(call_, "i1", "77", false, false);
    handle_hangup("11", "");
    EXPECT_EQ(owner_line(call_), "set_call_owner " + num(call_) + " 77 type=acd leg=");
    // The busy lamps of the old and the new owner show the handover before
    // the group takes the end.
    ASSERT_GE(seen.size(), 3u);
    // Compares the first three lines only; the size check above keeps the range inside the vector.
    EXPECT_EQ(std::vector<std::string>(seen.begin(), seen.begin() + 3),
              (std::vector<std::string>{"dialog_state " + num(owner_), "dialog_state 77",
                                        "acd_on_hangup " + num(call_) + " " + num(called_) + " " + num(main_)}));
}

// The other leg of an agent group that rings an agent's cell phone: its
// prompt ended, so the agent did not take the call.
TEST_F(call_events, an_agent_cell_phone_that_only_played_its_prompt_fails)
{
    make_call("acd");
    tables::cobjs.set(call_, "is", "ringing", false, false);
    tables::legs.set(called_, "cell_leg", "alerting", false, false);
    handle_eof("11");
    // The whole list is compared, so the order counts: the group learns of the failure before the
    // leg is ended with 487. The event text joins the port and the code, 11/487.
    EXPECT_EQ(seen, (std::vector<std::string>{
                        "acd_on_leg_failed " + num(call_) + " 487 event=11/487 contact=",
                        "post_dialog_state " + num(called_) + " port=11 file= noflags group= 487 Request Terminated",
                        "csta_stop_event " + num(call_)}));
}

TEST_F(call_events, dtmf_history_and_sequences)
{
    test_support::log_capture log(log_category_app, 9);
    // Whole seconds are taken before and after the two digits, because the clock may pass into the
    // next second in between; an exact comparison would fail now and then.
    const uint64_t before = time_ms::now().value / 1000;
    handle_dtmf("11", "5");
    handle_dtmf("11", "#");
    const uint64_t after = time_ms::now().value / 1000;
    const std::string history = get(tables::legs, called_, "dtmfhist");
    const size_t blank = history.find(' ');
    // Must stop the test if there is no blank: npos + 1 wraps to 0, and the second entry would
    // then be the whole history.
    ASSERT_NE(blank, std::string::npos) << history;
    for (const auto& [entry, digits] : {std::pair{history.substr(0, blank), std::string("5")},
                                        std::pair{history.substr(blank + 1), std::string("#")}}) {
        SCOPED_TRACE(entry);
        uint64_t seconds = 0;
        ASSERT_TRUE(dtmf_entry(entry, digits, seconds));
        EXPECT_GE(seconds, before);
        EXPECT_LE(seconds, after);
    }
    // Both digits arrived within the gap, so they form one sequence; unlike the history, it holds
    // the digits without their times.
    EXPECT_EQ(get(tables::legs, called_, "last"), "5#");
    EXPECT_TRUE(log.has("6 Received DTMF #, call type ")) << log.all();
    EXPECT_TRUE(log.has("9 DTMF sequence 5#")) << log.all();

    // 2000 ms after the previous DTMF a new sequence starts.
    struct case_ {
        uint64_t ago_ms;
        const char* last;
    } cases[] = {{1900, "5#7"}, {2100, "7"}};
    // With 1900 ms the 7 is appended to "5#", and with 2100 ms it starts anew. The cases keep 100
    // ms away from the limit because the real clock runs on between setting the stamp and handling
    // the digit.
    for (const case_& c : cases) {
        SCOPED_TRACE(c.ago_ms);
        last_dtmf_ago(called_, c.ago_ms, "5#");
        handle_dtmf("11", "7");
        EXPECT_EQ(get(tables::legs, called_, "last"), c.last);
    }
}

TEST_F(call_events, the_dtmf_gap_is_2000_ms)
{
    // The part after the point is a number of milliseconds and not a decimal fraction:
    // "1700000000.5" means 1700000000005, five milliseconds past the second. Read as half a
    // second, the gap at stamp + 2000 would come to 1505 ms and the third case would fail.
    tables::legs.set(called_, "stamp", "1700000000.5", false, false);
    const uint64_t stamp = 1700000000005;
    struct case_ {
        uint64_t now;
        bool elapsed;
    } cases[] = {{stamp, false}, {stamp + 1999, false}, {stamp + 2000, true}, {stamp + 60000, true}};
    // The clock value is passed in, so the limit can be tested exactly: 1999 ms is still within
    // the gap and 2000 ms is not.
    for (const case_& c : cases)
        EXPECT_EQ(dtmf_gap_elapsed(called_, c.now), c.elapsed) << c.now - stamp;
    tables::legs.set(called_, "stamp", "", false, false);
    // A leg without a stamp counts as past the gap, so its first digit starts a sequence.
    EXPECT_TRUE(dtmf_gap_elapsed(called_, stamp));
}

// "##" on a cell phone's leg parks the peer when the leg's extension has
// one, and continues the leg in a call of its own.
TEST_F(call_events, two_hashes_on_a_cell_phone_park_its_peer)
{
    // The first case meets all conditions, and each of the others takes away exactly one, so a
    // failure names the condition that is no longer checked.
    struct case_ {
        const char* what;
        const char* cell_leg;
        bool extension_leg;
        bool live_peer;
        uint64_t gap_ms;
        bool parks;
    } cases[] = {
        {"parks", "true", true, true, 500, true},
        {"not a cell phone", "", true, true, 500, false},
        {"no extension", "true", false, true, 500, false},
        {"no live peer", "true", true, false, 500, false},
        {"too slow", "true", true, true, 2500, false},
    };
    for (const case_& c : cases) {
        SCOPED_TRACE(c.what);
        make_call("extcall");
        const int32_t ext = c.extension_leg ? extension() : 0;
        tables::legs.set(called_, "ext", shared_string(ext), false, false);
        tables::legs.set(called_, "cell_leg", c.cell_leg, false, false);
        if (!c.live_peer)
            tables::legs.set(main_, "state", "terminated", false, false);
        // Plays the part of the first #, so the single digit below completes "##". After 2500 ms
        // that digit starts a sequence of its own and nothing is parked.
        last_dtmf_ago(called_, c.gap_ms, "#");
        handle_dtmf("11", "#");
        if (c.parks) {
            // The list is complete: a digit that parks the peer does not reach the csta_stop_event
            // step that ends the handling in the other cases.
            EXPECT_EQ(seen, (std::vector<std::string>{
                                "park_call_in_orbit " + num(call_) + " " + num(main_) + " " + num(called_) + " " +
                                    num(ext) + " 1",
                                "star_code_from_call " + num(domain_) + " " + num(call_) + " " + num(called_)}));
        } else {
            EXPECT_TRUE(calls_of("park_call_in_orbit").empty());
            EXPECT_EQ(seen.back(), "csta_stop_event " + num(call_));
        }
    }
}

// The domain's sequences turn ad-hoc recording on and off; a sequence of one
// character never matches, since only a second DTMF makes a sequence. The
// extension on the leg records into a new message of its mailbox; the server
// half is told to start ("<port> on") or stop ("<port> off") recording.
TEST_F(call_events, the_domains_sequences_switch_recording)
{
    // Static because the replacement below captures nothing and must still return this id. It is
    // assigned separately so that a repeated run in the same process gets its new row.
    static int32_t message = 0;
    message = row(tables::messages, {{"filename", "messages/41/1.wav"}});
    test_support::seam_override record_into(call_control.message_create,
                                            [](int32_t, int32_t, const shared_string&, const shared_string&) {
                                                return message;
                                            });
    const int32_t ext = extension();
    test_support::log_capture log(log_category_app, 6);
    // The third case has the same sequence for start and stop and expects a start, so the start is
    // compared first. In the fifth case two 5s make "55", which equals neither "5" nor "6", and in
    // the last one empty settings match nothing.
    struct case_ {
        const char* start;
        const char* end;
        std::vector<const char*> digits;
        std::vector<std::string> recording;
        std::vector<std::string> lines;
    } cases[] = {
        {"*1", "*2", {"*", "1"}, {"11 on"}, {"DTMF call record start"}},
        {"*1", "*2", {"*", "2"}, {"11 off"}, {"DTMF call record stop"}},
        {"*1", "*1", {"*", "1"}, {"11 on"}, {"DTMF call record start"}},
        {"5", "6", {"5"}, {}, {}},
        {"5", "6", {"5", "5"}, {}, {}},
        {"", "", {"5", "5"}, {}, {}},
    };
    for (const case_& c : cases) {
        SCOPED_TRACE(std::string(c.start) + " " + c.end);
        make_call("");
        tables::legs.set(called_, "ext", shared_string(ext), false, false);
        tables::domains.set(domain_, "record_start", c.start, false, false);
        tables::domains.set(domain_, "record_end", c.end, false, false);
        // Type 0 is of no interest here; the call is made for its side effect of emptying the
        // whole queue.
        drain_posted(0);
        log.clear();
        for (const char* d : c.digits)
            handle_dtmf("11", d);
        std::vector<std::string> recording;
        // Start and stop share one message type and differ in the file field, which is empty for a
        // stop.
        for (const bus_message& m : drain_posted(to_server::set_recording))
            recording.push_back(m.get(tag_reference) + (m.get(media_cmd_fields::tag_file).empty() ? " off" : " on"));
        EXPECT_EQ(recording, c.recording);
        std::vector<std::string> lines;
        // The line for each received digit is also written at level 6, so it has to be filtered
        // out before the recording lines are compared.
        for (const std::string& l : log.lines())
            if (l.find("Received DTMF") == std::string::npos)
                lines.push_back(l);
        std::vector<std::string> expected;
        for (const std::string& l : c.lines)
            expected.push_back("6 " + l);
        EXPECT_EQ(lines, expected);
    }
}

// The music on hold's "text" key sends the caller's number a chat message.
TEST_F(call_events, a_music_key_sends_a_chat_message)
{
    // The text contains quotes and ends with a backslash, both of which must be escaped in the
    // JSON body; an unescaped backslash at the end would swallow the closing quote.
    const int32_t moh = row(tables::mohs, {{"act1", "text"}, {"key1", "Back in \"5\" minutes\\"}});
    tables::legs.set(main_, "moh", shared_string(moh), false, false);
    tables::cobjs.set(call_, "from", "\"Ann\" <sip:03055501@example.org>", false, false);
    const uint64_t before = time_ms::now().value / 1000;
    handle_dtmf("10", "1");
    const uint64_t after = time_ms::now().value / 1000;
    ASSERT_EQ(seen.size(), 2u);
    const std::string prefix = "send_chat_message " + num(domain_) + " " + num(owner_) + " " +
                               str(to_global_number(domain_, 0, "03055501")) + " application/json ";
    ASSERT_EQ(seen[0].rfind(prefix, 0), 0u) << seen[0];
    const std::string body = seen[0].substr(prefix.size());
    const std::string start = R"({"type":"text","text":"Back in \"5\" minutes\\","date":)";
    ASSERT_EQ(body.rfind(start, 0), 0u) << body;
    // Ensures that the date has at least four characters between the start and the closing brace,
    // so taking its last three below stays in range.
    ASSERT_GT(body.size(), start.size() + 4);
    const std::string date = body.substr(start.size(), body.size() - start.size() - 1);
    ASSERT_EQ(body.back(), '}');
    ASSERT_EQ(date.find_first_not_of("0123456789"), std::string::npos) << date;
    // The date is in milliseconds but made from whole seconds, hence the three zeros; divided by
    // 1000 it must lie between the two clock readings.
    ASSERT_EQ(date.substr(date.size() - 3), "000");
    EXPECT_GE(std::stoull(date) / 1000, before);
    EXPECT_LE(std::stoull(date) / 1000, after);
    EXPECT_EQ(seen[1], "csta_stop_event " + num(call_));
}

// Any other action dials its number for the caller, from the main leg only;
// an action without its argument (or an argument without its action) leaves
// the DTMF to the owner.
TEST_F(call_events, a_music_key_dials_from_the_main_leg_only)
{
    // Drops the first digit and puts +49 in front, so 0301234 becomes +49301234. That form in the
    // expected lines proves that the number was normalised before it was dialled.
    db_neighbours.normalize_phone_number = [](int32_t, const shared_string& n) {
        return text("+49" + str(n).substr(1));
    };
    const int32_t plan = row(tables::dial_plan, {});
    tables::users.set(owner_, "dial_plan", shared_string(plan), false, false);
    const int32_t alias = row(tables::user_alias, {{"name", "sales"}, {"user", num(owner_)}});
    tables::users.set(owner_, "alias", shared_string(alias), false, false);
    struct case_ {
        const char* what;
        const char* type;
        const char* port;
        const char* key;
        const char* action;
        const char* argument;
        std::vector<std::string> lines;
        const char* tr;
    } cases[] = {
        {"main leg", "", "10", "#", "dial", "0301234", {"dial_number {O} {P} {C} +49301234", "csta_stop_event {C}"},
         "user"},
        {"agent group", "acd", "10", "#", "dial", "0301234",
         {"acd_change_caller_id {C}", "dial_number {O} {P} {C} +49301234", "csta_stop_event {C}"}, "user"},
        {"other leg", "acd", "11", "#", "dial", "0301234", {"csta_stop_event {C}"}, ""},
        {"star key", "mailbox", "10", "*", "transfer", "0305",
         {"dial_number {O} {P} {C} +49305", "csta_stop_event {C}"}, "user"},
        {"no argument", "mailbox", "10", "#", "dial", "", {"mailbox_on_dtmf {C} #", "csta_stop_event {C}"}, ""},
        {"no action", "mailbox", "10", "#", "", "0301234", {"mailbox_on_dtmf {C} #", "csta_stop_event {C}"}, ""},
        {"other key", "mailbox", "10", "2", "dial", "0301234", {"mailbox_on_dtmf {C} 2", "csta_stop_event {C}"}, ""},
        {"not one key", "mailbox", "10", "##", "dial", "0301234", {"mailbox_on_dtmf {C} ##", "csta_stop_event {C}"},
         ""},
    };
    // Dials are collected in a list of their own and not in seen. The order between a dial and the
    // other steps is therefore not checked, although each case lists them together.
    const dial_log dials;
    for (const case_& c : cases) {
        SCOPED_TRACE(c.what);
        make_call(c.type);
        dials.clear();
        // The * key reads the pair acts and keys, the # key the pair actp and keyp. For 2 and ##
        // the row still holds the # pair, so nothing is configured for what was pressed and the
        // digit goes to the owner.
        const std::string suffix = std::string(c.key) == "*" ? "s" : "p";
        const int32_t moh = row(tables::mohs, {{("act" + suffix).c_str(), c.action}, {("key" + suffix).c_str(), c.argument}});
        tables::legs.set(main_, "moh", shared_string(moh), false, false);
        // The called leg gets the same music, so in the case of the other leg it is the leg's role
        // that prevents the dial and not a missing action.
        tables::legs.set(called_, "moh", shared_string(moh), false, false);
        handle_dtmf(c.port, c.key);
        std::vector<std::string> expected;
        std::vector<std::string> dialled;
        // Taken by value because the marks are replaced in place. The inner loop ends because the
        // number put in for a mark contains no brace.
        for (std::string l : c.lines) {
            for (const auto& [mark, value] :
                 {std::pair<std::string, int32_t>{"{C}", call_}, {"{O}", owner_}, {"{P}", plan}})
                for (size_t at = l.find(mark); at != std::string::npos; at = l.find(mark))
                    l.replace(at, mark.size(), num(value));
            (l.rfind("dial_number ", 0) == 0 ? dialled : expected).push_back(l);
        }
        // What the dial itself tells the legs (the other leg's end, the
        // answer to a number without a route) is the dial's own business.
        std::vector<std::string> steps;
        for (const std::string& l : seen)
            if (l.rfind("post_dialog_state ", 0) != 0 && l.rfind("dialog_state ", 0) != 0)
                steps.push_back(l);
        EXPECT_EQ(steps, expected);
        EXPECT_EQ(dials.lines(), dialled);
        // Set to "user" in exactly the cases that dial and empty in the rest, so a digit that is
        // handed on must not mark the call as transferred.
        EXPECT_EQ(get(tables::cobjs, call_, "tr"), c.tr);
    }
}

// DTMF may cut the announcement once: the owner hears the DTMF first.
TEST_F(call_events, the_first_dtmf_on_the_main_leg_cuts_the_announcement)
{
    make_call("mailbox");
    tables::cobjs.set(call_, "dtmf", "true", false, false);
    drain_audio_posts();
    // A digit on the called leg must neither stop the announcement nor use up the flag, which is
    // still "true" afterwards.
    handle_dtmf("11", "1");
    EXPECT_TRUE(drain_audio_posts().empty());
    EXPECT_EQ(get(tables::cobjs, call_, "dtmf"), "true");
    seen.clear();
    handle_dtmf("10", "1");
    // The first DTMF stops what the main leg's port plays.
    EXPECT_EQ(drain_audio_posts(), std::vector<std::string>{"play 10 prompts= caching=false"});
    // The first digit emptied the flag, so this one posts no further stop, yet it reaches the
    // mailbox like the one before.
    handle_dtmf("10", "2");
    EXPECT_TRUE(drain_audio_posts().empty());
    EXPECT_EQ(seen, (std::vector<std::string>{"mailbox_on_dtmf " + num(call_) + " 1",
                                              "csta_stop_event " + num(call_), "mailbox_on_dtmf " + num(call_) + " 2",
                                              "csta_stop_event " + num(call_)}));
    EXPECT_EQ(get(tables::cobjs, call_, "dtmf"), "");
}

// A parked call takes one digit; anything longer is only logged.
TEST_F(call_events, an_orbit_keeps_one_digit)
{
    test_support::log_capture log(log_category_app, 0);
    make_call("orbit");
    // Starts with a different digit, so the 1 expected below proves that a new digit replaces the
    // stored one.
    tables::cobjs.set(call_, "i1", "7", false, false);
    handle_dtmf("10", "1");
    EXPECT_EQ(get(tables::cobjs, call_, "i1"), "1");
    // Two characters are not a digit: the stored 1 stays, and the text turns up in a line at level
    // 0.
    handle_dtmf("10", "12");
    EXPECT_EQ(get(tables::cobjs, call_, "i1"), "1");
    EXPECT_EQ(log.texts(0), std::vector<std::string>{"Received unknown DTMF 12"});
}

// The "http" key: the URL template filled with the call's URL-encoded
// values reaches a real HTTP server as a GET, whose query string python
// decodes back to the values.
TEST_F(call_events, python_http_server_receives_the_music_key_request)
{
    net_test::reset_clients();
    // With exec the shell is replaced by python, so the process started here is the server itself
    // and not a shell waiting for it.
    peer::process server("exec python3 " PBX_SOURCE_DIR "/tests/call/moh_http_peer.py");
    // The peer's output up to the line that ends with "\n" + last.
    const auto output_until = [&](const std::string& last) {
        std::string out;
        net_test::run_until([&] {
            out = server.output();
            return out.find(last + "\n") != std::string::npos;
        });
        return out;
    };
    // An empty last line makes the wait end at the first line break, that is, after the line that
    // announces the port.
    const std::string first = output_until("");
    ASSERT_EQ(first.rfind("port ", 0), 0u) << first;
    // The 5 skips "port " and the rest of the line is the number. It must be known before the URL
    // template can be built, since the server reports its port only once it runs.
    const std::string port = first.substr(5, first.find('\n') - 5);

    // Stands in for the real substitution and replaces each {name} with its value; the 2 added to
    // the length covers the braces. The values arrive already encoded, as the log check at the end
    // shows.
    call_neighbours.substitute_variables = [](const shared_string& t, const variable_list& variables) {
        std::string out = str(t);
        for (const auto& [name, value] : variables)
            for (size_t at = out.find("{" + str(name) + "}"); at != std::string::npos;
                 at = out.find("{" + str(name) + "}"))
                out.replace(at, name.length() + 2, str(value));
        return text(out);
    };
    const std::string url = "http://127.0.0.1:" + port +
                            "/moh/{account}?cnam={cnam}&from={from}&to={to}&remote={remote}&local={local}"
                            "&inbound={inbound}&domain={domain}";
    const int32_t moh = row(tables::mohs, {{"act0", "http"}, {"key0", url}});
    tables::legs.set(called_, "moh", shared_string(moh), false, false);
    // The digit comes from the called leg, which is not inbound, so the remote side is the call's
    // To and the local side its From.
    tables::legs.set(called_, "inbound", "false", false, false);
    const int32_t alias = row(tables::user_alias, {{"name", "sales"}, {"user", num(owner_)}});
    tables::users.set(owner_, "alias", shared_string(alias), false, false);
    // Contains characters with a meaning in a query string. A bare & would split the value into
    // two parameters and a bare % would start an escape, so the server sees this text intact only
    // if it was encoded.
    tables::cobjs.set(call_, "from", "\"Smith & Sons, 100% =Ltd\" <sip:03055501@example.org>", false, false);
    tables::cobjs.set(call_, "to", "<sip:sales&support@example.org>", false, false);
    const std::string from = str(to_global_number(domain_, 0, "03055501"));
    const std::string to = str(to_global_number(domain_, 0, "sales&support"));

    test_support::log_capture log(log_category_webclient, 8);
    handle_dtmf("11", "0");
    EXPECT_EQ(seen, std::vector<std::string>{"csta_stop_event " + num(call_)});

    // Waits for the server's closing line, as the answer comes after handle_dtmf has returned.
    const std::string output = output_until("done");
    std::vector<std::string> lines;
    // Starts after the port line and cuts out one line per turn; a rest without a line break is
    // dropped.
    for (size_t at = output.find('\n') + 1, end; (end = output.find('\n', at)) != std::string::npos; at = end + 1)
        lines.push_back(output.substr(at, end - at));
    EXPECT_EQ(lines, (std::vector<std::string>{
                         "path /moh/sales",
                         "query cnam=\"Smith & Sons, 100% =Ltd\"",
                         "query from=\"" + from + "\"",
                         "query to=\"" + to + "\"",
                         "query remote=\"" + to + "\"",
                         "query local=\"" + from + "\"",
                         "query inbound=\"false\"",
                         "query domain=\"example.org\"",
                         "done",
                     }));
    net_test::reset_clients();

    // The converted URL is logged with every variable.
    bool found = false;
    // The shared message list is read under its lock. Inside the loop only EXPECT is used, because
    // a failing ASSERT would return from the test and leave the lock held.
    log_lock.lock("call_events_test", 1);
    for (const log_message& m : global_log.messages)
        if (view_of(m.text).rfind("Converted MoH URL " + url + " to http://127.0.0.1:" + port + "/moh/sales?cnam=",
                                  0) == 0) {
            found = true;
            // One line per variable, in the order in which they are passed. A blank becomes +, and
            // the other special characters become escapes with lower-case hex digits, such as %2c
            // for the comma and %3d for the equals sign.
            EXPECT_EQ(std::string(view_of(m.extra)),
                      "cnam: Smith+%26+Sons%2c+100%25+%3dLtd\nfrom: " + str(url_encode(text(from))) +
                          "\nto: " + str(url_encode(text(to))) + "\nremote: " + str(url_encode(text(to))) +
                          "\nlocal: " + str(url_encode(text(from))) +
                          "\ninbound: false\naccount: sales\ndomain: example.org\n");
        }
    log_lock.unlock("call_events_test", 2);
    // The comparison above runs only when a matching line exists, so without this check a missing
    // line would go unnoticed.
    EXPECT_TRUE(found) << log.all();
}

} // namespace call_events_test_cpp

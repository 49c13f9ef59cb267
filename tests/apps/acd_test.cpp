/*
 * Exercises the agent-group queue code against in-memory tables: state moves of a queued call,
 * hold music, group membership, agent availability, selection, login and logout, and the wiring
 * that lets other modules reach them. A test builds accounts, registrations, calls and legs
 * through the fixture, runs one queue function, then reads the result back from the tables, the
 * captured log or the drained media messages. The tables, log and message queue are shared state,
 * so tests clear or drain them just before the step they measure. A `pbx::acd` object is usually
 * confined to a block, because its `state` reaches the call row when the block ends.
 */
#include "apps/acd/acd.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "accounts/account_accessors.h"
#include "accounts/account_settings.h"
#include "accounts/neighbours.h"
#include "app_fixture.h"
#include "apps/acd/acd_stats.h"
#include "apps/common/call_app.h"
#include "apps/wire.h"
#include "bus/catalogue.h"
#include "bus/media_cmds.h"
#include "call/neighbours.h"
#include "core/logging.h"
#include "core/time_ms.h"
#include "db/indexed_table.h"
#include "db/settings_store.h"
#include "db/neighbours.h"
#include "presence/dialog_neighbours.h"
#include "presence/feature_neighbours.h"
#include "web/neighbours.h"
#include "presence/feature_states.h"

namespace acd_test_cpp {

using namespace apps_test;
using pbx::resultset;
using pbx::shared_string;
using pbx::time_ms;

// Number of the setting that makes a login event also write a CDR record. The login record test
// turns it on, and TearDown turns it off again.
constexpr int login_cdr_record_setting = 278;

// Fixture for the queue tests: one domain, a stub for service flags, and helpers that create
// agents, groups and queued calls. The helpers return account or call ids. A group's settings row
// is a different number and comes from `row_of`.
class acd_test : public app_fixture {
protected:
    void SetUp() override
    {
        app_fixture::SetUp();
        d_ = domain("acd.example.com", {{"country_code", "1"}, {"area_code", "212"}});
        // The lambda captures nothing and can read `flag_on_` only because that member is static.
        // A test picks the one flag that counts as on by storing its account id there.
        pbx::accounts_neighbours.service_flag_state = [](int32_t a) {
            return shared_string(a == flag_on_ ? "true" : "false");
        };
        // Feature states are global, so they are cleared before and after a test. A key left on by
        // one test would otherwise satisfy or spoil a check in the next.
        pbx::clear_feature_states();
    }
    void TearDown() override
    {
        // Puts the setting back even when a test stopped early, so that later logins do not add
        // CDR rows.
        pbx::ctrl_write_setting(login_cdr_record_setting, shared_string("false"));
        pbx::clear_feature_states();
        app_fixture::TearDown();
    }

    // An extension with a live registration unless the settings say
    // "unregistered".
    int32_t agent(const std::string& name, std::map<std::string, std::string> settings = {})
    {
        // `erase` returns how many keys it removed, so 0 means the marker was absent. It also
        // keeps "unregistered" from being handed on as a real setting. The map is a copy, so the
        // caller's map is untouched.
        const bool registered = settings.erase("unregistered") == 0;
        const int32_t a = account(d_, "extensions", name, settings);
        if (registered)
            register_phone(a);
        return a;
    }
    static void register_phone(int32_t extension)
    {
        // The `tuser` column ties the registration to the extension's account id. The address is
        // just a local placeholder contact.
        add(pbx::tables::registrations, {{"tuser", num(extension)}, {"contact", "sip:p@127.0.0.1:5060"}});
    }
    int32_t group(const std::string& name, const std::map<std::string, std::string>& settings = {})
    {
        return account(d_, "acds", name, settings);
    }
    static int32_t row_of(int32_t group) { return pbx::acd_settings_row(group); }
    static void set_group(int32_t group, const std::string& column, const std::string& value)
    {
        // Writes the column straight into the group's row, without going through the account
        // settings code that `set_ext` uses.
        pbx::tables::acds.set(row_of(group), text(column), text(value), false, false);
    }
    static std::string ext(int32_t account, const char* column)
    {
        return str(pbx::get_account_setting(account, shared_string(column)));
    }
    static void set_ext(int32_t account, const char* column, const std::string& value)
    {
        // Goes through the account settings code, which can do more than store a value: with the
        // real functions wired, writing "dnd" records login events and "agent_login" logs the
        // agent in or out.
        pbx::set_account_setting(account, shared_string(column), text(value));
    }
    // A queued call of the group that entered at the time.
    int32_t queued_call(int32_t group, const char* state = "waiting", time_ms entry = time_ms::now())
    {
        // `iu` ties the call to its group, `is` holds the queue state and `i7` the entry time as
        // text. Waiting times and the "wait" condition are measured from `i7`, so passing an
        // earlier `entry` makes a call that has already waited.
        const int32_t call = call_object(d_, {{"type", "acd"},
                                              {"iu", num(group)},
                                              {"is", state},
                                              {"i7", str(entry.to_text())},
                                              {"from", "\"Caller\" <sip:2125550100@acd.example.com>"}});
        // The caller's leg carries no `ext`. Tests add agent legs separately with `ext` set, and
        // that column is what marks an agent as having a call.
        leg(call, "caller-" + num(call));
        return call;
    }
    // The primary names of the accounts of the set, in id order.
    static std::vector<std::string> names(const resultset& set)
    {
        std::vector<std::string> out;
        // The iterator yields a value that is not positive at the end of the set, so the loop
        // tests the value instead of comparing with `end()`.
        for (resultset::iterator it = set.begin(); *it > 0; it.next())
            out.push_back(str(pbx::account_name(*it)));
        return out;
    }
    static std::string ids(std::initializer_list<int32_t> accounts)
    {
        // Joins the ids with single spaces and no trailing one, which is the form the `loggedout`
        // setting holds after a rewrite.
        std::string out;
        for (const int32_t a : accounts)
            out += (out.empty() ? "" : " ") + num(a);
        return out;
    }
    // The music messages since the last drain: "moh <source> <gain> <step>".
    static std::vector<std::string> music()
    {
        using namespace pbx::media_cmd_fields;
        std::vector<std::string> out;
        // Draining empties the whole queue, and messages of other types are dropped here. A second
        // call therefore reports only what was sent after the first. An empty source is shown as
        // "off".
        for (const auto& m : drain())
            if (m.type == pbx::to_server::set_mohfile)
                out.push_back("moh " + (m.get(tag_moh_source).empty() ? std::string("off") : m.get(tag_moh_source)) +
                              " " + m.get(tag_target_gain) + " " + m.get(tag_gain_step));
        return out;
    }

    // The domain that SetUp creates anew for the test. Helpers put accounts and calls in it unless
    // a test names another domain.
    int32_t d_ = 0;
    // Account id of the service flag that the stub reports as "true"; other accounts report
    // "false".
    static inline int32_t flag_on_ = 0;
};

// ---- the call object ----

// Entry times order by their millisecond values, not by their texts.
TEST(acd_entry_time, orders_by_milliseconds)
{
    // The digits after the dot are a count of milliseconds, not a decimal fraction: "12.5" is 12 s
    // and 5 ms, 12005, and "12.40" is 12040. Compared as text, "12.40" would come before "12.5",
    // the wrong way round.
    const time_ms a = time_ms::parse(shared_string("12.5"));
    const time_ms b = time_ms::parse(shared_string("12.40"));
    const time_ms c = time_ms::parse(shared_string("13.0"));
    EXPECT_EQ(a.value, 12005u);
    EXPECT_EQ(b.value, 12040u);
    EXPECT_LT(a, b);
    EXPECT_LT(b, c);
}

// A state change logs the move, writes `is` at once and moves the call
// object's tracking state; the same state does nothing at all.
TEST_F(acd_test, set_state_logs_writes_and_tracks_each_move)
{
    // Level 9 is needed because the state move is logged at that level; a lower limit would hide
    // the line checked below.
    test_support::log_capture log(pbx::log_category_app, 9);
    const int32_t g = group("sales");
    struct case_ {
        const char* from;
        const char* to;
        const char* tracking; // `st` afterwards
        bool music_off;
    };
    // The tracking value depends on the state entered: "dr" for ringing, "dt" for obc and
    // connected, "dw" for the other targets here. The two "dt" moves are also the ones that switch
    // the music off.
    const case_ cases[] = {
        {"init", "waiting", "dw", false},  {"waiting", "next", "dw", false}, {"next", "ringing", "dr", false},
        {"init", "cbreq", "dw", false},    {"obs", "obc", "dt", true},       {"ringing", "connected", "dt", true},
        {"connected", "suv1", "dw", false},
    };
    // An agent who let each call ring for a minute.
    const int32_t rung = agent("209");
    for (const case_& c : cases) {
        SCOPED_TRACE(std::string(c.from) + " -> " + c.to);
        const int32_t call = queued_call(g, c.from);
        // The agent leg has been ringing for 60000 ms. It is present in every case, so an empty
        // `missed` after the other moves shows that they do not count it.
        leg(call, "agent-" + num(call),
            {{"ext", num(rung)}, {"ring", str(time_ms(time_ms::now().value - 60000).to_text())}});
        // Discards whatever the setup sent, so that `music()` below sees the messages of this one
        // move.
        drain();
        log.clear();
        {
            // The object gets its own block so that anything written at its destruction is already
            // in the tables when they are read.
            pbx::acd q(call, 0);
            q.set_state(shared_string(c.to));
            EXPECT_EQ(str(q.state), c.to);
        }
        EXPECT_EQ(str(pbx::tables::cobjs.get(call, "is")), c.to);
        EXPECT_EQ(str(pbx::tables::cobjs.get(call, "st")), c.tracking);
        EXPECT_TRUE(log.has("9 Call " + num(call) + ": [ACD sales] Go from state " + c.from + " to state " + c.to))
            << log.all();
        // Switching off is one message with no source, gain 0 and step -512. The other moves must
        // send no music message at all.
        EXPECT_EQ(music(), c.music_off ? std::vector<std::string>{"moh off 0 -512"} : std::vector<std::string>{});
        const bool connected = std::string(c.to) == "connected";
        EXPECT_EQ(str(pbx::tables::cobjs.get(call, "sc")), connected ? "200" : "");
        // Only the move to connected (from ringing) counts who missed it.
        EXPECT_EQ(str(pbx::tables::cobjs.get(call, "missed")), connected ? num(rung) : "");
    }
    // Entries in `lastwait` are separated by spaces. A text without a space holds at most one
    // entry, although seven calls of this group changed state.
    EXPECT_EQ(str(pbx::tables::acds.get(row_of(g), "lastwait")).find(' '), std::string::npos)
        << "only the move to connected stores a waiting time";

    // The same state: no line, no write, no message.
    const int32_t call = queued_call(g, "waiting");
    // Creating the call may itself send messages, so they are drained before the no-op is
    // measured.
    drain();
    log.clear();
    {
        pbx::acd q(call, 0);
        q.set_state(shared_string("waiting"));
    }
    EXPECT_TRUE(log.lines().empty()) << log.all();
    // `queued_call` never sets `st`, so an empty value proves that tracking was not written.
    EXPECT_EQ(str(pbx::tables::cobjs.get(call, "st")), "");
    EXPECT_TRUE(drain().empty());
}

// The move to connected appends "<seconds waited>:<time>"; the fifth entry
// pushes the oldest out.
TEST_F(acd_test, connected_stores_the_waiting_time_keeping_four)
{
    // The stored list already has four entries, and the double space after the first checks that
    // irregular spacing does not upset the split.
    const int32_t g = group("sales", {{"lastwait", "1:100.0  2:200.0 3:300.0 4:400.0"}});
    // 12500 ms is stored as 12, since the wait is cut to whole seconds. The half second also
    // leaves room for a slow test run before the value would become 13.
    const time_ms entered(time_ms::now().value - 12500);
    const int32_t call = queued_call(g, "ringing", entered);
    {
        pbx::acd q(call, 0);
        q.set_state(shared_string("connected"));
    }
    const std::string lastwait = str(pbx::tables::acds.get(row_of(g), "lastwait"));
    // `rfind` with position 0 can match only at the start, so this is a prefix test. "1:100.0" is
    // gone, the other three keep their order, and the new entry comes last.
    EXPECT_EQ(lastwait.rfind("2:200.0 3:300.0 4:400.0 12:", 0), 0u) << lastwait;
    // Only the text after the last colon is the new entry's time. It must not lie before the
    // moment the wait reached 12.5 s.
    const time_ms stored = time_ms::parse(text(lastwait.substr(lastwait.rfind(':') + 1)));
    EXPECT_GE(stored.value, entered.value + 12500);

    // The average of the entries of the last two hours, in whole minutes.
    pbx::tables::acds.set(row_of(g), "lastwait", "90:1000.0 150:5000.0 30:9000.0", false, false);
    // Now is 9000 s, so the two-hour window starts at 1800 s. The entry at 1000 s falls out,
    // leaving waits of 150 and 30 s, and the average of 1.5 minutes rounds up.
    EXPECT_EQ(pbx::acd_last_wait(g, time_ms(9000000)), 2); // (150 + 30) / 2 = 90 s: 2 min
    pbx::tables::acds.set(row_of(g), "lastwait", "30:1000.0", false, false);
    EXPECT_EQ(pbx::acd_last_wait(g, time_ms(1000000)), 1); // 30 s rounds up
    pbx::tables::acds.set(row_of(g), "lastwait", "29:1000.0", false, false);
    // 29 s is under half a minute and rounds down to 0, so a result of 0 does not mean that nobody
    // waited.
    EXPECT_EQ(pbx::acd_last_wait(g, time_ms(1000000)), 0);

    // Now the entry is 19000 s old, beyond the 7200 s window. With nothing to average the answer
    // is 0.
    EXPECT_EQ(pbx::acd_last_wait(g, time_ms(20000000)), 0);
}

// The four music settings and their gains; a music source of another
// domain falls back to the domain's.
TEST_F(acd_test, music_gains_follow_the_volume_and_muting)
{
    // Full volume is a gain of 65536 and the percentage scales it, with the fraction cut off: 80 %
    // gives 52428.8, stored as 52428.
    EXPECT_EQ(pbx::acd_music_queue_gain(80), 80 * 65536 / 100);
    EXPECT_EQ(pbx::acd_music_queue_gain(33), 21626); // 21626.88 truncated
    // An empty muting setting behaves like 12.5 %: 52428.8 / 8 = 6553.6. A set value is a
    // percentage of the queue gain, so 20 gives 52428.8 * 0.2 = 10485.76. The product is cut once
    // at the end.
    EXPECT_EQ(pbx::acd_music_under_gain(80, shared_string()), 6553); // 6553.6
    EXPECT_EQ(pbx::acd_music_under_gain(80, shared_string("20")), 10485); // 10485.76
    EXPECT_EQ(pbx::acd_music_under_gain(100, shared_string("50")), 32768);

    // The `file` name comes back with "audio_moh/" in front of it, and `volume` feeds the gain
    // calculation above.
    const int32_t moh = add(pbx::tables::mohs, {{"type", "file"}, {"file", "jazz.wav"}, {"volume", "80"}});
    const int32_t g = group("sales", {{"moh", num(moh)}, {"muting", "20"}});
    const int32_t call = queued_call(g);
    drain();
    {
        pbx::acd q(call, 0);
        q.set_music(pbx::acd_music::queue);
        q.set_music(pbx::acd_music::under_entry);
        q.set_music(pbx::acd_music::under_announcement);
        q.set_music(pbx::acd_music::off);
    }
    // Queue music plays at the full 52428 with step 4. The two quieter modes share the muted gain
    // 10485 and differ in the step alone, -128 for the entry and -4 for an announcement.
    EXPECT_EQ(music(), (std::vector<std::string>{"moh audio_moh/jazz.wav 52428 4", "moh audio_moh/jazz.wav 10485 -128",
                                                 "moh audio_moh/jazz.wav 10485 -4", "moh off 0 -512"}));

    // Another domain's source is not the group's to use.
    const int32_t other = domain("other.example.com");
    // Moving the source to another domain changes nothing in the group, whose `moh` still names
    // the row. The lookup must compare the domains itself.
    pbx::tables::mohs.set(moh, "domain", text(num(other)), false, false);
    shared_string source;
    shared_string seek;
    int32_t volume = 100;
    int32_t row = -1;
    // The source, seek, volume and row are results passed by reference. `row` starts at -1, so the
    // later match with `moh` can come only from the second lookup.
    pbx::acd_hold_music_of_call(call, d_, source, seek, volume, row);
    EXPECT_NE(row, moh);
    EXPECT_NE(str(source), "audio_moh/jazz.wav");
    // Back in the call's own domain the same row is accepted again, which shows that the domain
    // alone caused the fallback.
    pbx::tables::mohs.set(moh, "domain", text(num(d_)), false, false);
    pbx::acd_hold_music_of_call(call, d_, source, seek, volume, row);
    EXPECT_EQ(row, moh);
    EXPECT_EQ(volume, 80);
}

// Handing the call on dials the normalised destination with the reason,
// after the caller-ID rule; the row is the new owner's afterwards.
TEST_F(acd_test, redirect_hands_the_call_on_and_ivr_connect_marks_it)
{
    // `change_callerid` with the display text is what puts "Sales Line" into the `from` column on
    // a redirect, and `contyp` "ivr" is what lets `is_ivr_connect` mark the call as connected.
    const int32_t g = group("sales", {{"contyp", "ivr"},
                                      {"change_callerid", "true"},
                                      {"display", "Sales Line"},
                                      {"from_header", "display"}});
    const int32_t call = queued_call(g, "waiting");
    const auto from = [&] { return str(pbx::tables::cobjs.get(call, "from")); };
    {
        pbx::acd q(call, 0);
        // An empty destination hands nothing on: the object keeps the call, and the caller-ID rule
        // does not run either, as the unchanged `from` shows below.
        q.redirect_to(shared_string(), shared_string("rr"));
        EXPECT_EQ(q.cobj, call);
        q.is_ivr_connect();
        // Assigning the member stores nothing yet. The value reaches the `is` column when the
        // object is destroyed at the end of the block.
        q.state = "written";
    }
    EXPECT_EQ(str(pbx::tables::cobjs.get(call, "is")), "written");
    EXPECT_EQ(str(pbx::tables::cobjs.get(call, "state")), "connected");
    EXPECT_EQ(from().find("Sales Line"), std::string::npos) << from();

    {
        pbx::acd q(call, 0);
        q.redirect_to(shared_string("2125550199"), shared_string("rr"));
        // A `cobj` of 0 marks that this object no longer owns the row. The destructor then skips
        // its write, which the next assignment makes visible.
        EXPECT_EQ(q.cobj, 0);
        q.state = "not written";
    }
    EXPECT_EQ(str(pbx::tables::cobjs.get(call, "tr")), "rr");
    EXPECT_NE(from().find("Sales Line"), std::string::npos) << from();
    // The new owner may already have ended the call. While the row exists, its `is` must not carry
    // the old owner's last value.
    if (pbx::tables::cobjs.exists(call)) {
        EXPECT_NE(str(pbx::tables::cobjs.get(call, "is")), "not written");
    }
}

// The distinct extensions on the legs other than the caller's.
TEST_F(acd_test, agent_leg_count_counts_distinct_extensions)
{
    const int32_t g = group("sales");
    const int32_t a = agent("201");
    const int32_t b = agent("202");
    const int32_t call = queued_call(g, "ringing");
    // Two legs of the same extension count once. The trunk leg and the caller's leg have no `ext`
    // and add nothing, so four extra legs give a count of 2.
    leg(call, "agent-a1", {{"ext", num(a)}});
    leg(call, "agent-a2", {{"ext", num(a)}});
    leg(call, "agent-b", {{"ext", num(b)}});
    leg(call, "trunk", {});
    pbx::acd q(call, 0);
    EXPECT_EQ(q.agent_leg_count(), 2);
}

// ---- membership ----

TEST_F(acd_test, agent_lists_expand_names_stars_and_patterns)
{
    agent("201");
    agent("202");
    agent("203");
    agent("301");
    // A group of another account type in the same domain. Its name is found, but it is not an
    // extension and so never ends up in an agent list.
    account(d_, "hunts", "hunt1");
    // The result is a set: "201 2*" names 201 twice but returns it once. A "*" anywhere in the
    // list takes in every extension of the domain, and unknown names such as "999" are passed
    // over.
    const struct {
        const char* list;
        std::vector<std::string> agents;
    } cases[] = {
        {"201 202", {"201", "202"}},
        {"201  202", {"201", "202"}},
        {"201 * 202", {"201", "202", "203", "301"}},
        {"20?", {"201", "202", "203"}},
        {"201 2*", {"201", "202", "203"}},
        {"301 hunt1", {"301"}}, // hunt1 adds nothing; 301 matches as a pattern too
        {"hunt1", {}},
        {"hunt1 3??", {"301"}},
        {"", {}},
        {"999", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.list);
        EXPECT_EQ(names(pbx::acd_parse_agents(d_, text(c.list))), c.agents);
    }
}

// A pool counts for membership when its condition word is set, whether or
// not the condition holds.
TEST_F(acd_test, membership_counts_pools_with_a_condition_word)
{
    const int32_t a = agent("201");
    const int32_t b = agent("202");
    const int32_t c = agent("203");
    // pool1 has a condition word that cannot hold yet, a wait of 999999999 s. pool2 has no word at
    // all. Membership therefore takes 202 and leaves out 203.
    const int32_t g = group("sales", {{"all_agents", "201"},
                                      {"pool1", "202"},
                                      {"cond1", "wait"},
                                      {"parm1", "999999999"},
                                      {"pool2", "203"}});
    EXPECT_EQ(names(pbx::acd_all_agents(d_, g)), (std::vector<std::string>{"201", "202"}));
    EXPECT_TRUE(pbx::acd_is_agent(a, g));
    EXPECT_TRUE(pbx::acd_is_agent(b, g));
    EXPECT_FALSE(pbx::acd_is_agent(c, g));
    EXPECT_FALSE(pbx::acd_is_agent(a, a)); // not a group
}

// Checks each condition word at a fixed time passed in as an argument, so the results at the
// limits do not depend on the clock.
TEST_F(acd_test, pool_conditions)
{
    const int32_t g = group("sales");
    // Storing the id makes the stub report "night" as on; "day" stays off.
    flag_on_ = account(d_, "srvflags", "night");
    account(d_, "srvflags", "day");
    const int32_t other = domain("other.example.com");
    account(other, "srvflags", "elsewhere");
    const time_ms now(1700000000000);
    // The call entered 30.5 s before `now`. The half second separates a comparison in whole
    // seconds from one in milliseconds.
    const int32_t call = queued_call(g, "waiting", time_ms(now.value - 30500));
    auto holds = [&](int32_t c, const char* word, const char* parameter, time_ms at) {
        return pbx::acd_pool_condition_at(d_, g, c, shared_string(word), shared_string(parameter), at);
    };
    // The wait is cut to whole seconds and must exceed the parameter: 30.5 s counts as 30, which
    // is not above 30, while half a second later 31 is.
    EXPECT_FALSE(holds(call, "wait", "30", now));
    EXPECT_TRUE(holds(call, "wait", "30", time_ms(now.value + 500)));
    EXPECT_FALSE(holds(call, "ringing", "30", now));
    // The parameter is read as a leading number, so the blank and the trailing "x" are ignored and
    // 29 remains. 30 s is above it.
    EXPECT_TRUE(holds(call, "ringing", " 29x", now));
    EXPECT_TRUE(holds(0, "wait", "30", now)); // no call: the whole time since 1970
    EXPECT_TRUE(holds(call, "flag", "night", now));
    EXPECT_FALSE(holds(call, "flag", "day", now));
    EXPECT_FALSE(holds(call, "flag", "elsewhere", now));
    EXPECT_FALSE(holds(call, "flag", "sales", now)); // not a service flag
    // A condition word that is not recognised does not hold, even with a parameter of 0.
    EXPECT_FALSE(holds(call, "other", "0", now));

    // "calls": more queued calls than the parameter (this one is queued).
    queued_call(g, "next");
    queued_call(g, "init");
    queued_call(g, "ringing"); // not queued
    // Waiting, next and init count as queued and ringing does not, so there are 3 calls here. The
    // number must be above the parameter; a fourth queued call tips it.
    EXPECT_FALSE(holds(call, "calls", "3", now));
    queued_call(g, "waiting");
    EXPECT_TRUE(holds(call, "calls", "3", now));
}

TEST_F(acd_test, managers_and_logged_in_state)
{
    const int32_t m = agent("900");
    // The first field is a label and the group ids follow after colons, so "12" alone is a label
    // and manages nothing. The word "true" covers any group, even 0, but only in lower case.
    const struct {
        const char* value;
        int32_t group;
        bool manages;
    } cases[] = {
        {"lbl:12:15", 12, true}, {"lbl:12:15", 15, true}, {"lbl:12:15", 13, false}, {"12", 12, false},
        {"TRUE", 12, false},     {"true", 12, true},      {"true", 0, true},        {"false", 12, false},
        {"", 12, false},         {"lbl:12", 0, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.value) + " " + num(c.group));
        set_ext(m, "acd_manager", c.value);
        EXPECT_EQ(pbx::acd_is_manager(m, c.group), c.manages);
    }

    const int32_t a = agent("201");
    const int32_t g12 = group("g12", {{"all_agents", "201"}});
    const int32_t g15 = group("g15", {{"all_agents", "201"}});
    const int32_t g17 = group("g17", {{"all_agents", "2*"}});
    // `loggedout` holds account ids. The names g12, g15 and g17 are only labels and are not the
    // numbers stored there.
    set_ext(a, "loggedout", ids({g12, g15}));
    EXPECT_FALSE(pbx::acd_agent_logged_in(a, g12));
    EXPECT_FALSE(pbx::acd_agent_logged_in(a, g15));
    EXPECT_TRUE(pbx::acd_agent_logged_in(a, g17));
    EXPECT_TRUE(pbx::acd_agent_logged_in(a, m)); // not a group: any group
    EXPECT_TRUE(pbx::acd_agent_logged_in_any(a));
    // The agent is a member of three groups, but the list leaves out those named in `loggedout`.
    EXPECT_EQ(names(pbx::acd_agent_acds(a)), std::vector<std::string>{"g17"});
    set_ext(a, "loggedout", ids({g12, g15, g17}));
    EXPECT_FALSE(pbx::acd_agent_logged_in_any(a));
    EXPECT_FALSE(pbx::acd_agent_logged_in(a, m));
    EXPECT_TRUE(pbx::acd_agent_acds(a).empty());
    EXPECT_FALSE(pbx::acd_agent_logged_in(m, g12)); // not a member
}

// The domain's logged-in agents in one pass are those that are logged in
// one by one.
TEST_F(acd_test, logged_in_agents_of_a_domain_are_each_agents_own_state)
{
    const int32_t a = agent("201");
    const int32_t b = agent("202");
    const int32_t c = agent("203");
    const int32_t d = agent("204");
    agent("305");
    const int32_t everyone = group("all", {{"all_agents", "*"}});
    // pool2 has no condition word, so 203 and 204 are not members of this group. With `everyone`
    // in their `loggedout`, 203 has no group left, whereas 204 is still in `everyone`.
    const int32_t sales = group("sales", {{"all_agents", "201"}, {"pool1", "202"}, {"cond1", "wait"},
                                          {"pool2", "203 204"}});
    group("empty");
    const int32_t other = domain("other.example.com");
    account(other, "acds", "theirs", {{"all_agents", "*"}});
    const int32_t stranger = account(other, "extensions", "201");
    set_ext(a, "loggedout", ids({everyone}));
    set_ext(b, "loggedout", ids({everyone, sales}));
    set_ext(c, "loggedout", ids({everyone}));
    set_ext(d, "loggedout", ids({sales}));
    std::vector<std::string> one_by_one;
    // The "*" group contains every extension of the domain, so walking it visits each possible
    // agent. 201 stays through sales, 202 is out of both its groups, and 305 has never logged out.
    for (const int32_t e : pbx::acd_all_agents(d_, everyone))
        if (pbx::acd_agent_logged_in_any(e))
            one_by_one.push_back(str(pbx::account_name(e)));
    EXPECT_EQ(names(pbx::acd_logged_in_agents(d_)), one_by_one);
    EXPECT_EQ(one_by_one, (std::vector<std::string>{"201", "204", "305"}));
    EXPECT_EQ(names(pbx::acd_logged_in_agents(other)), std::vector<std::string>{"201"});
    // Both domains have an extension 201, so the name alone proves nothing. The id shows that the
    // agent comes from the domain asked about.
    EXPECT_EQ(*pbx::acd_logged_in_agents(other).begin(), stranger);
}

// ---- availability ----

// The rules in order, each with its line; the counter reading of the last
// call decides the wrap-up, rounded to whole seconds.
TEST_F(acd_test, availability_rules_and_their_lines)
{
    test_support::log_capture log(pbx::log_category_app, 8);
    const int32_t g = group("sales", {{"all_agents", "201"}});
    // A second call of the same group that can hold an agent's leg while another call is being
    // offered.
    const int32_t other_call = queued_call(g);
    // One reading is used for the stored values and for the check, so the time the test itself
    // takes cannot shift the wrap-up limits.
    const int64_t now = pbx::ticks_now();
    const int64_t f = pbx::counter_frequency;
    // Builds an `avail` value as the agent's last call would leave it: a counter reading in hex. A
    // negative argument gives a reading ahead of `now`, as remains when the counter has started
    // again from a lower value.
    auto ago = [&](double seconds) { return str(pbx::hex_of_8_bytes(uint64_t(now - int64_t(seconds * double(f))))); };
    struct case_ {
        const char* what;
        std::map<std::string, std::string> agent_settings;
        std::map<std::string, std::string> group_settings;
        bool leg_in_other_call;
        bool leg_in_this_call;
        const char* line; // empty: available
    };
    // With a wrap-up of 5 s, 4.4 s rounds to 4 and is still inside, while 4.6 s rounds to 5 and is
    // over. A reading ahead of `now` or one that cannot be decoded means no wrap-up.
    const case_ cases[] = {
        {"free", {}, {}, false, false, ""},
        {"dnd", {{"dnd", "true"}}, {}, false, false, "Extension %s is on DND"},
        {"wrap-up 4.4 s", {{"avail", ago(4.4)}}, {}, false, false, "Extension %s is in wrap-up time"},
        {"wrap-up 4.6 s", {{"avail", ago(4.6)}}, {}, false, false, ""},
        {"counter from before a restart", {{"avail", ago(-3600)}}, {}, false, false, ""},
        {"undecodable", {{"avail", "zz"}}, {}, false, false, ""},
        {"resident", {{"euse", "resident"}}, {}, false, false, "Extension %s is residential"},
        {"another call", {}, {}, true, false, "Extension %s has another call"},
        {"call waiting off", {{"cw", "false"}}, {{"multicall", "true"}}, true, false,
         "Extension %s has call waiting disabled"},
        {"multicall", {}, {{"multicall", "true"}}, true, false, ""},
        {"already in the call", {}, {{"multicall", "true"}}, false, true, "Extension %s is already in the call"},
        {"lines", {{"lines", "1"}}, {{"multicall", "true"}}, true, false, "Extension %s cannot have more calls"},
        {"no contact", {{"unregistered", ""}}, {}, false, false,
         "Extension %s has no registrations and has no registrations and does not include cell phone"},
        {"cell phone", {{"unregistered", ""}, {"cell_acd", "unreg"}}, {}, false, false, ""},
        {"cell phone, ncf", {{"unregistered", ""}, {"cell_acd", "true"}}, {{"ncf", "true"}}, false, false,
         "Extension %s has no registrations and will not get calls on cell phone in this ACD"},
        {"cell phone disabled", {{"unregistered", ""}, {"cell_acd", "true"}, {"disable_cell", "true"}}, {}, false,
         false, "Extension %s cell phone is not enabled"},
    };
    int n = 0;
    for (const case_& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case gets its own extension. The legs put into `other_call` stay there, and would
        // make a reused agent busy in the later cases.
        const std::string name = num(500 + n++);
        const int32_t a = agent(name, c.agent_settings);
        for (const auto& [column, value] : c.group_settings)
            set_group(g, column, value);
        const int32_t call = queued_call(g);
        if (c.leg_in_other_call)
            leg(other_call, "agent-" + name, {{"ext", num(a)}});
        if (c.leg_in_this_call)
            leg(call, "agent-" + name, {{"ext", num(a)}});
        log.clear();
        const bool available = pbx::acd_agent_available_at(call, row_of(g), text(name), a, 5, now);
        // The first character of an empty text is its terminator, 0, so this reads as: available
        // exactly when no line is expected.
        EXPECT_EQ(available, *c.line == 0);
        std::vector<std::string> expected;
        if (*c.line) {
            std::string line = c.line;
            line.replace(line.find("%s"), 2, name);
            expected.push_back("8 " + line);
        }
        // The whole log is compared, so a refusal must write its one line and no other rule may
        // add a second. An available agent must log nothing.
        EXPECT_EQ(log.lines(), expected);
        // The group is shared by the cases, so the columns are emptied again. A leftover
        // "multicall" would hide the "another call" refusal.
        for (const auto& [column, value] : c.group_settings)
            set_group(g, column, "");
    }
    // Without a call the "already in the call" test is skipped.
    const int32_t a = agent("600");
    set_group(g, "multicall", "true");
    // The leg makes the agent busy, which "multicall" permits. Only naming that very call brings
    // the refusal, since the agent is already in it.
    leg(other_call, "agent-600", {{"ext", num(a)}});
    EXPECT_TRUE(pbx::acd_agent_available_at(0, row_of(g), text("600"), a, 5, now));
    EXPECT_FALSE(pbx::acd_agent_available_at(other_call, row_of(g), text("600"), a, 5, now));
}

// A group with a priority leaves a shared agent to a group of a higher
// priority (a smaller number) that has callers waiting for it.
TEST_F(acd_test, priority_rule_prefers_the_higher_priority_group)
{
    test_support::log_capture log(pbx::log_category_app, 8);
    const int32_t a = agent("201");
    const int32_t ga = group("a", {{"all_agents", "201"}, {"prio", "2"}});
    const int32_t gb = group("b", {{"all_agents", "201"}, {"prio", "1"}});
    const int32_t call = queued_call(ga);
    // Asks afresh on each use, so the same question can be repeated after every change to the
    // groups, the agent or the calls.
    auto available = [&] { return pbx::acd_agent_available(call, row_of(ga), text("201"), a, 5); };
    EXPECT_TRUE(available()) << "b has no queued call";
    const int32_t waiting = queued_call(gb, "waiting");
    log.clear();
    EXPECT_FALSE(available());
    EXPECT_EQ(log.lines(), std::vector<std::string>{
                               "8 Free agent 201 is not selected because a higher priority ACD has calls waiting for it"});
    EXPECT_TRUE(pbx::acd_agent_available(waiting, row_of(gb), text("201"), a, 5)) << "b itself takes it";
    // The agents of a call apply the same rule.
    EXPECT_TRUE(pbx::acd_available_agents(call, ga, d_).empty());
    EXPECT_EQ(names(pbx::acd_available_agents(waiting, gb, d_)), std::vector<std::string>{"201"});
    // A group counts as competing only while the agent is logged in to it; otherwise its callers
    // could not get this agent anyway.
    set_ext(a, "loggedout", num(gb));
    EXPECT_TRUE(available()) << "not logged in to b";
    EXPECT_EQ(names(pbx::acd_available_agents(call, ga, d_)), std::vector<std::string>{"201"});
    set_ext(a, "loggedout", "");
    // A priority of 0 is treated as none, although as a number it would be smaller than 2 and so
    // rank higher.
    set_group(gb, "prio", "0");
    EXPECT_TRUE(available());
    set_group(gb, "prio", "1");
    // Without a priority of its own the group does not take part in the rule, even though the
    // other group has priority 1 and a waiting caller.
    set_group(ga, "prio", "");
    EXPECT_TRUE(available());
    set_group(ga, "prio", "1");
    EXPECT_TRUE(available()) << "the same priority is not higher";
}

// The agents offered a call: primary agents and the pools whose condition
// holds, each taken once, "*" and patterns expanded, non-extension
// accounts logged.
TEST_F(acd_test, available_agents_of_a_call)
{
    test_support::log_capture log(pbx::log_category_app, 5);
    agent("201");
    agent("202");
    const int32_t c = agent("203");
    agent("204", {{"dnd", "true"}});
    const int32_t out = agent("205");
    account(d_, "hunts", "hunt1");
    // For the first call, 201 comes from the primary list and again from pool1, 205 is logged out,
    // and the wait of 60 s passes the 10 s of pool1. pool2 needs more than 5 queued calls, so 203
    // is left out.
    const int32_t g = group("sales", {{"all_agents", "201 hunt1 205"},
                                      {"pool1", "201 202"},
                                      {"cond1", "wait"},
                                      {"parm1", "10"},
                                      {"pool2", "203"},
                                      {"cond2", "calls"},
                                      {"parm2", "5"}});
    set_ext(out, "loggedout", num(g));
    const int32_t call = queued_call(g, "waiting", time_ms(time_ms::now().value - 60000));
    log.clear();
    EXPECT_EQ(names(pbx::acd_available_agents(call, g, d_)), (std::vector<std::string>{"201", "202"}));
    EXPECT_TRUE(log.has("5 Call " + num(call) + ": [ACD sales] Account hunt1 is not an extension")) << log.all();

    // A fresh call: the waiting pool does not hold yet.
    const int32_t fresh = queued_call(g);
    EXPECT_EQ(names(pbx::acd_available_agents(fresh, g, d_)), std::vector<std::string>{"201"});

    // "*" and patterns offer the call to every matching agent that passes.
    set_group(g, "all_agents", "*");
    // 203 now comes in through the "*" although the pool2 condition still fails. 204 is on DND and
    // 205 logged out, so the star does not bring them in.
    EXPECT_EQ(names(pbx::acd_available_agents(fresh, g, d_)), (std::vector<std::string>{"201", "202", "203"}));
    set_group(g, "all_agents", "20?");
    set_ext(c, "dnd", "true");
    EXPECT_EQ(names(pbx::acd_available_agents(fresh, g, d_)), (std::vector<std::string>{"201", "202"}));

    // The wrap-up time: recover_time, 5 s when empty or below 1.
    const int32_t a = pbx::find_account(d_, shared_string("201"));
    // With 201 as the only primary agent and the pool conditions not met, an empty result means
    // exactly that 201 is still in wrap-up.
    set_group(g, "all_agents", "201");
    // The last call ended 4 s ago. The values "", "0" and "-2" fall back to 5 s and keep the agent
    // in wrap-up, while "3" has already passed.
    set_ext(a, "avail",
            str(pbx::hex_of_8_bytes(uint64_t(pbx::ticks_now() - 4 * pbx::counter_frequency))));
    for (const char* recover : {"", "0", "-2", "3"}) {
        SCOPED_TRACE(recover);
        set_group(g, "recover_time", recover);
        EXPECT_EQ(pbx::acd_available_agents(fresh, g, d_).empty(), std::string(recover) != "3");
    }
}

// The tests of the primary agents that send calls elsewhere; "*" and
// patterns count the agents they expand to.
TEST_F(acd_test, primary_agent_tests)
{
    const int32_t g = group("sales");
    const int32_t call = queued_call(g);
    const int32_t a = agent("201", {{"unregistered", ""}});
    const int32_t b = agent("202");
    // Returns the three answers as letters, upper case for true: U unregistered, B busy, L logged
    // out. A new object is made for each reading.
    auto tests = [&] {
        pbx::acd q(call, 0);
        return std::string(q.all_agents_unregistered() ? "U" : "u") + (q.all_agents_busy() ? "B" : "b") +
               (q.primary_agents_logged_out() ? "L" : "l");
    };
    EXPECT_EQ(tests(), "UBL") << "an empty list";
    set_group(g, "all_agents", "20?");
    // 202 is registered and free, which is enough to make all three false even though 201 has no
    // registration.
    EXPECT_EQ(tests(), "ubl");
    set_ext(b, "loggedout", num(g));
    EXPECT_EQ(tests(), "UBl") << "201 is logged in without a registration";
    set_ext(a, "dnd", "true");
    // DND counts here like a logout: 201 is still logged in to the group, yet the third answer
    // turns true.
    EXPECT_EQ(tests(), "UBL");
    set_ext(a, "dnd", "false");
    set_ext(b, "loggedout", "");
    leg(call, "agent-202", {{"ext", num(b)}});
    // 202 is registered, so not everyone is unregistered, but its leg makes it busy and 201 has no
    // phone to take the call.
    EXPECT_EQ(tests(), "uBl") << "202 has a call";
}

// ---- selection ----

TEST_F(acd_test, selection_by_algorithm)
{
    test_support::log_capture log(pbx::log_category_app, 3);
    // `usage` lists agents with the least recently connected first. Here 9 has been idle longer
    // than 5, and an id that is missing has never been connected.
    const int32_t g = group("sales", {{"algorithm", "idle"}, {"usage", "9 5"}});
    const int32_t call = queued_call(g);
    pbx::acd q(call, 0);
    // Writes the limit to the group before selecting. The result is a set, so the tests show who
    // was chosen and not in which order they would ring.
    auto choose = [&](const resultset& candidates, const char* speed) {
        set_group(g, "speed_limit", speed);
        std::vector<int32_t> out;
        const resultset chosen = pbx::acd_order_agents(q, row_of(g), candidates);
        for (resultset::iterator it = chosen.begin(); *it > 0; it.next())
            out.push_back(*it);
        return out;
    };
    auto set_of = [](std::initializer_list<int32_t> v) {
        resultset s;
        for (const int32_t x : v)
            s.insert(x);
        return s;
    };
    // idle: never connected first (highest id first), then least recent.
    EXPECT_EQ(choose(set_of({5, 7, 9}), "1"), std::vector<int32_t>{7});
    // 7 is not in `usage` and goes first; the second place goes to 9, which stands ahead of 5.
    // With 11 added, the two agents without a connection fill both places.
    EXPECT_EQ(choose(set_of({5, 7, 9}), "2"), (std::vector<int32_t>{7, 9}));
    EXPECT_EQ(choose(set_of({5, 7, 9, 11}), "2"), (std::vector<int32_t>{7, 11}));
    EXPECT_EQ(choose(set_of({5, 9}), "1"), std::vector<int32_t>{9});
    EXPECT_EQ(choose(set_of({5}), "3/10"), std::vector<int32_t>{5}) << "usage names agents that are no candidates";

    // list: the order of all_agents; pool-only candidates never.
    const int32_t a300 = agent("300");
    const int32_t a301 = agent("301");
    const int32_t a302 = agent("302");
    const int32_t a303 = agent("303");
    set_group(g, "algorithm", "list");
    // 300 exists but is no candidate, and "nobody" is no account. Both are passed over, so 301
    // takes the single place.
    set_group(g, "all_agents", "300 nobody 301 302");
    log.clear();
    EXPECT_EQ(choose(set_of({a301, a302}), "1"), std::vector<int32_t>{a301});
    EXPECT_TRUE(log.has("3 Call " + num(call) + ": [ACD sales] User nobody not found")) << log.all();
    // A limit of 5 leaves room, but 303 is not in `all_agents` and this algorithm walks only that
    // list.
    EXPECT_EQ(choose(set_of({a301, a302, a303}), "5"), (std::vector<int32_t>{a301, a302}));
    (void)a300;

    // random: all when there is room, else that many of the candidates.
    set_group(g, "algorithm", "");
    EXPECT_EQ(choose(set_of({a300, a301, a302}), "3"), (std::vector<int32_t>{a300, a301, a302}));
    // The choice is random, so no exact pair can be expected. Repeated rounds check that there are
    // always two and that both come from the candidates.
    for (int round = 0; round < 20; ++round) {
        const std::vector<int32_t> two = choose(set_of({a300, a301, a302, a303}), "2");
        ASSERT_EQ(two.size(), 2u);
        for (const int32_t x : two)
            EXPECT_TRUE(x == a300 || x == a301 || x == a302 || x == a303);
    }
}

TEST(acd_selection, speed_limit_and_usage_texts)
{
    // The number at the start of the text counts and whatever follows it is ignored, so "3/10" is
    // 3. Anything below 1 or without a number becomes 1, so at least one agent can be offered the
    // call.
    const struct {
        const char* text;
        int32_t n;
    } limits[] = {{"3/10", 3}, {"3", 3}, {"0", 1}, {"", 1}, {"abc", 1}, {"-2", 1}, {" 4", 4}};
    for (const auto& c : limits) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(pbx::acd_speed_limit(shared_string(c.text)), c.n);
    }
}

TEST_F(acd_test, usage_moves_the_agent_to_the_end)
{
    const int32_t g = group("sales");
    // Every occurrence of the agent is removed before it is appended once, so "12 7 12" becomes "7
    // 12". The rewrite also reduces the spacing to single blanks. The front of the list stays the
    // agent idle longest, as the idle algorithm expects.
    const struct {
        const char* before;
        int32_t agent;
        const char* after;
    } cases[] = {{"12 7 12", 12, "7 12"}, {"", 7, "7"}, {"9 5", 7, "9 5 7"}, {"  9   5 ", 9, "5 9"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.before);
        set_group(g, "usage", c.before);
        pbx::acd_update_usage(row_of(g), c.agent);
        EXPECT_EQ(str(pbx::tables::acds.get(row_of(g), "usage")), c.after);
    }
}

// ---- login and logout ----

TEST_F(acd_test, jump_in_adds_the_agent_for_good)
{
    test_support::log_capture log(pbx::log_category_app, 8);
    agent("201");
    const int32_t a = agent("301");
    const int32_t stranger = agent("401");
    // 201 is a member by list. 301 matches the `jump` pattern and may add itself, while 401
    // matches neither and is refused.
    const int32_t g = group("sales", {{"all_agents", "201"}, {"jump", "3??"}});
    EXPECT_FALSE(pbx::acd_agent_login(stranger, g));
    EXPECT_TRUE(log.has("8 Agent 401 is not part of jump in-out setting of sales")) << log.all();
    EXPECT_TRUE(pbx::acd_agent_login(a, g));
    EXPECT_TRUE(log.has("8 Adding agent 301 to sales")) << log.all();
    EXPECT_EQ(str(pbx::tables::acds.get(row_of(g), "all_agents")), "201 301");
    // Leaving touches only the agent's `loggedout`. The entry added to `all_agents` stays, so 301
    // remains a member and does not need the pattern next time.
    EXPECT_TRUE(pbx::acd_agent_logout(a, g));
    EXPECT_TRUE(pbx::acd_is_agent(a, g));
    EXPECT_FALSE(pbx::acd_agent_logged_in(a, g));
    EXPECT_FALSE(pbx::acd_agent_logout(stranger, g)); // not a member: false, no line
}

TEST_F(acd_test, login_limits_and_minimum_staffing)
{
    test_support::log_capture log(pbx::log_category_app, 6);
    const int32_t a = agent("201", {{"num_acds", "2"}});
    const int32_t b = agent("202");
    const int32_t c = agent("203");
    const int32_t g12 = group("g12", {{"all_agents", "201 202 203"}, {"minstaff", "2"}});
    const int32_t g15 = group("g15", {{"all_agents", "201"}});
    const int32_t g17 = group("g17", {{"all_agents", "201"}});
    // Leaves 201 logged in to g12 and g15, which is already its limit of 2.
    set_ext(a, "loggedout", num(g17));
    // The domain's statistics answered once, and kept for a while.
    shared_string answer;
    // Fills the statistics cache for the domain, so that the count of 1 below can show whether a
    // refused login throws it away.
    pbx::acd_statistics_json(answer, d_, {g17}, shared_string("20260101"), time_ms::now(), time_ms::now(),
                             time_ms::now(), 0);
    ASSERT_EQ(pbx::acd_statistics_cached(d_), 1u);
    EXPECT_FALSE(pbx::acd_agent_login(a, g17));
    EXPECT_EQ(log.lines(),
              std::vector<std::string>{"5 Agent 201 is allowed to login to only 2 ACD but is already logged into 2 ACD"});
    EXPECT_EQ(ext(a, "loggedout"), num(g17));
    EXPECT_EQ(pbx::acd_statistics_cached(d_), 1u) << "a refusal changes nothing";
    log.clear();
    // Asking again for a group the agent is already in succeeds even at the limit, because it adds
    // no login.
    EXPECT_TRUE(pbx::acd_agent_login(a, g12)) << "already logged in";
    EXPECT_TRUE(log.lines().empty()) << log.all();

    // minstaff 2 with three logged in: one may go, the next may not.
    EXPECT_TRUE(pbx::acd_agent_logout(a, g12));
    // After 201 has left, two agents remain, exactly the minimum, so another logout would fall
    // below it.
    EXPECT_FALSE(pbx::acd_agent_logout(b, g12));
    EXPECT_TRUE(log.has("6 Agent 202 attempted to to log out from g12, but the minimum number of 2 agents in the "
                        "queue does not allow that"))
        << log.all();
    EXPECT_TRUE(pbx::acd_agent_logged_in(b, g12));
    (void)c;
    (void)g15;

    // A second logout only sets acdani.
    set_ext(a, "acdani", "");
    // Remembers the list as the first logout left it; a repeated logout must not append the group
    // a second time.
    const std::string loggedout = ext(a, "loggedout");
    EXPECT_TRUE(pbx::acd_agent_logout(a, g12));
    EXPECT_EQ(ext(a, "acdani"), num(g12));
    EXPECT_EQ(ext(a, "loggedout"), loggedout);
}

// Login takes the group out of `loggedout` and drops ids that are no
// groups while the agent is logged in somewhere; logout appends it. Both
// set `acdani` and the feature keys.
TEST_F(acd_test, login_and_logout_rewrite_the_agent_state)
{
    // The toggle code gives the names of the feature keys: "*64" for being logged in anywhere and
    // "*64" with a group id and a colon for that one group.
    pbx::tables::domains.set(d_, "code_agent_toggle", "*64", false, false);
    const int32_t a = agent("201");
    const int32_t g12 = group("g12", {{"all_agents", "201"}});
    const int32_t g15 = group("g15", {{"all_agents", "201"}});
    const int32_t g17 = group("g17", {{"all_agents", "201"}});
    // Logged in nowhere: an id that is no group stays.
    set_ext(a, "loggedout", " " + num(g15) + " 99999  " + num(g12) + " " + num(g17));
    EXPECT_TRUE(pbx::acd_agent_login(a, g17));
    // The agent was in no group before this login, so only g17 is taken out and the spacing
    // tidied; the unknown 99999 survives.
    EXPECT_EQ(ext(a, "loggedout"), num(g15) + " 99999 " + num(g12));
    // Logged in to g17: it goes.
    EXPECT_TRUE(pbx::acd_agent_login(a, g12));
    // This time the agent is already in g17, so the rewrite drops 99999 along with g12.
    EXPECT_EQ(ext(a, "loggedout"), num(g15));
    EXPECT_EQ(ext(a, "acdani"), num(g12));
    auto key = [&](const std::string& k) { return pbx::feature_states[a][text(k)].on != 0; };
    EXPECT_TRUE(key("*64"));
    EXPECT_TRUE(key("*64" + num(g12) + ":"));

    EXPECT_TRUE(pbx::acd_agent_login(a, g15));
    EXPECT_EQ(ext(a, "loggedout"), "");
    EXPECT_TRUE(pbx::acd_agent_logout(a, g15));
    EXPECT_EQ(ext(a, "loggedout"), num(g15));
    // The login just before set `acdani` to g15. Logging out of the group it already names empties
    // it, whereas the logout in the limits test found it empty and wrote the group.
    EXPECT_EQ(ext(a, "acdani"), ""); // it was g15
    EXPECT_TRUE(key("*64")) << "still in g12";
    EXPECT_FALSE(key("*64" + num(g15) + ":"));
    EXPECT_TRUE(pbx::acd_agent_logout(a, g12));
    // The group is appended at the end, so the list keeps the order in which the agent left.
    EXPECT_EQ(ext(a, "loggedout"), num(g15) + " " + num(g12));
    EXPECT_TRUE(key("*64")) << "still in g17";
    EXPECT_TRUE(pbx::acd_agent_logout(a, g17));
    EXPECT_FALSE(key("*64"));
    EXPECT_FALSE(key("*64" + num(g12) + ":"));

    // All at once: only the groups it is a member of.
    const int32_t g20 = group("g20", {{"all_agents", "202"}, {"jump", "2*"}});
    EXPECT_TRUE(pbx::acd_agent_login_all(a));
    EXPECT_TRUE(pbx::acd_agent_logged_in(a, g12));
    EXPECT_TRUE(pbx::acd_agent_logged_in(a, g15));
    EXPECT_TRUE(pbx::acd_agent_logged_in(a, g17));
    EXPECT_FALSE(pbx::acd_is_agent(a, g20));
    EXPECT_TRUE(pbx::acd_agent_logout_all(a));
    EXPECT_FALSE(pbx::acd_agent_logged_in_any(a));
    EXPECT_EQ(str(pbx::tables::acds.get(row_of(g20), "all_agents")), "202");

    // A group that refuses makes the answer false; the others still act.
    set_ext(a, "num_acds", "2");
    EXPECT_FALSE(pbx::acd_agent_login_all(a));
    // The groups are tried in turn: g12 and g15 use up the limit of 2, and g17 is refused.
    EXPECT_TRUE(pbx::acd_agent_logged_in(a, g12));
    EXPECT_TRUE(pbx::acd_agent_logged_in(a, g15));
    EXPECT_FALSE(pbx::acd_agent_logged_in(a, g17));
    set_ext(a, "num_acds", "");
    // 201 is the only agent of g15, so a minimum of 1 holds it there. The logout from g12 still
    // goes through although the overall answer is false.
    pbx::tables::acds.set(row_of(g15), "minstaff", "1", false, false);
    EXPECT_FALSE(pbx::acd_agent_logout_all(a));
    EXPECT_FALSE(pbx::acd_agent_logged_in(a, g12));
    EXPECT_TRUE(pbx::acd_agent_logged_in(a, g15));
    // Nothing to do is done.
    pbx::tables::acds.set(row_of(g15), "minstaff", "", false, false);
    EXPECT_TRUE(pbx::acd_agent_logout_all(a));
    EXPECT_TRUE(pbx::acd_agent_logout_all(a));
}

// Returns the agent's login rows as text: agent id, group id, the logged-in flag and the kind of
// event. The time varies between runs, so only its presence is shown.
std::vector<std::string> login_rows(int32_t agent)
{
    std::vector<std::string> out;
    pbx::indexed_table& t = pbx::tables::login;
    const resultset rows = t.list(shared_string("e"), shared_string(agent));
    for (resultset::iterator it = rows.begin(); *it > 0; it.next()) {
        std::string line;
        for (const char* column : {"e", "g", "a", "r"})
            line += str(t.get(*it, shared_string(column))) + " ";
        out.push_back(line + (t.get(*it, shared_string("t")).empty() ? "no time" : "time"));
    }
    return out;
}

// Each event is a "login" row; the agent's rows older than the keep time
// go at its next event, and a CDR record follows when asked for.
TEST_F(acd_test, login_records_and_their_keep_time)
{
    const int32_t a = agent("201");
    const int32_t b = agent("202");
    const int32_t g = group("sales", {{"all_agents", "201 202"}});
    // Events are kept for one day. The old rows below are dated two days back, well past the
    // limit.
    pbx::tables::domains.set(d_, "login_keep", "1d", false, false);
    const time_ms now = time_ms::now();
    const time_ms old(now.value - 2 * 86400 * 1000);
    // Both agents get an expired row. Only 201 has a new event afterwards, which shows that
    // clearing is done per agent and not for the whole table.
    pbx::acd_log_login_event_at(a, g, shared_string("login"), true, old);
    pbx::acd_log_login_event_at(b, g, shared_string("login"), true, old);
    EXPECT_EQ(login_rows(a).size(), 1u);
    EXPECT_TRUE(pbx::acd_agent_logout(a, g));
    const std::string ag = num(a) + " " + num(g) + " ";
    // The expired row is gone and the logout's own row is there. A logout is also an event of kind
    // "login", told apart by the flag "false".
    EXPECT_EQ(login_rows(a), std::vector<std::string>{ag + "false login time"});
    EXPECT_EQ(login_rows(b).size(), 1u) << "another agent's rows stay";
    const int32_t row = pbx::tables::login.find(shared_string("e"), shared_string(a));
    // Compared in whole seconds, since the row was written shortly after `now` was taken.
    EXPECT_GE(time_ms::parse(pbx::tables::login.get(row, shared_string("t"))).value / 1000, now.value / 1000);

    // Counts the CDR rows first, because only the growth matters: none while the setting is off,
    // one for the logout after it is turned on.
    const int32_t cdrs = int32_t(pbx::tables::cdr.row_ids.size());
    EXPECT_TRUE(pbx::acd_agent_login(a, g));
    EXPECT_EQ(int32_t(pbx::tables::cdr.row_ids.size()), cdrs);
    pbx::ctrl_write_setting(login_cdr_record_setting, shared_string("true"));
    EXPECT_TRUE(pbx::acd_agent_logout(a, g));
    EXPECT_EQ(int32_t(pbx::tables::cdr.row_ids.size()), cdrs + 1);
    EXPECT_EQ(login_rows(a), (std::vector<std::string>{ag + "false login time", ag + "true login time",
                                                       ag + "false login time"}));
}

// The group's logged-in members all go; the names of those that went.
TEST_F(acd_test, logout_group_logs_out_every_logged_in_member)
{
    const int32_t a = agent("201");
    const int32_t b = agent("202");
    agent("203");
    const int32_t g = group("sales", {{"all_agents", "20?"}});
    set_ext(b, "loggedout", num(g));
    // 202 was out already, so it is neither logged out again nor named. The second call finds
    // nobody left and returns an empty text.
    EXPECT_EQ(str(pbx::acd_logout_group(g)), "201 203");
    EXPECT_FALSE(pbx::acd_agent_logged_in(a, g));
    EXPECT_EQ(str(pbx::acd_logout_group(g)), "");
}

// ---- through the callers below, with the real functions wired ----

TEST_F(acd_test, landed_callers_reach_the_agent_groups)
{
    // Holds the service tables for the length of the test, because `wire_apps` replaces functions
    // in them and later tests expect the fixture's own.
    test_support::seam_override<pbx::feature_key_services> saved_features{pbx::feature_neighbours};
    test_support::seam_override<pbx::call_application_services> saved_apps{pbx::call_applications};
    test_support::seam_override<pbx::call_object_services> saved_call{pbx::call_neighbours};
    test_support::seam_override<pbx::call_control_services> saved_control{pbx::call_control};
    test_support::seam_override<pbx::web_dispatch_neighbours> saved_web{pbx::web_dispatch};
    test_support::seam_override<pbx::dialog_state_services> saved_dialog{pbx::dialog_neighbours};
    test_support::seam_override<pbx::database_neighbours> saved_db{pbx::db_neighbours};
    pbx::wire_apps();
    // Compares function addresses, so an entry wired to the wrong function of the same type is
    // caught here and not by a puzzling failure further down.
    EXPECT_EQ(pbx::call_applications.acd_set_state, &pbx::acd_set_state_of_call);
    EXPECT_EQ(pbx::call_applications.acd_on_hold, &pbx::acd_hold_music_of_call);
    EXPECT_EQ(pbx::call_applications.acd_on_hangup, &pbx::acd_hangup_of_call);
    EXPECT_EQ(pbx::call_applications.acd_on_dtmf, &pbx::acd_dtmf_of_call);
    EXPECT_EQ(pbx::call_applications.acd_on_menu_dtmf, &pbx::acd_menu_dtmf_of_call);
    EXPECT_EQ(pbx::dialog_neighbours.acd_report_event, &pbx::acd_report_event);
    EXPECT_EQ(pbx::accounts_neighbours.acd_agent_acds, &pbx::acd_agent_acds);
    EXPECT_EQ(pbx::accounts_neighbours.acd_agent_login_all, &pbx::acd_agent_login_all);
    EXPECT_EQ(pbx::accounts_neighbours.acd_agent_logout_all, &pbx::acd_agent_logout_all);
    EXPECT_EQ(pbx::accounts_neighbours.acd_log_login_event, &pbx::acd_log_login_event);
    EXPECT_EQ(pbx::feature_neighbours.acd_agent_logged_in, &pbx::acd_agent_logged_in);
    EXPECT_EQ(pbx::feature_neighbours.acd_agent_logged_in_any, &pbx::acd_agent_logged_in_any);

    pbx::tables::domains.set(d_, "code_agent_toggle", "*64", false, false);
    const int32_t a = agent("201");
    const int32_t g1 = group("g1", {{"all_agents", "201"}});
    const int32_t g2 = group("g2", {{"all_agents", "201"}});
    group("g3", {{"all_agents", "202"}});

    // DND on: a "dnd" row with the logged-out flag for each group.
    EXPECT_TRUE(pbx::set_account_setting(a, shared_string("dnd"), shared_string("true")));
    const std::string e = num(a) + " ";
    // g3 gets no row because 201 is not its member. The flag comes from the DND event; it does not
    // mean that the agent left the groups.
    EXPECT_EQ(login_rows(a), (std::vector<std::string>{e + num(g1) + " false dnd time",
                                                       e + num(g2) + " false dnd time"}));

    // "agent_login": out of and back into every group.
    EXPECT_TRUE(pbx::set_account_setting(a, shared_string("agent_login"), shared_string("false")));
    EXPECT_FALSE(pbx::acd_agent_logged_in_any(a));
    // Upper case is accepted here, unlike in `acd_manager`, where only "true" in lower case
    // counts.
    EXPECT_TRUE(pbx::set_account_setting(a, shared_string("agent_login"), shared_string("TRUE")));
    EXPECT_TRUE(pbx::acd_agent_logged_in(a, g1));
    EXPECT_TRUE(pbx::acd_agent_logged_in(a, g2));

    // A feature key asked for afresh shows the logged-in state.
    for (const bool in : {true, false}) {
        SCOPED_TRACE(in);
        set_ext(a, "loggedout", in ? "" : ids({g1, g2}));
        // Clears the states that writing `loggedout` or earlier steps may have left, so the key's
        // value must come from the push that follows.
        pbx::clear_feature_states();
        pbx::push_user_feature_state(shared_string("*64"), a, 0);
        EXPECT_EQ(pbx::feature_states[a][shared_string("*64")].on != 0, in);
    }

    // The call handling's state change reaches the call object.
    const int32_t call = queued_call(g1, "ringing");
    // Goes through the service table as the call handling does, and must leave the same columns
    // behind as `set_state` on the object.
    pbx::call_applications.acd_set_state(call, shared_string("connected"));
    EXPECT_EQ(str(pbx::tables::cobjs.get(call, "is")), "connected");
    EXPECT_EQ(str(pbx::tables::cobjs.get(call, "sc")), "200");
}

} // namespace acd_test_cpp

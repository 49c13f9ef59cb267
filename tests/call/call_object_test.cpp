/*
 * Drives the call and leg functions against in-memory table rows and checks the columns they write
 * and the side effects they cause. A test first creates call objects and legs with `row`, tying a
 * leg to its call by storing the call's id as text in `ref`. It then makes the change and reads
 * the columns back as text with `get`. Call events and refresh requests gather in the lists
 * `events`, `dialog_refreshes` and `acd_refreshes`, which keep growing from one change to the
 * next. Expectations compare a whole list, so an extra or reordered entry fails too, and a test
 * that needs a fresh start clears the lists itself.
 */
#include "call/call_object.h"

#include <gtest/gtest.h>

#include "call_tables.h"
#include "core/time_ms.h"
#include "presence/dialog_state.h"
#include "support/log_capture.h"

namespace call_object_test_cpp {

using namespace pbx;
using namespace call_test;

namespace {

using call_object = call_tables;

TEST_F(call_object, create_leg_writes_the_leg_and_counts_calls_and_legs)
{
    // Domain 3 gets two call objects and one leg, domain 4 one call object and two legs. The
    // uneven numbers make a count taken over the wrong table or domain show up.
    const int32_t call = row(tables::cobjs, {{"domain", "3"}});
    row(tables::cobjs, {{"domain", "3"}});
    row(tables::cobjs, {{"domain", "4"}});
    row(tables::legs, {{"domain", "3"}});
    row(tables::legs, {{"domain", "4"}});
    row(tables::legs, {{"domain", "4"}});

    // Global: all call objects and legs; the domain: its own of each.
    const uint64_t before = time_ms::now().value;
    const int32_t in = create_leg(true, "7", "a84c@host", "<sip:40@host>;tag=1", "<sip:41@host>", call, true);
    // Entry -1 is the global one: 3 call objects and 3 + 1 = 4 legs. Domain 3 has 2 call objects
    // and 1 + 1 = 2 legs, so the new leg must already be counted when the gauges are reported.
    EXPECT_EQ(usage_gauges(3), (std::vector<recorded_gauges>{{-1, 3, 4}, {3, 2, 2}}));
    reset_resource_usage();
    const int32_t out = create_leg(false, "", "b9d2@pbx", "<sip:41@host>", "<sip:40@host>", call, false);
    EXPECT_EQ(usage_gauges(3), (std::vector<recorded_gauges>{{-1, 3, 5}, {3, 2, 3}}));
    // Read after both legs exist, so a single window from `before` to `after` holds both start
    // times. The bounds are inclusive because creation can fall in the same millisecond as either
    // reading.
    const uint64_t after = time_ms::now().value;

    struct case_ {
        int32_t leg;
        const char* id;
        const char* cid;
        // The two flags are stored differently: a false `sec` leaves the column empty, while a
        // false `inbound` is written as the word "false".
        const char* sec;
        const char* inbound;
        const char* from;
        const char* to;
    } cases[] = {
        {in, "7", "a84c@host", "true", "true", "<sip:40@host>;tag=1", "<sip:41@host>"},
        {out, "", "b9d2@pbx", "", "false", "<sip:41@host>", "<sip:40@host>"},
    };
    for (const case_& c : cases) {
        SCOPED_TRACE(c.leg);
        EXPECT_EQ(get(tables::legs, c.leg, "id"), c.id);
        // No domain is passed to `create_leg`; the 3 comes from the call object's row.
        EXPECT_EQ(get(tables::legs, c.leg, "domain"), "3");
        EXPECT_EQ(get(tables::legs, c.leg, "cid"), c.cid);
        EXPECT_EQ(get(tables::legs, c.leg, "ref"), std::to_string(call));
        EXPECT_EQ(get(tables::legs, c.leg, "sec"), c.sec);
        EXPECT_EQ(get(tables::legs, c.leg, "inbound"), c.inbound);
        EXPECT_EQ(get(tables::legs, c.leg, "from"), c.from);
        EXPECT_EQ(get(tables::legs, c.leg, "to"), c.to);
        // The start is a time text of the moment of creation.
        const uint64_t start = time_ms::parse(tables::legs.get(c.leg, shared_string("start"))).value;
        EXPECT_GE(start, before);
        EXPECT_LE(start, after);
        // A new leg has an empty state, which is why "" appears as an old state in the transition
        // cases further down.
        EXPECT_EQ(get(tables::legs, c.leg, "state"), "");
    }
}

TEST_F(call_object, create_leg_for_a_missing_call_object_has_no_domain)
{
    // No call object 99 is created here. The leg is still made and keeps 99 in `ref`, but there is
    // no row to take a domain from.
    const int32_t leg = create_leg(true, "2", "c@host", "<sip:a@h>", "<sip:b@h>", 99, false);
    ASSERT_NE(leg, 0);
    EXPECT_EQ(get(tables::legs, leg, "domain"), "");
    EXPECT_EQ(get(tables::legs, leg, "ref"), "99");
}

// One leg changes state; the call events follow the leg's direction, its old
// and its new state.
TEST_F(call_object, leg_state_changes_emit_the_call_events)
{
    struct case_ {
        // This is column text, so it can also be empty. A leg with neither direction emits no
        // event, yet its extension is still refreshed.
        const char* inbound;
        // Both "0" and "" mean no extension: such a leg emits no event and refreshes nothing, even
        // on a change that would otherwise count as a hangup.
        const char* ext;
        const char* old_state;
        const char* new_state;
        const char* event; // "" for none
        // Only an inbound leg going from ringback to terminated fills this in: an empty `tr`
        // becomes "localhangup", while "missed" stays. Ending from connected leaves it empty.
        const char* tr;    // the call object's `tr` afterwards
        // ... and before: the reason an application gave stays
        const char* tr_before = "";
    } cases[] = {
        {"false", "10", "", "alerting", "call-received", ""},
        {"false", "10", "alerting", "connected", "call-answered", ""},
        {"false", "10", "alerting", "terminated", "call-missed", ""},
        {"false", "10", "connected", "terminated", "call-hungup", ""},
        {"false", "10", "onhold", "terminated", "call-hungup", ""},
        {"false", "10", "connected", "holding", "", ""},
        {"true", "10", "", "ringback", "call-dialed-ringing", ""},
        {"true", "10", "ringback", "connected", "call-dialed-answered", ""},
        {"true", "10", "ringback", "terminated", "call-hungup", "localhangup"},
        {"true", "10", "ringback", "terminated", "call-hungup", "missed", "missed"},
        {"true", "10", "connected", "terminated", "call-hungup", ""},
        {"true", "10", "", "alerting", "", ""},
        {"", "10", "", "alerting", "", ""},
        {"false", "0", "", "alerting", "", ""},
        {"true", "", "ringback", "terminated", "", ""},
    };
    for (const case_& c : cases) {
        SCOPED_TRACE(std::string(c.inbound) + " ext " + c.ext + ": '" + c.old_state + "' -> " + c.new_state);
        tables::cobjs.clear();
        tables::legs.clear();
        events.clear();
        // Each case starts from busy lamps the presence has not shown yet.
        clear_dialog_states();
        dialog_refreshes.clear();
        acd_refreshes.clear();
        const int32_t call = row(tables::cobjs, {{"domain", "5"}, {"tr", c.tr_before}});
        const int32_t leg = row(tables::legs, {{"ref", std::to_string(call)},
                                               {"inbound", c.inbound},
                                               {"ext", c.ext},
                                               {"state", c.old_state},
                                               {"prevstate", "x"}});

        set_leg_state(leg, c.new_state);

        EXPECT_EQ(get(tables::legs, leg, "state"), c.new_state);
        // The row starts with "x", which is no case's old state, so this proves that `prevstate`
        // was overwritten even when the old state is empty.
        EXPECT_EQ(get(tables::legs, leg, "prevstate"), c.old_state);
        EXPECT_EQ(get(tables::cobjs, call, "tr"), c.tr);
        const int32_t ext = atoi(c.ext);
        std::vector<recorded_event> expected;
        // An empty event name leaves `expected` empty, so the comparison then demands that no
        // event was emitted at all.
        if (*c.event)
            expected.push_back({c.event, call, leg, ext});
        EXPECT_EQ(events, expected);
        EXPECT_EQ(dialog_refreshes, ext ? std::vector<int32_t>{ext} : std::vector<int32_t>{});
        // 5 is the domain of the call object. The leg's row has no domain set, so the value has to
        // be reached through `ref`.
        EXPECT_EQ(acd_refreshes, ext ? std::vector<int32_t>{5} : std::vector<int32_t>{});
    }
}

TEST_F(call_object, the_last_of_two_ringing_registrations_is_the_missed_call)
{
    const int32_t call = row(tables::cobjs, {{"domain", "1"}});
    const std::string ref = std::to_string(call);
    const int32_t first = row(tables::legs, {{"ref", ref}, {"inbound", "false"}, {"ext", "10"}, {"state", "alerting"}});
    const int32_t second = row(tables::legs, {{"ref", ref}, {"inbound", "false"}, {"ext", "10"}, {"state", "alerting"}});
    // Another extension ringing in the same call does not keep it from
    // being missed.
    row(tables::legs, {{"ref", ref}, {"inbound", "false"}, {"ext", "11"}, {"state", "alerting"}});

    // Order decides the outcome. When the first leg ends, the second still rings extension 10, so
    // the event is a hangup; when the second ends, no leg of extension 10 is left ringing and the
    // call counts as missed.
    set_leg_state(first, leg_state_terminated);
    set_leg_state(second, leg_state_terminated);

    const std::vector<recorded_event> expected = {{"call-hungup", call, first, 10}, {"call-missed", call, second, 10}};
    EXPECT_EQ(events, expected);
}

TEST_F(call_object, the_same_state_again_changes_nothing)
{
    const int32_t call = row(tables::cobjs, {{"domain", "1"}});
    const int32_t leg = row(tables::legs, {{"ref", std::to_string(call)},
                                           {"inbound", "false"},
                                           {"ext", "10"},
                                           {"state", "alerting"},
                                           {"prevstate", "ringback"}});
    set_leg_state(leg, leg_state_alerting);
    // Handling the repeat as a change would copy "alerting" into `prevstate` and lose "ringback".
    EXPECT_EQ(get(tables::legs, leg, "prevstate"), "ringback");
    EXPECT_TRUE(events.empty());
    EXPECT_TRUE(dialog_refreshes.empty());
    EXPECT_TRUE(acd_refreshes.empty());
}

TEST_F(call_object, a_terminated_leg_stays_and_announces_nothing)
{
    const int32_t call = row(tables::cobjs, {{"domain", "1"}});
    const int32_t leg = row(tables::legs, {{"ref", std::to_string(call)},
                                           {"inbound", "false"},
                                           {"ext", "10"},
                                           {"state", "terminated"},
                                           {"prevstate", "connected"}});
    // Terminated is final: neither an answered, a ringing nor an empty state may revive the leg.
    // The same row is used throughout, and the lists checked after the loop cover all three
    // attempts.
    for (const char* late : {leg_state_connected, leg_state_alerting, ""}) {
        set_leg_state(leg, late);
        EXPECT_EQ(get(tables::legs, leg, "state"), "terminated");
        EXPECT_EQ(get(tables::legs, leg, "prevstate"), "connected");
    }
    EXPECT_TRUE(events.empty());
    EXPECT_TRUE(dialog_refreshes.empty());
}

TEST_F(call_object, a_leg_holding_a_co_line_refreshes_the_line_account)
{
    const int32_t call = row(tables::cobjs, {{"domain", "1"}});
    // With extension 0 the leg has no extension to refresh, so the one refresh expected below can
    // only come from the line it holds.
    const int32_t leg = row(tables::legs, {{"ref", std::to_string(call)}, {"inbound", "false"}, {"ext", "0"}});
    // A line held by another leg, which must not be picked.
    row(tables::colines, {{"leg", "77"}});
    const int32_t line = row(tables::colines, {{"leg", std::to_string(leg)}});
    // Shares its `id` with the line's account but has another type, so a lookup by `id` alone
    // would find the wrong user.
    row(tables::users, {{"type", "extensions"}, {"id", std::to_string(line)}});
    const int32_t account = row(tables::users, {{"type", "colines"}, {"id", std::to_string(line)}});

    set_leg_state(leg, leg_state_connected);

    EXPECT_EQ(dialog_refreshes, std::vector<int32_t>{account});
    EXPECT_TRUE(events.empty());
}

TEST_F(call_object, call_state_stamps_the_first_times_and_logs_changes)
{
    test_support::log_capture log(log_category_app, 8);
    const int32_t call = row(tables::cobjs, {{"domain", "2"}, {"iu", "30"}});
    const std::string ref = std::to_string(call);
    row(tables::legs, {{"ref", ref}, {"ext", "10"}});
    // This leg has no extension and the one with `ref` 999 belongs to another call, so neither 0
    // nor 12 may appear among the refreshes.
    row(tables::legs, {{"ref", ref}, {"ext", "0"}});
    row(tables::legs, {{"ref", ref}, {"ext", "11"}});
    row(tables::legs, {{"ref", "999"}, {"ext", "12"}});
    const std::string line = "8 Call state for call object " + ref + ": ";

    set_call_state(call, call_state_alerting);
    EXPECT_FALSE(get(tables::cobjs, call, "t0").empty());
    // Alerting stamps only `t0`; `t1` waits until the call is connected.
    EXPECT_EQ(get(tables::cobjs, call, "t1"), "");
    EXPECT_EQ(log.count(line + "alerting"), 1);
    // The owner and the extensions on the call's legs.
    EXPECT_EQ(dialog_refreshes, (std::vector<int32_t>{30, 10, 11}));
    EXPECT_EQ(acd_refreshes, std::vector<int32_t>{2});

    set_call_state(call, call_state_connected);
    EXPECT_EQ(get(tables::cobjs, call, "state"), "connected");
    EXPECT_FALSE(get(tables::cobjs, call, "t1").empty());
    EXPECT_EQ(log.count(line + "connected"), 1);

    // Once stamped, the times stay; the same state again logs nothing.
    tables::cobjs.set(call, shared_string("t0"), shared_string("100.5"), false, false);
    // Fixed values stand in for the real stamps, so a second stamping would show even within the
    // same millisecond.
    tables::cobjs.set(call, shared_string("t1"), shared_string("200.5"), false, false);
    dialog_refreshes.clear();
    set_call_state(call, call_state_connected);
    set_call_state(call, call_state_idle);
    set_call_state(call, call_state_connected);
    EXPECT_EQ(get(tables::cobjs, call, "t0"), "100.5");
    EXPECT_EQ(get(tables::cobjs, call, "t1"), "200.5");
    // One line from the first connect, none from the repeat, and one from the return after idle
    // make two. Passing through idle does not reset `t0` or `t1` either.
    EXPECT_EQ(log.count(line + "connected"), 2);
    EXPECT_EQ(log.count(line + "idle"), 1);
}

TEST_F(call_object, active_leg_states)
{
    // A leg on hold from either side still counts as active, while a ringing, ended or stateless
    // one does not. The match is exact, so "Connected" with a capital is not active.
    struct case_ {
        const char* state;
        bool active;
    } cases[] = {
        {"connected", true}, {"holding", true},     {"onhold", true},     {"", false},
        {"alerting", false}, {"ringback", false},   {"terminated", false}, {"Connected", false},
    };
    for (const case_& c : cases)
        EXPECT_EQ(is_active_leg_state(shared_string(c.state)), c.active) << c.state;
}

} // namespace

} // namespace call_object_test_cpp

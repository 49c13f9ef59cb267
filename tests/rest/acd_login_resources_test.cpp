// Agent logins and wallboards through the router: agents, a manager, a
// user who is neither and the domain's administrators switch and read an
// extension's logins; the wallboards count the local day of the zone.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "apps/acd/acd.h"
#include "db/schema.h"
#include "domain_admin_fixture.h"
#include "prov/timezone/timezone_entry.h"
#include "rest/resources/acd_login_resources.h"
#include "rest/resources/neighbours.h"
#include "rest/wire.h"
#include "web_answers.h"

namespace acd_login_resources_test_cpp {

using namespace pbx;
using namespace rest_test;

// Central European time: +1 h, +2 h from the last Sunday of March 2:00 to
// the last Sunday of October 3:00.
const char* const zones = R"(<timezones>
  <zone name="Europe/Berlin"><gmt_offset>3600</gmt_offset><dst_offset>3600</dst_offset>
    <dst_start_month>3</dst_start_month><dst_start_day_of_week>1</dst_start_day_of_week>
    <dst_start_week_of_month>last</dst_start_week_of_month><dst_start_time>2:00</dst_start_time>
    <dst_stop_month>10</dst_stop_month><dst_stop_day_of_week>1</dst_stop_day_of_week>
    <dst_stop_week_of_month>last</dst_stop_week_of_month><dst_stop_time>3:00</dst_stop_time></zone>
</timezones>)";

// Exercises agent logins, wallboards and the acdinfo hand-over through the router, and
// wallboard_day_of by direct call. Requests change the login state that the acd functions keep,
// and the tests read it back both through those functions and through GET answers. Time comes from
// wall_now_ms, which tests move by hand, and zones come from the table filled in SetUp. Since
// statistics and zones are set up apart from the base fixture, they are cleared on both sides of a
// test, so one test's logins do not show in the next.
class acd_login_resources : public domain_admin_fixture {
protected:
    void SetUp() override
    {
        domain_admin_fixture::SetUp();
        wire_rest();
        fill_timezones(shared_string(zones));
        bob = add_account(domain, "extensions", "41", {{"web_pass", "bob-pw"}});
        sales = add_account(domain, "acds", "81", {{"all_agents", "40"}, {"display", "Sales \"West\""}});
        // Alice is now an agent of both groups and bob of 80 alone, which the tests on switching a
        // single group or several rely on.
        set_account_setting(queue, shared_string("all_agents"), shared_string("40 41"));
        acd_clear_statistics(domain);
    }
    void TearDown() override
    {
        // Goes before the base TearDown, while the domain that the statistics are cleared for is
        // still set up.
        acd_clear_statistics(domain);
        fill_timezones(shared_string());
        domain_admin_fixture::TearDown();
    }

    answer login(http_request& c, const char* account, const std::string& body, const char* group = "")
    {
        return call(c, "POST", login_path(account, group), body);
    }
    answer show(http_request& c, const char* account, const char* group = "")
    {
        return call(c, "GET", login_path(account, group));
    }
    static std::string login_path(const char* account, const char* group)
    {
        // The group travels in the query, and an empty one leaves the parameter out altogether,
        // which means "no group named" to the resource.
        return std::string("/rest/domain/pbx.test/account/") + account + "/acd_login" +
               (*group ? std::string("?group=") + group : std::string());
    }
    // A day's record of the group ("cdri").
    static void add_record(int32_t group, const char* day, const char* from)
    {
        indexed_table& records = tables::cdri;
        const int32_t row = records.create(false);
        // The call id is built from the caller, so records with different callers also have
        // different ids, such as call-old-year and call-new-year.
        records.set(row, "cid", text(std::string("call-") + from), false);
        records.set(row, "u", shared_string(group), false);
        records.set(row, "ds", day, false);
        records.set(row, "f", from, false);
        records.set(row, "s", "1609459000", true);
    }
    int32_t bob = 0;   // extension "41", an agent of 80 only
    int32_t sales = 0; // agent group "81" with the agent 40
};

TEST_F(acd_login_resources, an_agent_sees_his_records_of_a_group_and_its_state)
{
    acd_agent_logout(alice, queue);
    // Separates the two records in time: 1609459200000 + 2500 ms is printed as 1609459202.500,
    // whereas the first, with no milliseconds left over, ends in .0.
    wall_now_ms += 2500;
    acd_agent_login(alice, queue);
    acd_agent_logout(alice, sales);
    // A record of a group alice is no longer a member of.
    const int32_t former = add_account(domain, "acds", "82", {{"all_agents", "40"}});
    // The logout must come before the change of the agent list, because it makes the record while
    // alice is still a member. Afterwards the administrator sees four records and alice three.
    acd_agent_logout(alice, former);
    set_account_setting(former, shared_string("all_agents"), shared_string("41"));

    const answer of_queue = show(user_of(alice), "40", "80");
    EXPECT_EQ(of_queue.status, 200);
    EXPECT_EQ(of_queue.header("Content-Type"), "application/json");
    EXPECT_EQ(of_queue.body, R"({"loggedin":true,"times":[{"time":"1609459200.0","active":"false","acd":"80","reason":"login"},)"
                             R"({"time":"1609459202.500","active":"true","acd":"80","reason":"login"}]})");
    // Here loggedin speaks of group 81 alone, so it is false although alice is logged in to 80.
    EXPECT_EQ(show(user_of(alice), "self", "81").body,
              R"({"loggedin":false,"times":[{"time":"1609459202.500","active":"false","acd":"81","reason":"login"}]})");

    // Without a group: logged in anywhere; the former group's record only
    // for whoever may see every record.
    const std::string own = show(user_of(alice), "40").body;
    EXPECT_EQ(python_json(own, "print(d[\"loggedin\"], [t[\"acd\"] for t in d[\"times\"]], end=\"\")"),
              "True ['80', '80', '81']")
        << own;
    const std::string admin = show(domain_admin(), "40").body;
    EXPECT_EQ(python_json(admin, "print([t[\"acd\"] for t in d[\"times\"]], end=\"\")"), "['80', '80', '81', '82']")
        << admin;
    // An account that is no extension has no records.
    EXPECT_EQ(show(domain_admin(), "80").body, R"({"loggedin":false,"times":[]})");
}

TEST_F(acd_login_resources, a_manager_switches_an_agent_and_anyone_else_switches_himself)
{
    // bob does not manage 80: the named extension is ignored.
    EXPECT_EQ(login(user_of(bob), "41", R"({"login":false,"extension":"40"})", "80").body, "true");
    EXPECT_FALSE(acd_agent_logged_in(bob, queue));
    EXPECT_TRUE(acd_agent_logged_in(alice, queue));

    EXPECT_EQ(login(user_of(carol), "self", R"({"login":false,"extension":"40"})", "80").body, "true");
    EXPECT_FALSE(acd_agent_logged_in(alice, queue));
    // Nobody logged alice in to 81 in this test, so an agent counts as logged in until a logout is
    // recorded. It also shows that the switch stayed within the named group.
    EXPECT_TRUE(acd_agent_logged_in(alice, sales));

    // An administrator posting to the manager's account switches the
    // agent too; PUT works as POST.
    EXPECT_EQ(call(domain_admin(), "PUT", login_path("42", "80"), R"({"login":true,"extension":"40"})").body, "true");
    EXPECT_TRUE(acd_agent_logged_in(alice, queue));
    // A name that is no extension of the domain switches the account itself.
    EXPECT_EQ(login(domain_admin(), "42", R"({"login":false,"extension":"80"})", "80").body, "true");
    EXPECT_TRUE(acd_agent_logged_in(alice, queue));
}

TEST_F(acd_login_resources, bodies_without_a_boolean_login_change_nothing)
{
    // Alice starts logged out everywhere, so a body wrongly read as a login, such as the string
    // "true" or the number 1, would show up at once.
    acd_agent_logout(alice, queue);
    acd_agent_logout(alice, sales);
    // Wrong type, wrong shape, empty and cut-off bodies are treated alike: status 200 with the
    // body false, not an error status.
    for (const char* body : {R"({"login":"true"})", R"({"login":1})", "[true]", "", "{\"login\":tru"}) {
        const answer a = login(user_of(alice), "40", body);
        EXPECT_EQ(a.status, 200) << body;
        EXPECT_EQ(a.body, "false") << body;
        EXPECT_FALSE(acd_agent_logged_in_any(alice)) << body;
    }
    // Without a group: into every group where alice is an agent, and a
    // group name that is no agent group counts as none.
    EXPECT_EQ(login(user_of(alice), "40", R"({"login":true})", "41").body, "true");
    EXPECT_TRUE(acd_agent_logged_in(alice, queue));
    EXPECT_TRUE(acd_agent_logged_in(alice, sales));
    EXPECT_EQ(login(user_of(alice), "40", R"({"login":false})").body, "true");
    EXPECT_FALSE(acd_agent_logged_in_any(alice));
}

TEST_F(acd_login_resources, a_refused_login_or_logout_still_answers_true)
{
    // At most one group for alice, who is in 80 already.
    acd_agent_logout(alice, sales);
    set_account_setting(alice, shared_string("num_acds"), shared_string("1"));
    // The answer true means the request was understood, not that the state changed. A client that
    // needs the outcome has to read it with a GET.
    EXPECT_EQ(login(user_of(alice), "40", R"({"login":true})", "81").body, "true");
    EXPECT_FALSE(acd_agent_logged_in(alice, sales));
    // The group keeps one agent besides the one leaving.
    acd_agent_logout(bob, queue);
    set_account_setting(queue, shared_string("minstaff"), shared_string("1"));
    EXPECT_EQ(login(user_of(alice), "40", R"({"login":false})", "80").body, "true");
    EXPECT_TRUE(acd_agent_logged_in(alice, queue));
}

TEST_F(acd_login_resources, who_may_see_and_switch_a_login)
{
    // Sharing a group gives no right to see a colleague: bob is refused although he and alice are
    // both agents of 80. A request without a session also gets 403.
    struct case_ {
        const char* who;
        const char* account;
        int status;
    } cases[] = {
        {"alice", "40", 200}, {"bob", "40", 403},   {"carol", "40", 200}, {"carol", "41", 200},
        {"admin", "41", 200}, {"other", "40", 403}, {"none", "40", 403},
    };
    for (const case_& k : cases) {
        const std::string who = k.who;
        http_request& c = who == "alice"   ? user_of(alice)
                          : who == "bob"   ? user_of(bob)
                          : who == "carol" ? user_of(carol)
                          : who == "admin" ? domain_admin()
                          : who == "other" ? other_admin()
                                           : no_session();
        const answer a = show(c, k.account, "80");
        EXPECT_EQ(a.status, k.status) << k.who << " " << k.account;
        if (k.status == 403)
            EXPECT_EQ(a.header("Cache-Control"), "") << k.who;
    }
    EXPECT_TRUE(acd_agent_logged_in(alice, queue));
    // The refusal has to come before the login is touched, which the state checked before and
    // after confirms.
    EXPECT_EQ(login(user_of(bob), "40", R"({"login":false})", "80").status, 403);
    EXPECT_TRUE(acd_agent_logged_in(alice, queue));

    env->log->clear();
    EXPECT_EQ(call(user_of(alice), "DELETE", login_path("40", "80")).status, 404);
    EXPECT_TRUE(env->log->has("4 REST: Unsupported call for login/logout")) << env->log->all();
}

TEST_F(acd_login_resources, the_user_wallboard_lists_the_groups_he_is_in_or_manages)
{
    // Alice stays in the agent list of 81, yet the wallboard below leaves it out: for an agent the
    // list follows the current logins, while carol gets both groups as their manager.
    acd_agent_logout(alice, sales);
    EXPECT_EQ(call(user_of(alice), "GET", "/rest/user/self/wallboard").body, R"([{"display":"","name":"80"}])");
    EXPECT_EQ(call(user_of(carol), "GET", "/rest/user/self/wallboard").body,
              R"([{"display":"","name":"80"},{"display":"Sales \"West\"","name":"81"}])");
    // The board belongs to the account in the path, so an administrator gets the same body as
    // alice herself.
    EXPECT_EQ(call(user_of(alice), "GET", "/rest/user/40@pbx.test/wallboard").body,
              call(domain_admin(), "GET", "/rest/user/40@pbx.test/wallboard").body);
    EXPECT_EQ(call(user_of(bob), "GET", "/rest/user/40@pbx.test/wallboard").status, 403);

    // A list of groups gives their statistics; a list without one is
    // refused, as is any other method.
    const std::string two = call(user_of(alice), "GET", "/rest/user/self/wallboard/80,81,80,nosuch").body;
    EXPECT_EQ(python_json(two, "print(sorted(d[\"acds\"]), sorted(d), end=\"\")"),
              "['80', '81'] ['acds', 'agents', 'current', 'history']")
        << two;
    struct case_ {
        const char* method;
        // 40 is an extension and no group, and ",," holds no name at all, so neither list leaves a
        // group to report on.
        std::string list;
    } refused[] = {{"GET", "40,nosuch"}, {"GET", ",,"}, {"POST", "80"}};
    for (const case_& k : refused) {
        env->log->clear();
        const answer a = call(user_of(alice), k.method, "/rest/user/self/wallboard/" + k.list);
        EXPECT_EQ(a.status, 404) << k.list;
        EXPECT_TRUE(env->log->has("4 REST: Unsupported call for domain admins")) << env->log->all();
    }
    // Ten thousand names are looked up one by one.
    std::string many = "80";
    for (int i = 0; i < 10000; ++i)
        many += ",g" + std::to_string(i);
    // One valid group among the ten thousand unknown names is enough for a 200.
    EXPECT_EQ(call(user_of(alice), "GET", "/rest/user/self/wallboard/" + many).status, 200);
}

TEST_F(acd_login_resources, wallboards_count_the_local_day_of_the_zone)
{
    // 2020-12-31 23:30 UTC is already 00:30 on New Year's day in Berlin.
    wall_now_ms = 1'609'457'400'000;
    set_account_setting(alice, shared_string("tz"), shared_string("Europe/Berlin"));
    add_record(queue, "20201231", "old-year");
    add_record(queue, "20210101", "new-year");
    add_record(sales, "20210101", "other-group");

    // Alice's own zone decides here. The record of group 81 bears the same day, so its absence
    // shows that the history is limited to the requested group.
    const std::string user_board = call(user_of(alice), "GET", "/rest/user/self/wallboard/80").body;
    EXPECT_EQ(python_json(user_board, "print([h[\"from\"] for h in d[\"history\"]], end=\"\")"), "['new-year']")
        << user_board;
    // The group's own board takes the domain's zone, here none: UTC.
    const answer group_board = call(domain_admin(), "GET", "/rest/acd/80@pbx.test/wallboard");
    EXPECT_EQ(group_board.header("Content-Type"), "application/json");
    EXPECT_EQ(python_json(group_board.body, "print([h[\"from\"] for h in d[\"history\"]], end=\"\")"), "['old-year']")
        << group_board.body;
    tables::domains.set(domain, "tz", "Europe/Berlin", true, false);
    // Cleared after the change of zone so that nothing counted for the UTC day can carry over into
    // the second board.
    acd_clear_statistics(domain);
    EXPECT_EQ(python_json(call(domain_admin(), "GET", "/rest/acd/80@pbx.test/wallboard").body,
                          "print([h[\"from\"] for h in d[\"history\"]], end=\"\")"),
              "['new-year']");

    // Being an agent opens the user's wallboard but not the group's own, and an administrator
    // needs to be of the same domain.
    EXPECT_EQ(call(user_of(alice), "GET", "/rest/acd/80@pbx.test/wallboard").status, 403);
    EXPECT_EQ(call(other_admin(), "GET", "/rest/acd/80@pbx.test/wallboard").status, 403);
    env->log->clear();
    EXPECT_EQ(call(domain_admin(), "POST", "/rest/acd/80@pbx.test/wallboard").status, 404);
    EXPECT_TRUE(env->log->has("4 REST: Unsupported call")) << env->log->all();
}

TEST_F(acd_login_resources, the_day_runs_from_local_midnight_for_24_hours)
{
    // In the first row 23:30 UTC plus one hour is 00:30 on 1 January, and local midnight lies one
    // hour before UTC midnight: 1609459200000 - 3600000 = 1609455600000. In the last row it is
    // 12:00 UTC, or 14:00 in summer time, but the start uses the +1 h in force at midnight and so
    // is 23:00 UTC of the day before.
    struct case_ {
        const char* zone;
        uint64_t now;
        const char* key;
        uint64_t start;
    } cases[] = {
        {"Europe/Berlin", 1'609'457'400'000, "20210101", 1'609'455'600'000}, // 00:30 local, 23:30 UTC
        {"Europe/Berlin", 1'609'455'000'000, "20201231", 1'609'369'200'000}, // 23:50 local
        {"", 1'609'457'400'000, "20201231", 1'609'372'800'000},              // UTC
        {"Nowhere/Else", 1'609'457'400'000, "20201231", 1'609'372'800'000},  // an unknown zone: UTC
        // 28 March 2021: the clocks go forward, the day is still 24 h.
        {"Europe/Berlin", 1'616'932'800'000, "20210328", 1'616'886'000'000},
    };
    for (const case_& k : cases) {
        const wallboard_day day = wallboard_day_of(shared_string(k.zone), time_ms(k.now));
        EXPECT_EQ(str(day.key), k.key) << k.zone << " " << k.now;
        EXPECT_EQ(day.start.value, k.start) << k.zone << " " << k.now;
        // The length is fixed even when the clocks change. On 28 March 2021 the local day has 23
        // hours, so the end lies at 01:00 local time on the 29th.
        EXPECT_EQ(day.end.value - day.start.value, 86'400'000u) << k.zone;
    }
}

TEST_F(acd_login_resources, acdinfo_goes_to_the_scripts_which_answer_later)
{
    // Dispatched directly instead of through call, since these requests produce no immediate
    // answer to return.
    rest_dispatch(user_of(alice), "GET", "/rest/user/self/acdinfo", shared_string(), shared_string(), "pbx.test",
                  "x=1");
    EXPECT_EQ(you.count(), 0) << "no script: no answer";

    // Static because the lambda below captures nothing and could not reach an ordinary local. It
    // is cleared at once, since a static keeps its content if the test runs again in the same
    // process.
    static std::vector<std::string> seen;
    seen.clear();
    // Takes hold of the hooks before the next line replaces one of them, so it must stay above the
    // assignment.
    test_support::seam_override<rest_resources_neighbours> saved{rest_resources_hooks};
    rest_resources_hooks.jsGetAcdInfo = [](int32_t connection, int32_t account, int32_t in_domain,
                                           const shared_string& query) {
        seen.push_back(std::to_string(connection) + " " + std::to_string(account) + " " + std::to_string(in_domain) +
                       " " + str(query));
    };
    http_request& c = user_of(alice);
    // Copied before the request is handed over, so the expected text does not depend on the
    // connection afterwards.
    const int32_t id = c.id;
    rest_dispatch(c, "GET", "/rest/user/self/acdinfo", shared_string(), shared_string(), "pbx.test", "day=1&acd=80");
    // The script gets the connection's id, with which it can answer later, then the account, the
    // domain and the query text unchanged.
    EXPECT_EQ(seen, (std::vector<std::string>{std::to_string(id) + " " + std::to_string(alice) + " " +
                                              std::to_string(domain) + " day=1&acd=80"}));
    EXPECT_EQ(you.count(), 0);
    EXPECT_EQ(call(user_of(bob), "GET", "/rest/user/40@pbx.test/acdinfo").status, 403);
    env->log->clear();
    EXPECT_EQ(call(user_of(alice), "POST", "/rest/user/self/acdinfo").status, 404);
    EXPECT_TRUE(env->log->has("4 REST: Unsupported call for ACD info")) << env->log->all();
    // Still one entry: the refused request for another user and the unsupported POST were stopped
    // before the script was called.
    EXPECT_EQ(seen.size(), 1u);
}

} // namespace acd_login_resources_test_cpp

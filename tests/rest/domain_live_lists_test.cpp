// The live lists of a domain's accounts (/rest/domain/<d>/srvflags,
// paging, callingcards, orbits, acds, hunts, conferences, attendants,
// ivrnodes, colines) and the park orbits a user may watch
// (/rest/user/<u>/orbits). python3's json module reads every answer.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "accounts/neighbours.h"
#include "db/schema.h"
#include "domain_admin_fixture.h"
#include "presence/feature_neighbours.h"
#include "support/run_peer.h"
#include "support/seam_override.h"

namespace domain_live_lists_test_cpp {

using namespace pbx;
using namespace rest_test;

// The accounts that the fake agent-group state counts as logged in.
std::set<int32_t> logged_in;
// The service flags whose state the fake reports as "true".
std::set<int32_t> flags_on;

class domain_live_lists : public domain_admin_fixture {
protected:
    void SetUp() override
    {
        domain_admin_fixture::SetUp();
        logged_in.clear();
        flags_on.clear();
        feature_neighbours.acd_agent_logged_in = [](int32_t agent, int32_t) { return logged_in.count(agent) > 0; };
        accounts_neighbours.service_flag_state = [](int32_t account) {
            return shared_string(flags_on.count(account) ? "true" : "false");
        };
    }

    // An account of a type the account fixture has no table for, with its
    // type row in the table.
    int32_t add_typed(table& rows, const char* type, const char* name,
                      const std::map<std::string, std::string>& columns = {})
    {
        const int32_t account = add_account(domain, type, name);
        const int32_t row = rows.create(false);
        for (const auto& [column, value] : columns)
            rows.set(row, text(column), text(value), true, false);
        tables::users.set(account, "id", shared_string(row), true, false);
        return account;
    }
    // A call object owned by the account.
    static int32_t add_call(int32_t owner, const char* from, const char* to = "", const char* ss = "",
                            int32_t parked_by = 0)
    {
        const int32_t row = tables::cobjs.create(false);
        tables::cobjs.set(row, "iu", shared_string(owner), false, false);
        tables::cobjs.set(row, "from", from, false, false);
        tables::cobjs.set(row, "to", to, false, false);
        tables::cobjs.set(row, "ss", ss, false, false);
        tables::cobjs.set(row, "ia", parked_by ? shared_string(parked_by) : shared_string(), false, false);
        return row;
    }

    test_support::seam_override<feature_key_services> saved_features_{feature_neighbours};
};

// python3 reads the text as JSON: "ok" or the error.
std::string python_reads(const std::string& json)
{
    return peer::run("python3 -c 'import json,sys\n"
                     "try:\n json.loads(sys.stdin.read()); print(\"ok\", end=\"\")\n"
                     "except ValueError as e:\n print(e, end=\"\")'",
                     json)
        .out;
}

TEST_F(domain_live_lists, every_list_answers_its_members_in_order_and_python_reads_it)
{
    const int32_t flag = add_typed(tables::srvflags, "srvflags", "70", {{"mode", "clock"}, {"state", "false"}});
    const int32_t hoot = add_typed(tables::hoots, "hoots", "71", {{"mode", "page"}});
    add_typed(tables::callingcards, "callingcards", "72");
    const int32_t orbit = add_typed(tables::orbits, "orbits", "73");
    add_typed(tables::orbits, "orbits", "74");
    const int32_t group = add_account(domain, "acds", "81", {{"all_agents", "42 40 42 99 85"}});
    const int32_t hunt = add_account(domain, "hunts", "85", {{"st1_ext", "42 40"}, {"st3_ext", "40 39"},
                                                              {"st4_ext", "30"}});
    const int32_t conference = add_account(domain, "conferences", "86", {{"type", "moderated"}});
    add_account(domain, "attendants", "87");
    add_typed(tables::ivrnodes, "ivrnodes", "88");
    add_account(domain, "colines", "89", {{"trunk", "3"}, {"type", "fxo"}, {"leg", "7"},
                                          {"user", std::to_string(alice)}});
    add_account(domain, "colines", "90", {{"trunk", "3"}, {"type", "fxo"}, {"leg", "0"}, {"user", "0"}});
    flags_on.insert(flag);
    logged_in = {carol, hunt};  // 40 is logged out, 85 is no extension
    add_call(orbit, "\"Bob\" <sip:41@pbx.test>", "sip:73@pbx.test", "12.5", alice);
    add_call(hunt, "a");
    add_call(hunt, "b");
    add_call(conference, "c");
    add_call(group, "d");

    struct case_ {
        const char* list;
        std::string expected;
    } const cases[] = {
        {"srvflags", "[{\"name\":\"70\",\"display\":\"\",\"mode\":\"clock\",\"state\":true}]"},
        {"paging", "[{\"id\":" + std::to_string(hoot) + ",\"name\":\"71\",\"display\":\"\",\"mode\":\"page\"}]"},
        {"callingcards", "[{\"name\":\"72\",\"display\":\"\"}]"},
        {"orbits", "[{\"name\":\"73\",\"display\":\"\",\"calls\":[\"\\\"Bob\\\" <sip:41@pbx.test>\"]},"
                   "{\"name\":\"74\",\"display\":\"\",\"calls\":[]}]"},
        {"acds", "[{\"name\":\"80\",\"display\":\"\",\"agents\":[],\"calls\":0},"
                 "{\"name\":\"81\",\"display\":\"\",\"agents\":[\"42\",\"42\"],\"calls\":1}]"},
        {"hunts", "[{\"name\":\"85\",\"display\":\"\",\"agents\":[\"39\",\"40\",\"42\"],\"calls\":2}]"},
        {"conferences", "[{\"name\":\"86\",\"display\":\"\",\"type\":\"moderated\",\"calls\":1}]"},
        {"attendants", "[{\"name\":\"87\",\"display\":\"\",\"calls\":0}]"},
        {"ivrnodes", "[{\"name\":\"88\",\"display\":\"\"}]"},
        {"colines", "[{\"name\":\"89\",\"trunk\":\"3\",\"type\":\"fxo\",\"user\":\"40\",\"display\":\"\",\"calls\":1},"
                    "{\"name\":\"90\",\"trunk\":\"3\",\"type\":\"fxo\",\"user\":\"\",\"display\":\"\",\"calls\":0}]"},
    };
    for (const case_& k : cases) {
        SCOPED_TRACE(k.list);
        const answer a = call(domain_admin(), "GET", std::string("/rest/domain/pbx.test/") + k.list);
        EXPECT_EQ(a.status, 200);
        EXPECT_EQ(a.header("Content-Type"), "application/json");
        EXPECT_EQ(a.body, k.expected);
        EXPECT_EQ(python_reads(a.body), "ok");
        // The other domain has none of them.
        EXPECT_EQ(call(system_admin(), "GET", std::string("/rest/domain/other.test/") + k.list).body, "[]");
    }

    // The user's view: the call as an object, "start" in ms (12.5 s is
    // 12005 ms), the owner by name.
    const answer mine = call(user_of(alice), "GET", "/rest/user/40@pbx.test/orbits");
    EXPECT_EQ(mine.body, "[{\"name\":\"73\",\"display\":\"\",\"calls\":[{\"from\":\"\\\"Bob\\\" <sip:41@pbx.test>\","
                         "\"to\":\"sip:73@pbx.test\",\"start\":12005,\"owner\":\"40\"}]},"
                         "{\"name\":\"74\",\"display\":\"\",\"calls\":[]}]");
    EXPECT_EQ(python_reads(mine.body), "ok");
}

TEST_F(domain_live_lists, user_orbits_hide_what_the_user_may_not_watch_and_name_no_lost_owner)
{
    const int32_t orbit = add_typed(tables::orbits, "orbits", "73");
    add_typed(tables::orbits, "orbits", "74");
    add_call(orbit, "x", "y", "1609459200.250", 9999);
    struct case_ {
        const char* dialog_subscribe;
        const char* expected_names;  // the orbits listed, by name
    } const cases[] = {
        {"", "73 74"},
        {"73", "73"},
        {"99 :x", ""},
    };
    for (const case_& k : cases) {
        SCOPED_TRACE(k.dialog_subscribe);
        set_user(carol, "dialog_subscribe", k.dialog_subscribe);
        const std::string body = call(user_of(carol), "GET", "/rest/user/42@pbx.test/orbits").body;
        std::string names;
        for (size_t at = body.find("{\"name\":\""); at != std::string::npos; at = body.find("{\"name\":\"", at + 1))
            names += (names.empty() ? "" : " ") + body.substr(at + 9, 2);
        EXPECT_EQ(names, k.expected_names) << body;
        if (std::string(k.expected_names).find("73") != std::string::npos) {
            EXPECT_NE(body.find("\"start\":1609459200250,\"owner\":\"\""), std::string::npos) << body;
        }
    }
}

TEST_F(domain_live_lists, refusals_and_unsupported_methods_log_each_lists_own_text)
{
    struct case_ {
        const char* path;
        const char* logged;
    } const cases[] = {
        {"/rest/domain/pbx.test/srvflags", "REST: Unsupported call for service flags"},
        {"/rest/domain/pbx.test/paging", "REST: Unsupported call for paging"},
        {"/rest/domain/pbx.test/callingcards", "REST: Unsupported call for calling cards"},
        {"/rest/domain/pbx.test/orbits", "REST: Unsupported call for park orbits"},
        {"/rest/domain/pbx.test/acds", "REST: Unsupported call for park orbits"},
        {"/rest/domain/pbx.test/hunts", "REST: Unsupported call for hunt groups"},
        {"/rest/domain/pbx.test/conferences", "REST: Unsupported call for conferences"},
        {"/rest/domain/pbx.test/attendants", "REST: Unsupported call for attendants"},
        {"/rest/domain/pbx.test/ivrnodes", "REST: Unsupported call for service flags"},
        {"/rest/domain/pbx.test/colines", "REST: Unsupported call for colines"},
        {"/rest/user/40@pbx.test/orbits", "REST: Unsupported call for park orbits"},
    };
    for (const case_& k : cases) {
        SCOPED_TRACE(k.path);
        const bool user = std::string(k.path).find("/user/") != std::string::npos;
        // The permission test first: a stranger gets 403 for any method.
        EXPECT_EQ(call(other_admin(), "POST", k.path).status, 403);
        EXPECT_EQ(call(user ? user_of(carol) : user_of(alice), "GET", k.path).status, 403);
        env->log->clear();
        const answer a = call(user ? user_of(alice) : domain_admin(), "POST", k.path);
        EXPECT_EQ(a.status, 404);
        EXPECT_EQ(refusal(a), refusal_for(a.status));
        EXPECT_EQ(a.header("Content-Type"), "application/json");
        EXPECT_TRUE(env->log->has(std::string("4 ") + k.logged)) << env->log->all();
    }
}

} // namespace domain_live_lists_test_cpp

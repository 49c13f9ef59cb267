// Message templates, the marks of missed calls and the two dial entries
// through the router: stored template texts that are no JSON arrays, marks
// kept within the caller's own records, and calls from a hunt group and an
// IVR node with the caller number the domain allows.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "db/schema.h"
#include "net/neighbours.h"
#include "records_fixture.h"
#include "rest/wire.h"
#include "support/log_capture.h"

namespace messaging_dial_resources_test_cpp {

using namespace pbx;
using namespace rest_test;

class messaging_dial_resources : public records_fixture {
protected:
    void SetUp() override
    {
        records_fixture::SetUp();
        wire_rest();
        net_neighbours.notify_admin = [](int, int, const shared_string&, const shared_string&, const shared_string&) {};
        hunt = add_typed(domain, "hunts", tables::hunts, "70");
        node = add_typed(domain, "ivrnodes", tables::ivrnodes, "60", {{"display", "Menu"}});
    }
    // A "cdr" row of the domain for the call id, from and to; with a leg
    // ("cdre") of the account when it is not 0.
    static int32_t add_cdr(int32_t in_domain, const char* id, const char* from, const char* to, int32_t leg_of = 0)
    {
        indexed_table& cdr = tables::cdr;
        const int32_t row = cdr.create(false);
        cdr.set(row, "i", id, false);
        cdr.set(row, "d", shared_string(in_domain), false);
        cdr.set(row, "f", from, false);
        cdr.set(row, "t", to, true);
        if (leg_of != 0) {
            const int32_t leg = tables::cdre.create(false);
            tables::cdre.set(leg, "cid", id, false);
            tables::cdre.set(leg, "u", shared_string(leg_of), true);
        }
        return row;
    }
    static std::string mark(int32_t row) { return str(tables::cdr.get(row, "calledback")); }
    answer update(http_request& c, const std::string& body, const char* method = "POST")
    {
        return call(c, method, "/rest/domain/pbx.test/account/40/update_cdrs", body);
    }
    // A route for 555xxxx through a trunk of the domain, for the node.
    void route_numbers()
    {
        const int32_t trunk = tables::trunks.create(false);
        tables::trunks.set(trunk, "domain", shared_string(domain), false, false);
        tables::trunks.set(trunk, "name", "Out", false, false);
        tables::trunks.set(trunk, "outbound_proxy", "192.0.2.50", true, false);
        const int32_t plan = tables::dial_plan.create(false);
        tables::dial_plan.set(plan, "domain", shared_string(domain), false, false);
        tables::dial_plan.set(plan, "name", "Out", true, false);
        const int32_t entry = tables::dial_plan_entry.create(false);
        tables::dial_plan_entry.set(entry, "id", shared_string(plan), false, false);
        tables::dial_plan_entry.set(entry, "preference", "100", false, false);
        tables::dial_plan_entry.set(entry, "pattern", "555xxxx", false, false);
        tables::dial_plan_entry.set(entry, "trunk", shared_string(trunk), true, false);
        tables::users.set(node, "dial_plan", shared_string(plan), true, false);
    }
    // The From of the node's newest call.
    std::string node_call_from()
    {
        const resultset calls = tables::cobjs.list("iu", shared_string(node));
        resultset::iterator it = calls.end();
        it.prev();
        return *it > 0 ? str(tables::cobjs.get(*it, "from")) : std::string();
    }
    int32_t hunt = 0; // "70"
    int32_t node = 0; // "60", display "Menu"
};

TEST_F(messaging_dial_resources, templates_are_the_domain_lists_or_empty_ones)
{
    struct case_ {
        const char* groups;
        const char* messages;
        const char* answer;
    } cases[] = {
        {"", "", R"({"groups":[],"messages":[]})"},
        {R"([{"id":1,"name":"Sales"}])", R"(["Back in 5 minutes","Call me \"now\""])",
         R"({"groups":[{"id":1,"name":"Sales"}],"messages":["Back in 5 minutes","Call me \"now\""]})"},
        {R"({"id":1})", "not json", R"({"groups":[],"messages":[]})"},
        {R"(["a",])", "[\"\x01\"]", R"({"groups":[],"messages":[]})"},
        {" [ 1.5e3 , null ] ", "[\"caf\xc3\xa9\"]", R"({"groups": [ 1.5e3 , null ] ,"messages":["café"]})"},
    };
    for (const case_& k : cases) {
        tables::domains.set(domain, "msggrp", k.groups, false, false);
        tables::domains.set(domain, "msgpre", k.messages, true, false);
        const answer a = call(user_of(alice), "GET", "/rest/domain/pbx.test/account/self/msgtempl");
        EXPECT_EQ(a.status, 200) << k.groups;
        EXPECT_EQ(a.header("Content-Type"), "application/json");
        EXPECT_EQ(a.body, k.answer) << k.groups << " / " << k.messages;
    }
    EXPECT_EQ(call(user_of(carol), "GET", "/rest/domain/pbx.test/account/40/msgtempl").status, 403);
    env->log->clear();
    EXPECT_EQ(call(user_of(alice), "POST", "/rest/domain/pbx.test/account/40/msgtempl").status, 404);
    EXPECT_TRUE(env->log->has("4 REST: Unsupported call")) << env->log->all();
}

TEST_F(messaging_dial_resources, marks_stay_within_the_callers_own_records)
{
    const int32_t own = add_cdr(domain, "own@h", "sip:5550100@x", "sip:40@pbx.test", alice);
    const int32_t colleague = add_cdr(domain, "carol@h", "sip:5550100@x", "sip:40@pbx.test", carol);
    const int32_t tenant = add_cdr(other_domain, "other@h", "sip:5550100@x", "sip:40@pbx.test", other_user);
    const int32_t blank = add_cdr(domain, "blank@h", "", "", alice);
    const int32_t blank_elsewhere = add_cdr(other_domain, "blank-other@h", "", "", other_user);

    EXPECT_EQ(update(user_of(alice), R"({"from":"sip:5550100@x","to":"sip:40@pbx.test","calledback":"yes"})").body,
              "true");
    EXPECT_EQ(mark(own), "yes");
    EXPECT_EQ(mark(colleague), "");
    EXPECT_EQ(mark(tenant), "");
    // The domain's administrator marks every record of the domain.
    EXPECT_EQ(update(domain_admin(), R"({"from":"sip:5550100@x","to":"sip:40@pbx.test","calledback":"later"})").body,
              "true");
    EXPECT_EQ(mark(own), "later");
    EXPECT_EQ(mark(colleague), "later");
    EXPECT_EQ(mark(tenant), "");

    // Viewed calls by id: strings only, and again only the caller's own.
    EXPECT_EQ(update(user_of(alice), R"({"viewedcdrs":[7,"carol@h","other@h",null,"own@h","nosuch"]})").body, "true");
    EXPECT_EQ(mark(own), "true");
    EXPECT_EQ(mark(colleague), "later");
    EXPECT_EQ(mark(tenant), "");
    EXPECT_EQ(update(user_of(alice), R"({"viewedcdrs":123})").body, "true");

    // Without from and to: the records whose from and to are empty; a body
    // that is no object counts as one without members.
    tables::cdr.set(blank, "calledback", "x", true);
    tables::cdr.set(blank_elsewhere, "calledback", "x", true);
    EXPECT_EQ(update(user_of(alice), "garbage").body, "true");
    EXPECT_EQ(mark(blank), "");
    EXPECT_EQ(mark(blank_elsewhere), "x");
    EXPECT_EQ(mark(own), "true");

    EXPECT_EQ(update(user_of(alice), "", "GET").body, "{}");
    env->log->clear();
    EXPECT_EQ(update(user_of(alice), "{}", "PUT").status, 404);
    EXPECT_TRUE(env->log->has("4 REST: Unsupported call")) << env->log->all();
    EXPECT_EQ(update(user_of(carol), R"({"viewedcdrs":["own@h"]})").status, 403);
}

TEST_F(messaging_dial_resources, the_hunt_group_calls_the_number_for_its_administrators)
{
    test_support::log_capture app(log_category_app, 7);
    const answer a = call(domain_admin(), "GET", "/rest/hunt/70@pbx.test/dial/5550100");
    EXPECT_EQ(a.status, 200);
    EXPECT_EQ(a.body, "true");
    EXPECT_TRUE(app.has("7 Hunt: Click to hunt 5550100")) << app.all();

    app.clear();
    struct case_ {
        const char* who;
        const char* method;
        const char* headers;
        int status;
    } cases[] = {
        {"user", "GET", "", 403},
        {"other", "GET", "", 403},
        {"admin", "GET", "Host: pbx.test\r\nOrigin: http://evil.example\r\n", 403},
        {"admin", "GET", "Host: pbx.test\r\nReferer: http://pbx.test.evil.example/x\r\n", 403},
        {"admin", "GET", "Referer: http://pbx.test/x\r\n", 403}, // no Host to compare with
        {"admin", "POST", "", 404},
        {"admin", "DELETE", "", 404},
    };
    for (const case_& k : cases) {
        const std::string who = k.who;
        http_request& c = who == "user" ? user_of(alice) : who == "other" ? other_admin() : domain_admin();
        EXPECT_EQ(call_with(c, k.method, "/rest/hunt/70@pbx.test/dial/5550100", k.headers).status, k.status)
            << k.who << " " << k.method << " " << k.headers;
    }
    EXPECT_FALSE(app.has("7 Hunt: Click to hunt 5550100")) << app.all();
    // The system's own pages may ask.
    EXPECT_EQ(call_with(domain_admin(), "GET", "/rest/hunt/70@pbx.test/dial/5550101",
                        "Host: pbx.test\r\nOrigin: http://pbx.test\r\nReferer: http://pbx.test/hunt.htm?x=1\r\n")
                  .body,
              "true");
    EXPECT_TRUE(app.has("7 Hunt: Click to hunt 5550101")) << app.all();
}

TEST_F(messaging_dial_resources, the_ivr_node_presents_a_caller_number_only_as_the_domain_allows)
{
    route_numbers();
    const std::string node_from = str(account_name_addr(node));
    struct case_ {
        const char* policy;
        const char* query;
        std::string from;
        bool refused;
    } cases[] = {
        {"ani", "", node_from, false},
        {"ani", "?ani=2125550199", "\"Menu\" <sip:2125550199@pbx.test>", false},
        {"", "?ani=2125550199", node_from, true},
        {"nanpa", "?ani=%2B12125550199", "\"Menu\" <sip:+12125550199@pbx.test>", false},
        {"nanpa", "?ani=5550199", node_from, true},
    };
    for (const case_& k : cases) {
        tables::domains.set(domain, "anipolicy", k.policy, true, false);
        env->log->clear();
        const answer a = call(domain_admin(), "GET", std::string("/rest/ivrnode/60@pbx.test/dial/5550100") + k.query);
        EXPECT_EQ(a.status, 200) << k.query;
        EXPECT_EQ(a.body, "true") << k.query;
        EXPECT_EQ(node_call_from(), k.from) << k.policy << " " << k.query;
        const bool logged = env->log->all().find("not allowed for IVR node 60") != std::string::npos;
        EXPECT_EQ(logged, k.refused) << env->log->all();
    }
    // A number that cannot be reached is still answered "true".
    EXPECT_EQ(call(domain_admin(), "GET", "/rest/ivrnode/60@pbx.test/dial/9999").body, "true");
    EXPECT_EQ(call(user_of(alice), "GET", "/rest/ivrnode/60@pbx.test/dial/5550100").status, 403);
    EXPECT_EQ(call_with(domain_admin(), "GET", "/rest/ivrnode/60@pbx.test/dial/5550100",
                        "Host: pbx.test\r\nOrigin: https://evil.example\r\n")
                  .status,
              403);
    env->log->clear();
    EXPECT_EQ(call(domain_admin(), "PUT", "/rest/ivrnode/60@pbx.test/dial/5550100").status, 404);
    EXPECT_TRUE(env->log->has("4 REST: Unsupported call")) << env->log->all();
}

} // namespace messaging_dial_resources_test_cpp

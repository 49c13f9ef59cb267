#include "call/dialplan/agent_plans.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <utility>
#include <vector>

#include "accounts/neighbours.h"
#include "core/regex.h"
#include "presence/feature_neighbours.h"
#include "routing_fixture.h"
#include "support/log_capture.h"
#include "support/seam_override.h"

namespace agent_plans_test_cpp {

using namespace pbx;
using call_test::ss;
using call_test::str;

namespace {

// The agent log-ins the fakes answer: (agent, group) pairs.
std::set<std::pair<int32_t, int32_t>> logged_in;
// Service flags that are on.
std::set<int32_t> flags_on;

class agent_plans : public call_test::routing_fixture {
protected:
    void SetUp() override
    {
        routing_fixture::SetUp();
        logged_in.clear();
        flags_on.clear();
        feature_neighbours.acd_agent_logged_in = [](int32_t agent, int32_t group) {
            return logged_in.count({agent, group}) != 0;
        };
        feature_neighbours.acd_agent_logged_in_any = [](int32_t agent) {
            for (const auto& pair : logged_in)
                if (pair.first == agent)
                    return true;
            return false;
        };
        accounts_neighbours.service_flag_state = [](int32_t account) {
            return shared_string(flags_on.count(account) != 0 ? "true" : "false");
        };
    }
    void TearDown() override
    {
        routing_fixture::TearDown();
    }

    static int32_t group(int32_t domain, const std::string& name, const std::string& plan)
    {
        const int32_t g = add_account(domain, "acds", name);
        tables::users.set(g, "dial_plan", ss(plan), false, false);
        return g;
    }
    static void set_plan(int32_t account, int32_t plan)
    {
        tables::users.set(account, "dial_plan", shared_string(plan), false, false);
    }
    static std::string cmc(int32_t account, const std::string& number, int32_t held_line = 0)
    {
        return str(dialplan_match_for_extcall(account, ss(number), held_line));
    }

    test_support::seam_override<feature_key_services> saved_features_{feature_neighbours};
    test_support::seam_override<account_neighbours> saved_accounts_{accounts_neighbours};
};

} // namespace

TEST_F(agent_plans, agent_takes_the_plan_of_its_lowest_group)
{
    const int32_t d = domain("example.com", {{"default_dialplan", "77"}});
    const int32_t agent = extension(d, "201");
    const int32_t off = group(d, "500", "11");
    tables::users.set(off, "disabled", "true", false, false);
    const int32_t low = group(d, "501", "12");
    const int32_t other_domain = group(domain("other.com"), "502", "13");
    const int32_t high = group(d, "503", "30");
    const int32_t no_plan = group(d, "504", "");
    test_support::log_capture log(log_category_app, 9);

    EXPECT_EQ(choose_agent_dialplan(agent, d), 0); // logged in nowhere
    logged_in = {{agent, off}, {agent, high}, {agent, other_domain}, {agent, low}, {agent, no_plan}};
    EXPECT_EQ(choose_agent_dialplan(agent, d), 12); // a deleted plan's id all the same
    EXPECT_EQ(log.lines(), std::vector<std::string>{"5 Agent 201 using ACD 501 dialplan"});

    log.clear();
    logged_in = {{agent, no_plan}};
    EXPECT_EQ(choose_agent_dialplan(agent, d), 77);
    EXPECT_EQ(log.lines(), std::vector<std::string>{"5 Agent 201 on ACD 504 trying to use domain default dialplan"});

    log.clear();
    tables::domains.set(d, "default_dialplan", "", false, false);
    EXPECT_EQ(choose_agent_dialplan(agent, d), 0);
    EXPECT_EQ(log.lines(), (std::vector<std::string>{"5 Agent 201 on ACD 504 trying to use domain default dialplan",
                                                     "5 Domain example.com does not have dialplan set"}));
}

TEST_F(agent_plans, calling_card_number_finds_the_code_of_its_entry)
{
    // Dialled from area 89 of Germany: +4930... is 030... locally.
    const int32_t d = domain("example.com", {{"country_code", "49"}, {"area_code", "89"}});
    const int32_t t5 = trunk(d), t7 = trunk(d);
    const int32_t flag = add_account(d, "srvflags", "600");
    const int32_t line5 = add_row(tables::colines, {{"trunk", std::to_string(t5)}});
    const int32_t plan = dial_plan(d, "main", {
        {{"pattern", "110"}, {"trunk", "-"}, {"cmc", "x"}, {"dis", "true"}},
        {{"pattern", "0800*"}, {"trunk", std::to_string(t7)}, {"cmc", "c"}},
        {{"pattern", "0900*"}, {"trunk", std::to_string(t5)}, {"cmc", "p"}, {"sf", std::to_string(flag)}},
        {{"pattern", "0900*"}, {"trunk", "+"}, {"cmc", ""}},
        {{"pattern", "0900*"}, {"trunk", std::to_string(t5)}, {"cmc", "c"}},
        {{"pattern", "30.*"}, {"trunk", std::to_string(t5)}, {"cmc", "never"}},
        {{"pattern", "030.*"}, {"trunk", std::to_string(t5)}, {"cmc", "p"}},
        {{"pattern", "11[0-2]"}, {"trunk", "*"}, {"cmc", "c"}},
        {{"pattern", "0([1-9]*)"}, {"trunk", "x"}, {"replacement", "sip:\\1@h"}, {"cmc", "r"}},
    });
    const int32_t caller = extension(d, "201");
    set_plan(caller, plan);
    struct case_ {
        const char* number;
        int32_t line;
        bool flag_on;
        const char* expected;
    } cases[] = {
        {"110", 0, false, "c"},           // the disabled barring entry is not there; the "*" entry is
        {"08001234", 0, false, "c"},
        {"08001234", line5, false, ""},   // trunk 7 is passed over on a line of trunk 5
        {"09001234", 0, false, "p"},
        {"09001234", 0, true, ""},        // flag on: passed over; the next entry decides, empty as it is
        {"+4930123456", 0, false, "p"},   // converted to 030123456 first
        {"030123456", line5, false, "p"}, // "30.*" covers no whole number, "030.*" does
        {"0612345", 0, false, "r"},       // the regular expression entry with its own template
        {"99", 0, false, ""},             // nothing matches
    };
    for (const case_& c : cases) {
        flags_on.clear();
        if (c.flag_on)
            flags_on.insert(flag);
        EXPECT_EQ(cmc(caller, c.number, c.line), c.expected) << c.number << " line " << c.line;
    }
}

// The calling-card leg asks for the PIN when the entry that will route the
// number demands it, also for an entry whose expression ends in ".*".
TEST_F(agent_plans, an_entry_demanding_the_pin_is_found_for_a_trailing_wildcard)
{
    const int32_t d = domain("example.com", {{"country_code", "49"}, {"area_code", "89"}});
    const int32_t t = trunk(d);
    const int32_t plan = dial_plan(d, "main", {{{"pattern", "030.*"}, {"trunk", std::to_string(t)}, {"cmc", "p"}}});
    const int32_t caller = extension(d, "201");
    set_plan(caller, plan);
    // The engine alone gives nothing for the expression anchored before the
    // domain: the group's ".*" keeps the "@example.com".
    EXPECT_EQ(str(regex_substitute(ss("0301234@example.com"), ss("!^(030.*)@.*!x!i"), {})), "");
    EXPECT_EQ(cmc(caller, "0301234"), "p");
    EXPECT_EQ(cmc(caller, "+49301234"), "p");
    EXPECT_EQ(cmc(caller, "4930"), "");
}

TEST_F(agent_plans, calling_card_plan_comes_from_the_agent_group_or_the_domain)
{
    const int32_t d = domain("example.com");
    const int32_t own = dial_plan(d, "own", {{{"pattern", "1*"}, {"trunk", "-"}, {"cmc", "own"}}});
    const int32_t fallback = dial_plan(d, "domain", {{{"pattern", "1*"}, {"trunk", "-"}, {"cmc", "domain"}}});
    const int32_t acd = dial_plan(d, "acd", {{{"pattern", "1*"}, {"trunk", "-"}, {"cmc", "acd"}}});
    tables::domains.set(d, "default_dialplan", shared_string(fallback), false, false);
    const int32_t agent = extension(d, "201", {{"use_acd_dp", "true"}});
    const int32_t plain = extension(d, "202");
    const int32_t g = group(d, "500", std::to_string(acd));
    set_plan(agent, own);

    EXPECT_EQ(cmc(agent, "123"), "own"); // not logged in
    logged_in = {{agent, g}, {plain, g}};
    EXPECT_EQ(cmc(agent, "123"), "acd");
    EXPECT_EQ(cmc(plain, "123"), "domain"); // no use_acd_dp; its own plan is empty
    set_plan(plain, 9999);
    EXPECT_EQ(cmc(plain, "123"), "domain"); // its own plan is deleted
    tables::users.set(g, "dial_plan", "9999", false, false);
    EXPECT_EQ(cmc(agent, "123"), ""); // the group's plan is deleted: no plan at all
    EXPECT_EQ(cmc(0, "123"), "");     // no account, no domain, no plan
}

// Administrators' entries that are broken or heavy give no match and no
// hang: unterminated groups and classes, templates ending in a backslash,
// nested repeats, 200 entries against a long number.
TEST_F(agent_plans, broken_and_heavy_entries_answer_without_harm)
{
    const int32_t d = domain("example.com", {{"country_code", "49"}, {"area_code", "89"}});
    const int32_t t = trunk(d);
    std::vector<std::map<std::string, std::string>> entries;
    const char* const patterns[] = {"(0", "[0-9", "0[", "((((((((((0*)*)*)*)*)*)*)*)*)*)*x", "[]", "0\\", "(a|ab)*c"};
    for (int i = 0; i < 200; ++i)
        entries.push_back({{"pattern", patterns[i % 7]},
                           {"trunk", i % 2 ? std::to_string(t) : "gw"},
                           {"replacement", i % 3 ? "x\\" : "*"},
                           {"cmc", "p"}});
    const int32_t caller = extension(d, "201");
    set_plan(caller, dial_plan(d, "broken", entries));
    EXPECT_EQ(cmc(caller, std::string(2000, '0')), "");
    EXPECT_EQ(cmc(caller, "+49" + std::string(500, '9')), "");
    EXPECT_EQ(cmc(caller, ""), "");
}

} // namespace agent_plans_test_cpp

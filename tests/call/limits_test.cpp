#include "call/routing/limits.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/logging.h"
#include "db/schema.h"
#include "net/neighbours.h"
#include "routing_fixture.h"
#include "support/log_capture.h"
#include "support/seam_override.h"

namespace limits_test_cpp {

using namespace pbx;
using call_test::str;

namespace {

std::vector<std::string> notices;

class limits_test : public call_test::routing_fixture {
protected:
    void SetUp() override
    {
        routing_fixture::SetUp();
        notices.clear();
        net_neighbours.notify_admin = [](int domain, int setting, const shared_string& subject,
                                         const shared_string& body, const shared_string&) {
            notices.push_back(std::to_string(domain) + "|" + std::to_string(setting) + "|" + str(subject) + "|" +
                              str(body));
        };
    }
    void TearDown() override
    {
        setting(176, "");
        routing_fixture::TearDown();
    }

    // Calls of the domain, each with its legs' "trunk" and "inbound".
    void calls_with_legs(int32_t domain, int calls, const std::vector<std::pair<std::string, std::string>>& legs)
    {
        for (int i = 0; i < calls; i++) {
            const int32_t call = call_object(domain);
            for (const auto& [trunk, inbound] : legs)
                leg(call, {{"trunk", trunk}, {"inbound", inbound}});
        }
    }

    test_support::seam_override<network_neighbours> saved_net_{net_neighbours};
};

} // namespace

TEST_F(limits_test, system_then_domain_limits_count_call_objects)
{
    const int32_t d = domain("a.example.com", {{"max_calls", "10"}});
    const int32_t other = domain("b.example.com");
    calls_with_legs(d, 8, {});
    calls_with_legs(other, 1, {});
    test_support::log_capture log(log_category_general, 7);
    struct case_ {
        const char* system;
        int32_t domain;
        int additional;
        bool expected;
        const char* logged;
    };
    const case_ cases[] = {
        {"", d, 2, true, ""},
        {"", d, 3, false, "7 Domain a.example.com has already 8 calls, rejecting additional 3 calls because of maximum 10"},
        // Paging five members with 8 of 10 in use is refused as a whole.
        {"", d, 5, false, "7 Domain a.example.com has already 8 calls, rejecting additional 5 calls because of maximum 10"},
        {"10", other, 1, true, ""},
        {"9", other, 1, false, "7 System has already 9 calls, rejecting additional 1 calls because of maximum 9"},
        {"9", d, 1, false, "7 System has already 9 calls, rejecting additional 1 calls because of maximum 9"},
        {"", other, 1000, true, ""},
        // A limit without digits is 0.
        {"none", other, 1, false, "7 System has already 9 calls, rejecting additional 1 calls because of maximum none"},
    };
    for (const case_& c : cases) {
        SCOPED_TRACE(std::to_string(c.additional) + " " + c.system);
        setting(176, c.system);
        log.clear();
        EXPECT_EQ(check_call_limits(c.domain, c.additional, false), c.expected);
        EXPECT_EQ(log.lines(), c.expected ? std::vector<std::string>{} : std::vector<std::string>{c.logged});
    }
}

TEST_F(limits_test, trunk_calls_meet_only_the_trunk_limit_after_the_threshold_notice)
{
    const int32_t d = domain("a.example.com", {{"max_trunk_calls", "2"}, {"max_trunk_notify", "3"}});
    calls_with_legs(d, 1, {{"5", "true"}, {"", ""}});
    calls_with_legs(d, 1, {{"6", ""}});
    test_support::log_capture log(log_category_general, 7);

    int32_t total = 0, inbound = 0, outbound = 0;
    count_trunk_calls(d, total, inbound, outbound);
    EXPECT_EQ(total, 2);
    EXPECT_EQ(inbound, 1);
    EXPECT_EQ(outbound, 1);

    // Not a trunk call: no trunk limit, no notice.
    EXPECT_TRUE(check_call_limits(d, 1, false));
    EXPECT_TRUE(notices.empty());
    // Two trunk legs with a maximum of 2 refuse the next, after the notice;
    // and again on every attempt.
    for (int attempt = 0; attempt < 2; attempt++) {
        EXPECT_FALSE(check_call_limits(d, 1, true));
        EXPECT_EQ(log.lines(), std::vector<std::string>{"7 Domain a.example.com has already 2 trunk calls, "
                                                         "rejecting additional call because of maximum 2"});
        log.clear();
    }
    EXPECT_EQ(notices, std::vector<std::string>(2, std::to_string(d) +
                                                        "|59|Trunk call threshold|Domain a.example.com has reached 3 "
                                                        "trunk calls (threshold is 2, inbound 1, outbound 1)"));

    // Below the threshold: no notice; a maximum of 0 refuses every trunk call.
    notices.clear();
    set_row(tables::domains, d, {{"max_trunk_calls", "0"}, {"max_trunk_notify", "4"}});
    EXPECT_FALSE(check_call_limits(d, 1, true));
    EXPECT_TRUE(notices.empty());
    set_row(tables::domains, d, {{"max_trunk_calls", "3"}, {"max_trunk_notify", ""}});
    EXPECT_TRUE(check_call_limits(d, 1, true));
    EXPECT_TRUE(notices.empty());
    // Without max_trunk_calls there is no notice at all.
    set_row(tables::domains, d, {{"max_trunk_calls", ""}, {"max_trunk_notify", "1"}});
    EXPECT_TRUE(check_call_limits(d, 1, true));
    EXPECT_TRUE(notices.empty());
}

} // namespace limits_test_cpp

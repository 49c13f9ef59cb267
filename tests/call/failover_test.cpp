/*
 * Runs trunk_failover_check on trunk rows: a policy word from the row and a SIP status go in, a
 * yes or no comes out, and a yes has to call the administrators' notice hook as well. The fixture
 * swaps that hook and the dictionary lookup for lambdas, so a notice turns into one line of a
 * shared list. The tests empty the list before a step and compare it afterwards.
 */
#include "call/dialplan/failover.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "accounts/neighbours.h"
#include "db/schema.h"
#include "net/neighbours.h"
#include "routing_fixture.h"
#include "support/seam_override.h"

namespace failover_test_cpp {

using namespace pbx;
using call_test::ss;
using call_test::str;

namespace {

// Sits at namespace scope because the notify_admin fake captures nothing and can reach no fixture
// member. It outlives a test, so SetUp has to empty it.
std::vector<std::string> notices;

class failover_test : public call_test::routing_fixture {
protected:
    void SetUp() override
    {
        routing_fixture::SetUp();
        notices.clear();
        net_neighbours.notify_admin = [](int domain, int setting, const shared_string& subject,
                                         const shared_string& body, const shared_string& extra) {
            notices.push_back(std::to_string(domain) + "|" + std::to_string(setting) + "|" + str(subject) + "|" +
                              str(body) + "|" + str(extra));
        };
        // The dictionary answers "<entry>.<language>".
        accounts_neighbours.dict_translate = [](const shared_string& page, const shared_string& entry,
                                                const shared_string& language) {
            return ss(str(page) + ":" + str(entry) + "." + str(language));
        };
    }
    void TearDown() override
    {
        routing_fixture::TearDown();
    }

    // Members are built before SetUp runs and destroyed after TearDown, so both overrides span the
    // whole time in which the fakes are installed.
    test_support::seam_override<network_neighbours> saved_net_{net_neighbours};
    test_support::seam_override<account_neighbours> saved_accounts_{accounts_neighbours};
};

} // namespace

TEST_F(failover_test, the_policy_decides_and_every_yes_tells_the_administrators)
{
    const int32_t d = domain("a.example.com");
    const int32_t t = trunk(d, {{"name", "carrier"}});
    struct case_ {
        const char* policy;
        int status;
        bool expected;
    };
    // only_5xx also accepts 408, except_busy refuses 486 alone among the codes tried, and always
    // accepts even 200. The word is compared with its case, so "Always" counts as no policy, just
    // like an empty or unknown one.
    const case_ cases[] = {
        {"only_5xx", 503, true},     {"only_5xx", 500, true},     {"only_5xx", 408, true},
        {"only_5xx", 404, false},    {"only_5xx", 486, false},    {"only_5xx", 487, false},
        {"except_busy", 486, false}, {"except_busy", 404, true},  {"except_busy", 480, true},
        {"except_busy", 503, true},  {"always", 486, true},       {"always", 200, true},
        {"", 503, false},            {"Always", 503, false},      {"never", 500, false},
    };
    for (const case_& c : cases) {
        SCOPED_TRACE(std::string(c.policy) + " " + std::to_string(c.status));
        set_row(tables::trunks, t, {{"failover", c.policy}});
        notices.clear();
        EXPECT_EQ(trunk_failover_check(t, c.status, ss("+4930123")), c.expected);
        EXPECT_EQ(notices.size(), c.expected ? 1u : 0u);
    }
    // A trunk without a row: no failover, no notice.
    notices.clear();
    EXPECT_FALSE(trunk_failover_check(t + 100, 500, ss("1")));
    EXPECT_TRUE(notices.empty());
}

TEST_F(failover_test, the_notice_speaks_the_domains_web_language)
{
    const int32_t d = domain("a.example.com", {{"lang_web", "de"}});
    const int32_t t = trunk(d, {{"name", "carrier"}, {"failover", "always"}});
    EXPECT_TRUE(trunk_failover_check(t, 503, ss("+4930123")));
    // Three failures ask for three notices; the notice service limits them.
    EXPECT_TRUE(trunk_failover_check(t, 503, ss("+4930123")));
    EXPECT_TRUE(trunk_failover_check(t, 503, ss("+4930123")));
    ASSERT_EQ(notices.size(), 3u);
    // The ".de" endings show that lang_web of the trunk's domain reached the dictionary. The extra
    // field is empty, so the line ends with a bare bar after the body's CRLF.
    EXPECT_EQ(notices[0], std::to_string(d) +
                              "|49|g:trunk_fail_subj1.de carrier@a.example.com g:trunk_fail_subj2.de 503|"
                              "g:trunk_fail_body1.de +4930123 g:trunk_fail_body2.de\r\n|");
}

} // namespace failover_test_cpp

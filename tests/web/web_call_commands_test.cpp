// The call operations of the web client as wire_call connects them: the
// commands reach routing's operations, and routing's screen pops reach the
// connections of the account in the domain, as the web server wires them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "call/neighbours.h"
#include "call/routing/web_calls.h"
#include "call/wiring.h"
#include "support/seam_override.h"
#include "web/wire.h"
#include "web/neighbours.h"
#include "web/ws_neighbours.h"
#include "wrtc_fixture.h"

namespace web_call_commands_test_cpp {

namespace {

using namespace wrtc_test;

class web_call_commands : public wrtc_fixture {
protected:
    void SetUp() override
    {
        wrtc_fixture::SetUp();
    }
    void TearDown() override
    {
        wrtc_fixture::TearDown();
    }
    test_support::seam_override<pbx::web_dispatch_neighbours> saved_dispatch_{pbx::web_dispatch};
};

} // namespace

TEST_F(web_call_commands, make_call_from_the_client_starts_the_click_to_dial_call)
{
    pbx::wire_call();
    pbx::wire_web();
    pbx::call_control.click_to_dial2 = [](const pbx::shared_string& call_id, int32_t account,
                                          const pbx::shared_string& source, const pbx::shared_string& destination,
                                          const pbx::shared_string&) {
        record("click_to_dial2 " + std::to_string(account) + " " + str(source) + " " + str(destination) +
               (call_id.empty() ? " no Call-ID" : ""));
    };
    pbx::http_request& c = open(a12_, domain_);
    calls.clear();
    send(c, R"({"action":"make-call","to":"40"})");
    EXPECT_EQ(calls, std::vector<std::string>{"click_to_dial2 " + std::to_string(a12_) + " 12 40"});
}

TEST_F(web_call_commands, screen_pops_reach_only_the_account_in_its_domain)
{
    pbx::wire_call();
    pbx::wire_web();
    const int32_t other_domain = add_domain("other.example");
    pbx::http_request& own = open(a12_, domain_);
    pbx::http_request& second = open(a12_, domain_);
    pbx::http_request& elsewhere = open(a12_, other_domain);
    pbx::http_request& colleague = open(a40_, domain_);
    pbx::crm_call_event(domain_, a12_, false, ss("<sip:+15550100@carrier.net>"), ss("<sip:12@example.com>"),
                        ss("0"), ss(""), false, ss("dr"));
    const std::string pop = R"({ "action": "crmcall", "direction":"Inbound", "number":"+15550100" })";
    EXPECT_EQ(frames(own), std::vector<std::string>{pop});
    EXPECT_EQ(frames(second), std::vector<std::string>{pop});
    EXPECT_TRUE(frames(elsewhere).empty());
    EXPECT_TRUE(frames(colleague).empty());
}

} // namespace web_call_commands_test_cpp

#include "cti/wire.h"

#include <gtest/gtest.h>

#include "apps/acd/acd.h"
#include "cti/neighbours.h"
#include "cti/soap/soap_dispatch.h"
#include "cti/soap/soap_transfer.h"
#include "web/forms/csta_trusted.h"
#include "web/http_auth.h"
#include "web/neighbours.h"
#include "cti_fixture.h"
#include "web/connection_table.h"

namespace wire_test_cpp {

using namespace pbx;
using namespace cti_test;

class wire_cti_test : public cti_fixture {};

// A CSTA connection's input reaches the dispatcher and deleting the
// connection ends its session, both through the web server's hooks.
TEST_F(wire_cti_test, web_server_hooks_reach_the_csta_server)
{
    web_neighbours = web_server_neighbours{};
    wire_cti();
    EXPECT_EQ(web_neighbours.csta_process_request, &csta_process_request);
    EXPECT_EQ(web_neighbours.csta_remove_session, &csta_remove_session);

    http_request& c = connect();
    const std::string id = login(c);
    ASSERT_EQ(id.size(), 20u);
    EXPECT_EQ(c.kind, connection_csta);
    ask(c, monitor_xml("41"));
    delete_connection(c.id);
    EXPECT_EQ(session_map.count(text(id)), 0u);
    EXPECT_EQ(csta_monitors.size(), 0);
}

// The agent-state request asks the agent groups for the state word.
TEST_F(wire_cti_test, agent_state_comes_from_the_agent_groups)
{
    const cti_neighbours_record saved = cti_neighbours;
    wire_cti();
    EXPECT_EQ(cti_neighbours.acd_agent_csta_state, &acd_agent_csta_state);
    cti_neighbours = saved;
}

// A client on a machine of "csta_trusted_ip" is served without a login as
// the account the setting names; others must log in.
TEST_F(wire_cti_test, trusted_machines_need_no_login)
{
    wire_cti();
    EXPECT_EQ(cti_neighbours.csta_trusted_peer, &csta_trusted_peer);
    web_test::settings[setting_csta_trusted_ip] = "61@other.example:192.0.2.0/24 41@dom.example:127.0.0.1";
    http_request& trusted = connect("127.0.0.1");
    const std::vector<received> answer = ask(trusted, monitor_xml("41"));
    ASSERT_EQ(answer.size(), 1u);
    EXPECT_NE(answer[0].xml.find("MonitorStartResponse"), std::string::npos) << answer[0].xml;
    ASSERT_FALSE(trusted.session_id.empty());
    EXPECT_EQ(str(session_map.at(trusted.session_id).get("domain")), std::to_string(domain));

    web_test::settings[setting_csta_trusted_ip] = "41@dom.example:127.0.0.2";
    http_request& other = connect("127.0.0.1");
    const std::vector<received> refused = ask(other, monitor_xml("41"));
    ASSERT_EQ(refused.size(), 1u);
    EXPECT_EQ(refused[0].xml, error_xml("invalidSessionID"));
}

// A trusted SOAP request of the web server reaches the SOAP dispatcher,
// and the agent groups and IVR nodes get the SOAP message writers.
TEST_F(wire_cti_test, soap_requests_of_the_web_server_reach_the_soap_server)
{
    web_dispatch.soap_process_request = nullptr;
    wire_cti();
    EXPECT_EQ(web_dispatch.soap_process_request, &soap_process_request);
    EXPECT_EQ(apps_neighbours.soap_ivr_input_event, &soap_ivr_input_event);
    EXPECT_EQ(apps_neighbours.soap_acd_welcome_event, &soap_acd_welcome_event);

    web_test::settings[setting_soap_trusted_ip] = "127.0.0.1";
    http_request& c = connect("127.0.0.1");
    const std::string body = "<s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\"><s:Body>"
                             "<CreateDomain><Name>wired.example</Name></CreateDomain></s:Body></s:Envelope>";
    const std::string answer = input(c, "POST /soap HTTP/1.1\r\nHost: dom.example\r\nContent-Type: text/xml\r\n"
                                        "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body);
    EXPECT_NE(answer.find("HTTP/1.1 200 Ok"), std::string::npos) << answer;
    EXPECT_NE(answer.find("<sns:CreateDomainResponse><Index>"), std::string::npos) << answer;
    EXPECT_GT(find_domain(shared_string("wired.example")), domain);
}

} // namespace wire_test_cpp

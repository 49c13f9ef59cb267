#include "cti/wire.h"

#include <gtest/gtest.h>

#include "apps/acd/acd.h"
#include "cti/neighbours.h"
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

} // namespace wire_test_cpp

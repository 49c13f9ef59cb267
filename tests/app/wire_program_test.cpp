#include "app/wire_program.h"

#include <gtest/gtest.h>

#include <vector>

#include "app/neighbours.h"
#include "bus/catalogue.h"
#include "bus/dispatch.h"
#include "cti/csta/csta_dispatch.h"
#include "cti/csta/csta_transport.h"
#include "web/neighbours.h"
#include "support/seam_override.h"

namespace wire_program_test_cpp {

using namespace pbx;

// Once the program is wired, every message type of both directions reaches
// the handler its owner registered: none is consumed without effect.
TEST(wire_program, every_bus_message_type_has_a_handler)
{
    test_support::seam_override<bus_handler_table> saved(bus_handlers, {});
    wire_program();
    EXPECT_EQ(unhandled_bus_types(bus_direction::to_server), std::vector<int>{});
    EXPECT_EQ(unhandled_bus_types(bus_direction::to_control), std::vector<int>{});
}

// The web server hands CSTA connections to the CSTA server.
TEST(wire_program, csta_server_is_wired)
{
    test_support::seam_override<bus_handler_table> saved(bus_handlers, {});
    test_support::seam_override<operations_neighbours> saved_app(app_neighbours);
    test_support::seam_override<web_server_neighbours> saved_web(web_neighbours);
    wire_program();
    EXPECT_EQ(web_neighbours.csta_process_request, &csta_process_request);
    EXPECT_EQ(web_neighbours.csta_remove_session, &csta_remove_session);
}

} // namespace wire_program_test_cpp

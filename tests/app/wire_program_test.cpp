#include "app/wire_program.h"

#include <gtest/gtest.h>

#include <vector>

#include "bus/catalogue.h"
#include "bus/dispatch.h"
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

} // namespace wire_program_test_cpp

#include "app/wire_program.h"

#include <gtest/gtest.h>

#include <vector>

#include "bus/catalogue.h"
#include "app/neighbours.h"
#include "bus/dispatch.h"
#include "prov/timezone/timezone_entry.h"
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

namespace wire_program_test_cpp {

// The start-up step "load_timezones" runs the time-zone loader.
TEST(wire_program, the_zone_loader_is_the_start_up_step)
{
    test_support::seam_override all(app_neighbours);
    wire_program();
    EXPECT_EQ(app_neighbours.load_timezones, &load_timezones);
}

} // namespace wire_program_test_cpp

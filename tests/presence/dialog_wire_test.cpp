#include <gtest/gtest.h>

#include "bus/neighbours.h"
#include "callport/neighbours.h"
#include "db/schema.h"
#include "presence/dialog_info.h"
#include "presence/reg_in.h"
#include "presence/wire.h"
#include "sip/neighbours.h"
#include "support/seam_override.h"
#include "web/neighbours.h"
#include "dialog_fixture.h"

namespace dialog_wire_test_cpp {

using namespace pbx;
using namespace presence_test;

namespace {

using dialog_wire = dialog_fixture;

TEST_F(dialog_wire, call_handling_registrations_and_web_reach_the_dialog_state)
{
    test_support::seam_override<message_bus_neighbours> saved_bus(bus_neighbours);
    test_support::seam_override<callport_services> saved_callport(callport_neighbours);
    test_support::seam_override<web_server_neighbours> saved_web(web_neighbours);
    test_support::seam_override<sip_core_neighbours> saved_sip(sip_neighbours);
    wire_presence();
    // The receive filter asks the registrar for a Call-ID's binding and
    // hands it the closed connections.
    EXPECT_EQ(sip_neighbours.has_registration, &has_binding);
    EXPECT_EQ(sip_neighbours.stream_closed, &remove_stream_bindings);

    // A call handed to an agent group with its leg as reference; 0 is none.
    const int32_t acd = add_account(domain_, "acds", "ag");
    const int32_t call = add_call({{"is", "ringing"}, {"from", "<sip:1@x>"}, {"to", "<sip:ag@example.com>"}});
    set_call_owner(call, acd, "acd", 17);
    EXPECT_EQ(str(tables::cobjs.get(call, "il")), "17");
    ASSERT_EQ(dialog_states.count(acd), 1u);
    EXPECT_EQ(state_of(acd).entries.size(), 1u);
    set_call_owner(call, acd, "acd", 0);
    EXPECT_EQ(str(tables::cobjs.get(call, "il")), "");

    calculate_dialog_state(a12_);
    EXPECT_EQ(state_of(a12_).version, 1);

}

} // namespace

} // namespace dialog_wire_test_cpp

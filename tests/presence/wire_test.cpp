/*
 * Checks that wire_presence connects the presence code to the message bus and to the call ports.
 * It first compares the installed handlers with the expected functions. Then it follows one
 * registration through them: a REGISTER creates a binding, a bus message applies the policy to it,
 * the call port's lookup finds it by Call-ID, and a reset removes it.
 */
#include "presence/wire.h"

#include <gtest/gtest.h>

#include "bus/catalogue.h"
#include "bus/dispatch.h"
#include "bus/neighbours.h"
#include "bus/registration_msgs.h"
#include "bus/settings_copy.h"
#include "bus/tlv.h"
#include "callport/dialog.h"
#include "callport/neighbours.h"
#include "core/text_of.h"
#include "presence/notice_msgs.h"
#include "presence/reg_in.h"
#include "presence/registration_msgs.h"
#include "sip/send_fixture.h"
#include "support/seam_override.h"

namespace wire_test_cpp {

using namespace pbx;
using sip_test::ss;

namespace {

using wire = sip_test::send_fixture;

TEST_F(wire, the_bus_commands_reach_the_registrar)
{
    // wire_presence writes into all three of these global tables, so each is kept before the call
    // and put back at the end of the test.
    test_support::seam_override<message_bus_neighbours> saved(bus_neighbours);
    test_support::seam_override<callport_services> saved_callport(callport_neighbours);
    test_support::seam_override<bus_handler_table> saved_handlers(bus_handlers);
    wire_presence();
    EXPECT_EQ(bus_handlers.to_server[to_server::register_policy_set], &soap_register_policy_set);
    EXPECT_EQ(bus_handlers.to_server[to_server::register_response], &soap_register_response);
    EXPECT_EQ(bus_handlers.to_server[to_server::set_password], &soap_set_password);
    EXPECT_EQ(bus_handlers.to_server[to_server::send_notify], &soap_send_notify);
    EXPECT_EQ(bus_handlers.to_server[to_server::send_message], &soap_send_message);
    EXPECT_EQ(bus_neighbours.clear_registrations, &clear_registrations);

    // Message 74 through its handler reaches the binding, and the
    // reset empties the maps.
    clear_registrations();
    // Starts from empty maps, so that the counts after the reset speak for this registration
    // alone.
    sip_message r = sip_message::from_text(
        "REGISTER sip:example.com SIP/2.0\r\nVia: SIP/2.0/TCP 192.0.2.7:5060;branch=z9hG4bK1\r\n"
        "From: <sip:201@example.com>;tag=a\r\nTo: <sip:201@example.com>\r\nCall-ID: w-1@phone\r\n"
        "CSeq: 1 REGISTER\r\nContact: <sip:201@192.0.2.7>\r\nContent-Length: 0\r\n\r\n");
    // Transport, connection and source come from the receiving socket and not from the message
    // text, so they are filled in by hand.
    r.transport = 2;
    r.connection = "tcp:5";
    r.source = sip_test::ap("192.0.2.7", 5060);
    take_register_request(r);
    // The Call-ID ties the message to the binding made above. The integer under tag 43 comes back
    // as the binding's domain, 7.
    tlv_builder b;
    b.add(19, "w-1@phone");
    b.add_flag(55, true);
    b.add_int(43, 7);
    b.add_flag(13, true);
    soap_register_policy_set(b.body());
    ASSERT_NE(find_binding("w-1@phone"), nullptr);
    EXPECT_TRUE(find_binding("w-1@phone")->policy_received);
    EXPECT_EQ(find_binding("w-1@phone")->domain, 7);
    // A call port ringing the registration reads its way back to the phone.
    registration_view view;
    // The view must carry the connection the REGISTER came in on, since a call to a phone on TCP
    // goes back over it.
    ASSERT_TRUE(callport_neighbours.find_registration(ss("w-1@phone"), view));
    EXPECT_EQ(text_of(view.connection), "tcp:5");
    EXPECT_EQ(view.transport, 2);
    EXPECT_EQ(view.source.port, 5060);
    EXPECT_FALSE(callport_neighbours.find_registration(ss("other@phone"), view));
    // Both the bindings and the count of their sources must return to zero; a source left behind
    // would keep counting.
    soap_reset(shared_string());
    EXPECT_TRUE(registration_map.empty());
    EXPECT_EQ(binding_source_count(), 0u);
}

} // namespace

} // namespace wire_test_cpp

#include "callport/wiring.h"

#include <gtest/gtest.h>

#include <string>

#include "bus/catalogue.h"
#include "bus/dispatch.h"
#include "bus/neighbours.h"
#include "bus/queues.h"
#include "bus/tlv.h"
#include "callport/neighbours.h"
#include "callport/port_table.h"
#include "core/text_of.h"
#include "media/neighbours.h"
#include "sip/neighbours.h"

using namespace pbx;

namespace {

// The messages waiting for the control half, emptied.
std::vector<std::string> take_posted()
{
    std::vector<std::string> out;
    for (shared_string entry : bus_queue_entries(out_queue)) {
        int type = 0;
        shared_string body;
        while (tlv_read(entry, type, body)) {
            int tag = 0;
            shared_string value;
            std::string fields;
            while (tlv_read(body, tag, value))
                fields += " " + std::to_string(tag) + "=" + text_of(value);
            out.push_back(std::to_string(type) + ":" + fields);
        }
    }
    const control_message_handlers handlers = ctrl_handlers;
    ctrl_handlers = {};
    telmond_soap();
    ctrl_handlers = handlers;
    return out;
}

// The bus reaches the table through its hooks once they are wired: it
// resolves references and erases ports on command.
TEST(callport_wiring, the_bus_resolves_and_erases_ports_of_the_table)
{
    const message_bus_neighbours saved = bus_neighbours;
    const auto saved_sip = sip_neighbours;
    const auto saved_media = media_neighbours;
    create_port_table();
    take_posted();
    ASSERT_EQ(allocate_call_port(shared_string("call-a"), shared_string("ta")), 0);
    ASSERT_EQ(allocate_call_port(shared_string("call-b"), shared_string("tb")), 1);
    port_table[1].call_id = shared_string("call-b");

    wire_callport();

    EXPECT_EQ(lookup_index(shared_string("0")), 0);
    EXPECT_EQ(lookup_index(shared_string("call-b")), 1);
    EXPECT_EQ(lookup_index(shared_string("2")), -1);

    // The SIP core answers a port's stored challenge in place; a free slot
    // has none.
    ASSERT_NE(sip_neighbours.call_port_challenge, nullptr);
    EXPECT_EQ(sip_neighbours.call_port_challenge(0), &port_table[0].digest);
    EXPECT_EQ(sip_neighbours.call_port_challenge(2), nullptr);
    // The media side rebuilds the port's own URI through the dialog.
    port_table[0].contact_uri.clear();
    media_neighbours.expand_route(port_table[0]);
    EXPECT_EQ(text_of(port_table[0].contact_uri.host()), "{x-pre-adr}");
    // ... with the SIP core's placeholders: no transport for UDP.
    EXPECT_EQ(text_of(callport_neighbours.expand_pre_placeholders(shared_string("udp:1")).to_string()),
              "sip:{x-pre-adr}:{x-pre-port}");
    EXPECT_EQ(text_of(callport_neighbours.expand_pre_placeholders(shared_string("tls:7")).to_string()),
              "sip:{x-pre-adr}:{x-pre-port};transport={x-pre-trans}");

    tlv_builder erase;
    erase.add(66, "1");
    pbxsrv_dispatch(erase.message(to_server::delete_callport));
    EXPECT_EQ(port_table[1].port_index, -1);
    EXPECT_EQ(lookup_index(shared_string("call-b")), -1);
    EXPECT_EQ(take_posted(), std::vector<std::string>{"16: 19=1"});

    bus_neighbours = saved;
    sip_neighbours = saved_sip;
    media_neighbours = saved_media;
    port_table.clear();
    port_callid_map.clear();
}

} // namespace

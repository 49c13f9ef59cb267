#include "bus/wire_bus.h"

#include "bus/catalogue.h"
#include "bus/dispatch.h"
#include "bus/dns_bus.h"
#include "bus/media_conn_msgs.h"
#include "bus/neighbours.h"
#include "bus/notice_msgs.h"
#include "bus/settings_copy.h"
#include "bus/sip_packets.h"
#include "core/neighbours.h"
#include "db/neighbours.h"
#include "net/neighbours.h"

namespace pbx {

void wire_bus()
{
    register_server_inline_handlers();
    register_control_inline_handlers();

    // Every changed setting, and the whole set at start, reaches the
    // server half's copy as message 58.
    db_neighbours.post_setting = post_setting;


    // Name lookups: message 23 reaches the resolver, message 24 the
    // loopback pair toward the main loop. The control half's clients post
    // their questions as message 23; the resolver's kind-4 callbacks post
    // the answers as message 24; a web client request wakes the main loop.
    net_neighbours.post_dns_request = post_dns_request;
    net_neighbours.wake_main_loop = wake_main_loop;
    neighbours.soap_dns_answer = soap_dns_answer;
    register_bus_handler(bus_direction::to_server, to_server::dns_request, soap_dns_request);
    register_bus_handler(bus_direction::to_control, to_control::dns_answer, forward_dns_answer);

    // SIP packets both ways: every SIP input of the control half reaches
    // the server half as message 38, every packet the server half sends
    // comes back as message 57; re-binding and log filters.
    net_neighbours.post_incoming_packet = post_packet_received;
    net_neighbours.post_incoming_datagram = post_packet_received_at;
    db_neighbours.post_sip_filter = post_sip_filter;

    // Administrator notices: counted here, mailed by the e-mail subsystem.
    register_bus_handler(bus_direction::to_control, to_control::admin_email, soap_admin_email);
}

} // namespace pbx

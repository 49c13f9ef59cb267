#include "sip/neighbours.h"

#include "sip/pending_packets.h"

namespace pbx {

namespace {

void no_capture(int32_t, const shared_string&, const address_port&, const address_port&) {}
bool no_port(int32_t, sip_port_info&) { return false; }
void no_allocation(int32_t) {}
void drop_response(sip_message&) {}
int32_t no_trunk_port(const shared_string&) { return 0; }
void no_trusted(const shared_string&, int32_t, const shared_string&) {}
void no_inbound(const shared_string&, const shared_string&) {}
void no_finish(const shared_string&) {}

void erase_on_timeout(pending_packet* head)
{
    sip_pending_packet* packet = sip_pending_packet::of(head);
    erase_pending_packet(packet, packet->message.call_id());
}

void no_resend(pending_packet* head) { pending_packet::release(head); }

} // namespace

sip_core_neighbours sip_neighbours = {
    no_capture,       // post_packet_capture
    no_port,          // call_port_info
    no_allocation,    // allocate_ports
    drop_response,    // travel_backward
    no_trunk_port,    // trunk_sip_port
    no_trusted,       // add_to_trusted
    no_inbound,       // add_to_inbound
    no_finish,        // finish_trusted_address
    erase_on_timeout, // pending_packet_timeout
    no_resend,        // resend_packet
};

} // namespace pbx

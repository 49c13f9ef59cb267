#pragma once
// The SIP core's end of the packet messages (bus/sip_packets.h) that change
// its own state: a received packet (message 38) and a domain's SIP log
// filter (message 75); and a packet to send (message 57, sip_send.h).
#include "core/shared_string.h"

namespace pbx {

// Registers the handlers below with the dispatcher; called by the wire.
void register_packet_handlers();

// ---- server half, under srv_run_mutex ----

// Message 38: 66 connection name, 73 the packet as received, 134 source
// group, 45 destination group, 145 transport name; into the receive filter
// (missing fields empty).
void soap_receive_packet(const shared_string& body);
// Message 75: 43 domain, 159 the domain's log-level text.
void soap_sip_filter(const shared_string& body);

} // namespace pbx

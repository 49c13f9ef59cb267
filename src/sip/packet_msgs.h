#pragma once
// The SIP core's end of the packet messages (bus/sip_packets.h) that change
// its own state: a domain's SIP log filter (message 75).
#include "core/shared_string.h"

namespace pbx {

// Registers the handlers below with the dispatcher; called by the wire.
void register_packet_handlers();

// ---- server half, under srv_run_mutex ----

// Message 75: 43 domain, 159 the domain's log-level text.
void soap_sip_filter(const shared_string& body);

} // namespace pbx

#pragma once
// Services the SIP core takes from subsystems built later. Each has a
// documented default; the owner assigns its own at start-up and tests
// assign fakes.
#include <cstdint>

#include "core/shared_string.h"

namespace pbx {

struct address_port;

struct sip_core_neighbours {
    // The message bus's post_packet_capture (bus message 0 to the server
    // half): hands a copy of a sent SIP packet (call port reference, wire
    // text, local and remote ends) to that call port's packet capture.
    // Default: nothing, no capture. wire_sip() assigns the bus's.
    void (*post_packet_capture)(int32_t call_port, const shared_string& packet, const address_port& local,
                                const address_port& remote);
};

extern sip_core_neighbours sip_neighbours;

} // namespace pbx

#pragma once
// Services the SIP core takes from subsystems built later. Each has a
// documented default; the owner assigns its own at start-up and tests
// assign fakes.
#include <cstdint>

#include "core/shared_string.h"

namespace pbx {

struct address_port;
struct pending_packet;
class sip_message;

// What the send path reads of a call port.
struct sip_port_info {
    // The slot holds a dialog.
    bool in_use = false;
    // The port talks to a browser or app client through the WebRTC gateway.
    bool webrtc = false;
    shared_string call_id;
    // The call's domain id.
    int32_t domain = 0;
    // Local RTP port; 0 while no sockets are open.
    int32_t rtp_port = 0;
};

struct sip_core_neighbours {
    // The message bus's post_packet_capture (bus message 0 to the server
    // half): hands a copy of a sent SIP packet (call port reference, wire
    // text, local and remote ends) to that call port's packet capture.
    // Default: nothing, no capture. wire_sip() assigns the bus's.
    void (*post_packet_capture)(int32_t call_port, const shared_string& packet, const address_port& local,
                                const address_port& remote);

    // ---- call ports (server half, under srv_run_mutex) ----

    // Fills out for call port index 0..1023; false when no such port
    // exists. Default: false. wire_sip() assigns a reader of the port
    // table (in use, Call-ID, domain, RTP port; the WebRTC mark stays false
    // until the call ports' gateway side assigns its own).
    bool (*call_port_info)(int32_t port, sip_port_info& out);
    // call_port::allocate_ports: opens the port's RTP and RTCP sockets when
    // it has none. Default: nothing. The call ports' media side assigns it.
    void (*allocate_ports)(int32_t port);
    // travel_backward: carries a response to the call port or transaction
    // that sent the request (the route driver's local 404). Default:
    // nothing, the response is dropped. The call ports' SIP side assigns
    // it.
    void (*travel_backward)(sip_message& response);

    // ---- trunks (server half) ----

    // The trunk's own local SIP port (its row's port, bus field 129) by
    // the trunk name a message carries; 0 when none. Default: 0. Trunk
    // registration assigns it (trunk_map_lower_bound and sip_port).
    int32_t (*trunk_sip_port)(const shared_string& trunk_name);
    // A DISCOVER reached a destination: add the address with its transport
    // number to the trunk's trusted addresses. Default: nothing.
    void (*add_to_trusted)(const shared_string& trunk_name, int32_t transport, const shared_string& address);
    // The discover step found an address ("address" or "address:port") of
    // the trunk's inbound patterns. Default: nothing.
    void (*add_to_inbound)(const shared_string& trunk_name, const shared_string& pattern);
    // The DISCOVER's steps are used up: log the trunk's addresses and
    // start its registration. Default: nothing. Trunk registration
    // assigns all three.
    void (*finish_trusted_address)(const shared_string& trunk_name);

    // ---- the transaction layer (retransmission and time-outs) ----

    // The transaction timer of a pending packet ran out; the callee owns
    // the reference it is given. Default: the record is erased from the
    // pending packet table (its timers cleared). The SIP transaction layer
    // (pending_packet_timeout) assigns its own.
    void (*pending_packet_timeout)(pending_packet* packet);
    // The retransmission timer of a pending packet ran out; the callee
    // owns the reference. Default: the reference is dropped (no
    // retransmission). The SIP transaction layer (resend_packet) assigns
    // its own.
    void (*resend_packet)(pending_packet* packet);
};

extern sip_core_neighbours sip_neighbours;

} // namespace pbx

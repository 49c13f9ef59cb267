#pragma once
// Services the SIP core takes from subsystems built later. Each has a
// documented default; the owner assigns its own at start-up and tests
// assign fakes.
#include <cstdint>

#include "core/shared_string.h"

namespace pbx {

class stream_connection;
class sip_message;
struct address_port;
struct sip_auth_challenge;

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
    // ---- call ports (server half, under srv_run_mutex) ----

    // Fills out for call port index 0..1023; false when no such port
    // exists. Default: false. The call ports assign a reader of their port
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

    // travel_forward: carries a received request (with the text it was
    // parsed from) into the server half: registrar, call ports,
    // subscriptions, admission. The receive filter calls it last. Default:
    // nothing, the request is dropped. The call ports' SIP side assigns it.
    void (*travel_forward)(sip_message& request, const shared_string& text);
    // find_trunk (request, 1): the name of the trunk a request belongs to,
    // empty when none; the receive filter asks it for requests to unknown
    // domains. Default: empty (no trunk). Trunk registration assigns it.
    shared_string (*find_trunk)(const sip_message& request);
    // Whether a registration binding is filed under the Call-ID; the
    // receive filter lets a request of an unknown domain pass when one is.
    // Default: false (no binding). The registrar assigns it.
    bool (*has_registration)(const shared_string& call_id);
    // The call port of a dialog: among the ports of the Call-ID, the first
    // whose local tag equals a non-empty from_tag or whose remote tag equals
    // a non-empty to_tag; -1 when none. The receive filter notes it on
    // every parsed packet. Default: -1 (no port). The call ports assign
    // their table's find_port.
    int32_t (*find_call_port)(const shared_string& call_id, const shared_string& from_tag,
                              const shared_string& to_tag);
    // Whether a call port is filed under the Call-ID; the receive filter
    // lets a request of an unknown domain pass when one is. Default: false
    // (no port). The call ports assign a look-up of their Call-ID map.
    bool (*has_call_port)(const shared_string& call_id);
    // A TCP (transport 2) or TLS (3) connection from source closed: the
    // registrations whose last request came over it go, each logged.
    // Default: nothing (no registrations are kept). The registrar assigns
    // it.
    void (*stream_closed)(int32_t transport, const address_port& source);
    // call_port::pcap_sip_packet of a port (0..1023): a received message
    // (wire text, source, destination) for the port's capture. Default:
    // nothing. The call ports assign it.
    void (*pcap_sip_packet)(int32_t port, const shared_string& packet, const address_port& source,
                            const address_port& destination);

    // ---- the WebRTC gateway (control half) ----

    // wrtc_send_response and wrtc_send_request: turn a SIP response or
    // request (wire text) into the gateway's JSON and send it on the
    // WebSocket connection. Defaults: nothing, the packet is dropped. The
    // WebRTC gateway assigns them.
    void (*wrtc_send_response)(stream_connection& connection, const shared_string& text);
    void (*wrtc_send_request)(stream_connection& connection, const shared_string& text);

    // ---- trunks (server half) ----

    // The trunk's own local SIP port (its row's port, bus field 129) by
    // the trunk name a message carries; 0 when none. Default: 0. Trunk
    // registration assigns it (trunk_map_lower_bound and sip_port).
    int32_t (*trunk_sip_port)(const shared_string& trunk_name);
    // A DISCOVER reached a destination: add the address (bytes) and port
    // with its transport number to the trunk's trusted addresses. Default:
    // nothing.
    void (*add_to_trusted)(const shared_string& trunk_name, int32_t transport, const shared_string& address,
                           int32_t port);
    // The discover step found an address ("address" or "address:port") of
    // the trunk's inbound patterns. Default: nothing.
    void (*add_to_inbound)(const shared_string& trunk_name, const shared_string& pattern);
    // The DISCOVER's steps are used up: log the trunk's addresses and
    // start its registration. Default: nothing. Trunk registration
    // assigns all three.
    void (*finish_trusted_address)(const shared_string& trunk_name);

    // ---- what the transaction layer and the digest checks reach ----

    // The system's User-Agent and Server text: the answers of the digest
    // checks, and the folders above that name the system (the registrar's
    // answers, trunk REGISTERs, RTCP source descriptions, fax documents);
    // empty: no User-Agent header. Default: empty. The call ports' SIP side
    // assigns it.
    shared_string (*user_agent)();
    // The call port's connect time (ticks of the answer, 0 while not
    // connected). Default: 0. The call ports assign a reader of their port
    // table.
    int64_t (*call_port_connected_at)(int32_t port);
    // call_port::hangup of port 0..1023 with the reason text. Default:
    // nothing. The call ports assign it.
    void (*hangup_call_port)(int32_t port, const shared_string& reason);
    // The port's hang-up reason and the disconnect reason of its
    // voice-quality report are set, and the report is made
    // (call_port::vq_session_report). Default: an empty report. The call
    // ports' SIP side assigns it.
    shared_string (*vq_session_report)(int32_t port, const shared_string& hangup_reason,
                                       const shared_string& vq_reason);
    // call_port::erase_call_port. Default: nothing. The call ports assign
    // their table's.
    void (*erase_call_port)(int32_t port);
    // The stored challenge of call port 0..1023, null when there is none.
    // Default: null (nothing is stored, later requests carry no answer). The
    // call ports' SIP side assigns it.
    sip_auth_challenge* (*call_port_challenge)(int32_t port);
    // The stored challenge of the trunk that the trunk index files under the
    // Call-ID of its registration; null when none. Default: null. Trunk
    // registration assigns it.
    sip_auth_challenge* (*trunk_challenge)(const shared_string& call_id);
    // Sets the request state of the trunk of that name (3 DISCOVER sent, 4
    // timed out, 5 REGISTER sent). Default: nothing. Trunk registration
    // assigns it.
    void (*set_trunk_state)(const shared_string& trunk_name, int32_t state);

    // ---- trunk registration (server half, under srv_run_mutex) ----

    // trunk::start_registration, trunk::send_discover and
    // trunk::refresh_procedure of the trunk with that key: the trunk
    // messages (59, 47 and 40) ask the registration to start, to learn the
    // peer addresses first, or to register again. Defaults: nothing.
    void (*trunk_start_registration)(const shared_string& key);
    void (*trunk_send_discover)(const shared_string& key);
    void (*trunk_refresh_procedure)(const shared_string& key);
    // Drops a registration Call-ID from the trunk registration's indexes (a
    // trunk that message 13 removes). Default: nothing. Trunk registration
    // assigns all four.
    void (*forget_registration_call_id)(const shared_string& call_id);

    // ---- sending of message 57 (control half, under ctrl_run_mutex) ----

    // send_on_accepted: the packet over accepted connection id (domain,
    // call port, packet, media port): a WebSocket connection frames it
    // unless stream_only, a SIP stream connection (or any with stream_only)
    // takes it as it is. With admit, the connection's remote address is
    // admitted first (admit_sip_peer). Default: the packet is dropped, as
    // for a connection that is gone. The web server assigns it.
    void (*send_on_accepted)(int32_t id, bool stream_only, bool admit, int32_t domain, int32_t port,
                             const shared_string& packet, const shared_string& media_port);
    // tunnel_send_sip: (tunnel number, packet, source, destination, media
    // port, domain, call port). Default: nothing. The web server's tunnels
    // assign it.
    void (*tunnel_send_sip)(int32_t tunnel, const shared_string& packet, const address_port& source,
                            const address_port& destination, const shared_string& media_port, int32_t domain,
                            int32_t port);
    // sip_over_rest_answer: (domain, REST request number, packet, media
    // port). Default: nothing.
    void (*sip_over_rest_answer)(int32_t domain, int32_t request, const shared_string& packet,
                                 const shared_string& media_port);
};

extern sip_core_neighbours sip_neighbours;

} // namespace pbx

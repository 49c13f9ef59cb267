#pragma once
// The socket end of SIP in the control half: what arrives on a SIP UDP
// port or an accepted SIP connection is framed and posted to the server half
// (bus message 38), STUN Binding requests on the UDP ports are answered
// here, and the senders put a bus-encoded packet on the wire over a SIP UDP
// socket, an accepted TCP, TLS or WebSocket connection or an outbound client
// connection, each sent packet logged with log_sip_packet as "Tx".
//
// Connection names: "udp:<key>" for the SIP UDP socket of that key (the
// position in the bind list of "ip_sip_udp_port"), "tcp:<id>" and
// "tls:<id>" for accepted connections; transport names "udp", "tcp" and
// "tls" ("ws" is posted by the web server for WebSocket arrivals).
//
// Control half only, under ctrl_run_mutex: the receivers on the main thread,
// the senders on the control timer thread.
#include <cstdint>

#include "core/shared_string.h"

namespace pbx {

struct address_port;
class client_connection;
class stream_connection;
class udp_socket;

// The largest stream input kept while no complete message is in it.
constexpr int sip_stream_input_limit = 65536;

// The blacklisting weight of a request from a source the IP access list does
// not know: 16 for REGISTER, 32 for INVITE, 0 (not counted) for a SUBSCRIBE
// that holds "response=", 1 for anything else.
int sip_request_weight(const shared_string& packet);

// What every receiver of SIP datagrams does first with one from source:
// the IP access check (a blocked source is dropped without a word), a STUN
// Binding request (its response is left in stun_answer, for the receiver to
// send back), datagrams of 4 bytes or fewer dropped, and one without a
// complete SIP head (up to its blank line) at its front logged as "Illegal
// pdu(%s=%d): %s" (SIP level 8); a body shorter than its Content-Length is
// left to the receive filter, which answers 400. Returns the access check (0: a source the list does not know,
// 1: a trusted one) when the datagram is a message to post, -1 otherwise.
int take_sip_datagram(const shared_string& datagram, const address_port& source, shared_string& stun_answer);

// A request from a source the IP access list does not know weighs on that
// source's blacklisting count (sip_request_weight) under the party its From
// names (sip_party_name); type is the access list's transport (access_udp,
// access_tcp). A registration of that party from the source forgives it.
void weigh_sip_request(const address_port& source, const shared_string& packet, int type);

// The party a From value (a name-address) names, as the failure accounting
// counts it: user part and host part of its URI, in lower case, joined by
// '@'; empty when the URI has neither.
shared_string sip_party_name(const shared_string& from);
// The value of the From header (or of its compact form "f") in the head of
// a packet; empty when there is none.
shared_string sip_packet_from(const shared_string& packet);

// One datagram from the SIP UDP socket of that key; local is the address the
// datagram arrived on. Blocked sources are dropped without a word; STUN
// Binding requests are answered on the same socket; datagrams of 4 bytes or
// fewer are dropped; one without a complete SIP head at its front logs
// "Illegal pdu(%s=%d): %s" (SIP level 8); the rest is posted whole, with
// arrived (the kernel's time of its arrival on the tick counter; 0: not
// known, the server half takes it as just arrived).
void sip_udp_receive(int key, udp_socket& socket, const shared_string& datagram, const address_port& source,
                     const address_port& local, int64_t arrived = 0);

// http_request::on_sip_input: consumes the SIP messages in the input of an
// accepted TCP or TLS connection (kind 7). Keep-alive white space is taken
// off, STUN frames are discarded, complete messages are posted one by one,
// and an input beyond sip_stream_input_limit without a complete message
// closes the connection, as a message with a framing fault (conflicting or
// unreadable Content-Length) does a moment after it is posted. Input from a blocked source stays unconsumed.
void on_sip_input(stream_connection& request);

// The senders. The domain id (0: none) and the call port reference (1024 or
// more: none) only reach log_sip_packet.
void send_sip_udp(int32_t domain, int32_t port, udp_socket& socket, const address_port& destination,
                  const shared_string& packet, const shared_string& media_port);
// http_request::send_sip over an accepted TCP or TLS connection.
void send_sip(stream_connection& connection, int32_t domain, int32_t port, const shared_string& packet,
              const shared_string& media_port);
// http_request::send_sip_ws over an accepted WebSocket connection: a
// response goes to the WebRTC gateway's wrtc_send_response, a request to
// its wrtc_send_request.
void send_sip_ws(stream_connection& connection, int32_t domain, int32_t port, const shared_string& packet,
                 const shared_string& media_port);

// client_connection::check_connected: brings an outbound connection up on
// its first writable report ("Check connected to %s:%s", SIP level 8) and
// sends its queue with the local address that the host's routing list
// presents toward the peer.
void sip_check_connected(client_connection& connection);

} // namespace pbx

#pragma once
// Tunnels accepted on the web ports: a peer listed in "tunnel_peers" opens a
// connection with the magic "ZLB!" and then carries, in tunnel frames
// (net/tunnel_frame.h), the TCP streams and UDP datagrams that it received
// for this system; the answers go back in frames on the same connection.
//
// Frames from the peer: type 1 a datagram, types 2 to 7 the bytes of a
// stream accepted on a SIP-over-TCP, SIP-over-TLS, HTTP, HTTPS, LDAP or
// LDAPS port; each payload is a row of nested frames (1 data, 2 remote
// address, 3 local address). Frames to the peer: type 1 bytes of a stream
// (empty: close it), type 2 a datagram; nested 3 the address, 1 the bytes.
//
// Control half only, under ctrl_run_mutex.
#include <cstdint>

#include "core/shared_string.h"
#include "net/address.h"

namespace pbx {

class http_request;

// The tunnel loop: every complete frame at the front of the tunnel
// connection's input, in order; an incomplete frame waits for more bytes.
void tunnel_input(http_request& tunnel, int64_t arrival);

// Output of a tunnel-borne stream: frames bytes for the stream of remote
// and sends them on the tunnel connection with that id (empty bytes close
// the stream at the peer). A tunnel that is gone drops them.
void tunnel_send_packet(int tunnel, const address_port& remote, const shared_string& bytes);

// A SIP packet (bus-encoded) answering a datagram that came through the
// tunnel: written for UDP leaving by source, sent to destination in a
// datagram frame and logged as sent. A tunnel that is gone drops it.
void tunnel_send_sip(int32_t tunnel, const shared_string& packet, const address_port& source,
                     const address_port& destination, const shared_string& media_port, int32_t domain,
                     int32_t port);

} // namespace pbx

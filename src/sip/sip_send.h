#pragma once
// Sending SIP packets from the control half. The server half never touches
// a SIP socket: every packet it sends arrives here as message 57
// (bus/sip_packets.h) and leaves by the connection its name gives:
//
//   ""           transport "udp": the first SIP UDP socket of the
//                destination's family; any other transport: the outbound
//                client connection to the destination, opened on demand
//                (the main loop is woken to watch it)
//   udp:N        SIP UDP socket number N
//   tcp:N tls:N  accepted connection N (WebSocket or SIP over a stream)
//   trunk:P      the SIP UDP socket bound to local port P, else the first
//                of the destination's family
//   ctcp/ctls:A  the outbound client connection to address A, opened on
//                demand
//   rest:N       the answer of REST request N
//   tud:T:H:P    tunnel T, sender address H (hex) and port P
//   ttc/ttl:...  the accepted connection named by the third field
//   fcm:TOKEN    a sleeping mobile app: an INVITE wakes it by a push
//                request, a CANCEL cancels that
//
// A name that leads nowhere drops the packet without a log line.
//
// With the access flag set, the peer the packet goes to is admitted to the
// IP access list for "max_call_duration" seconds: the destination (UDP,
// tunnels) or the connection's remote address (accepted connections).
// Client connections admit nothing.
//
// Control half only, under ctrl_run_mutex, on the control timer thread.
#include <cstdint>
#include <map>

#include "core/shared_string.h"
#include "core/timeout.h"
#include "net/address.h"

namespace pbx {

// A call whose INVITE went to a sleeping mobile app, kept until the app
// connects, a CANCEL comes or 60 seconds pass.
struct fcm_call {
    int32_t domain = 0;
    int32_t port = 0;
    shared_string packet; // the INVITE, bus-encoded
    shared_string media_port;
    shared_string call_id;
    timeout expiry;
};

// Call port number -> pending app call.
extern std::map<int32_t, fcm_call> fcm_calls;

// Seconds a woken app has to connect.
constexpr int32_t fcm_call_seconds = 60;

// Message 57.
void send_sip_packet(const shared_string& body);

// Admits peer (IPv4 or IPv6; anything else is left alone) to the IP access
// list for access type type (access_udp, access_tcp) for
// "max_call_duration" seconds: what the access flag of a packet does.
void admit_sip_peer(const address_port& peer, int type);

// One push request to the relay of setting "push_url" (POST of JSON): the
// token, the message for the app and, with a Call-ID, the caller. Nothing
// when the token or "push_url" is empty. Only the token's first 8
// characters reach the log, and the request's body is kept out of it.
void send_app_wakeup(int32_t domain, const shared_string& token, const shared_string& message,
                     const shared_string& call_id, const shared_string& number, const shared_string& display);

// The expiry of a pending app call: "Expiring FCM call %d ", record gone.
void fcm_call_expiry(int32_t port);

} // namespace pbx

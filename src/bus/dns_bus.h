#pragma once
// Name lookups of the control half through the server half's resolver.
//
// A control-half client (the SMTP client, the web client, the outbound
// plain connections) posts message 23 with the name, the record type and a
// requester key; the server half answers from the resolver's cache or asks
// the resolver, and posts message 24 once the answer is there. The control
// half sends message 24's body as one datagram over the loopback pair, whose
// receiving socket the main loop watches; the main loop hands the datagram
// to dispatch_dns_answer, which gives the answer to the requester by its
// key.
//
//   message 23: 4 name, 149 type ("a", "aaaa", "srv", "naptr"; absent: "a"),
//               11 requester key
//   message 24: 4 name as requested, 119 answer text (empty: not
//               resolved), 149 type as requested, 11 requester key
//
// Requester keys: "wc <host key>" (web client), "pc <address key>" (plain
// connection), "email <server key>" (SMTP client).
//
// The loopback pair: two UDP sockets on 127.0.0.1, each connected to the
// other, so the kernel drops datagrams from any other sender; the receiving
// side also checks each sender again. A datagram of one byte only wakes the
// main loop.
#include "core/shared_string.h"
#include "net/udp_socket.h"

namespace pbx {

struct address_port;

// Tags of messages 23 and 24.
constexpr int tag_dns_name = 4;
constexpr int tag_dns_answer = 119;
constexpr int tag_dns_type = 149;
constexpr int tag_dns_requester = 11;

// ---- control half ----

// Posts message 23 (pbxsrv_post); an empty type is not written.
void post_dns_request(const shared_string& name, const shared_string& key, const shared_string& type);

// Message 24 in the control dispatcher: sends the body (when not empty) as
// one datagram from the sending socket of the loopback pair.
void forward_dns_answer(const shared_string& body);

// The loopback pair: the sending socket and the receiving one (which the
// main loop watches).
extern udp_socket wakeup_send_socket;
extern udp_socket wakeup_receive_socket;
// Opens both sockets on 127.0.0.1 (ports chosen by the system) and connects
// each to the other. False, with both closed, when that fails.
bool open_wakeup_sockets();
void close_wakeup_sockets();
// Wakes the main loop: a one-byte datagram on the pair.
void wake_main_loop();

// One datagram read from the receiving socket, with its sender. Datagrams
// not sent by the pair's sending socket, and those of one byte or less
// (wake-ups), do nothing; otherwise the answer goes to its requester (an
// unknown kind word or a requester that has gone is dropped silently).
// Runs in a "DNS response" usage scope.
void dispatch_dns_answer(const shared_string& datagram, const address_port& sender);
// Reads every waiting datagram of the receiving socket into
// dispatch_dns_answer (the main loop, when the socket is readable).
void serve_wakeup_socket();

// ---- server half, under srv_run_mutex ----

// Message 23: answers at once from the cache (following cached CNAMEs), or
// asks the resolver with a callback to soap_dns_answer.
void soap_dns_request(const shared_string& body);
// The resolver's completion callback (the fixed function of kind-4
// callbacks): type_and_name is the type, one blank and the name as
// requested. Posts message 24 when the cache now holds an answer, else asks
// again (the answer held only a CNAME, whose target is asked next).
void soap_dns_answer(const shared_string& type_and_name, const shared_string& key);
// Posts message 24 (out_post).
void post_dns_answer(const shared_string& name, const shared_string& type, const shared_string& answer,
                     const shared_string& key);

} // namespace pbx

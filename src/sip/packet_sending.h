#pragma once
// The one way the server half sends SIP. send_packet completes a copy of
// the message (CSeq number, top Via with its branch), files it as a pending
// packet and either posts it at once over a named connection or WebSocket,
// or hands it to the route steps (next_hop.h) that find its destination;
// send_a_packet is their last step. Packets never touch a socket here: they
// leave as bus message 57 (post_packet_send, post_packet_send_to,
// post_packet_send_reply) for the control half, which owns the sockets.
//
// Server half, under srv_run_mutex (asserted, except on the WebSocket
// path).
#include <cstdint>

#include "core/shared_string.h"
#include "sip/sip_message.h"

namespace pbx {

struct sip_pending_packet;

// 32 lower-case hex digits of the MD5 of: Call-ID, blank, [the branch of
// the top Via, blank], the CSeq number and the method ("INVITE" for a
// message of an INVITE transaction).
shared_string via_branch(const sip_message& message);

// Sends a copy of message; the caller's message is not changed. Failures
// are logged.
void send_packet(const sip_message& message);
// The same for a message the caller gives up: it is sent without a copy.
void send_packet(sip_message&& message);

// Sends the pending packet's message to its destination (or connection),
// then drops the reference it is given.
void send_a_packet(sip_pending_packet* packet);

// Arms the pending packet's transaction timer (the message's
// transaction_timeout seconds, 32 when not above 0) and its retransmission
// timer (retransmit_factor x 500 ms), each holding a reference of its own.
// Deadlines count from sip_timer_clock (ticks_now; tests replace it).
void arm_transaction_timer(sip_pending_packet* packet);
void arm_retransmit_timer(sip_pending_packet* packet);

extern int64_t (*sip_timer_clock)();

// The admit flag of message 57: the message belongs to a call port and is
// a request, or a response of 180 to 299.
bool admit_destination(const sip_message& message);

} // namespace pbx

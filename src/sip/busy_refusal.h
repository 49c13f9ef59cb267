#pragma once
// Refusing the excess of a registration storm at the door. When every phone
// re-registers at once (after a network outage, a restart of the exchange),
// requests arrive faster than the exchange can handle them. Queued, they
// would wait until their senders retransmit them, and the retransmissions
// then take the place of work that could have been done: the rate of
// completed registrations falls the further the load goes past capacity.
// Instead, while either half is behind, the receive filter answers a
// REGISTER that starts a registration (one without credentials) at once
// with 503 "Service Unavailable" and a Retry-After, written from the
// request's own Via, From, To, Call-ID and CSeq lines, before the packet is
// parsed. A REGISTER that answers a challenge, every other request and
// every response still go on: a registration the exchange has begun is
// finished. The queue drains at once, the receiver never stops reading, and
// nothing waits in the kernel's buffers until it is retransmitted.
//
// Server half, on the SIP timer thread, under srv_run_mutex.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/shared_string.h"

namespace pbx {

// The exchange counts as behind when, at every look for
// busy_refusal_after_ms, one of its halves had work waiting: the server
// half's queue at least busy_refusal_backlog entries (a few milliseconds of
// work at the full rate; half of pbxsrv_receive_limit, where the receiver
// stops reading), or the control half's queue at least
// busy_refusal_control_backlog. The control half decides every
// registration (its policy, then its answer) and sends every packet, so a
// storm that it cannot keep up with waits there while the server half's
// queue stays short. Bursts, and a thread of a busy machine held up for a
// moment, are not overload.
constexpr std::size_t busy_refusal_backlog = 128;
constexpr std::size_t busy_refusal_control_backlog = 256;
constexpr int64_t busy_refusal_after_ms = 100;

// The entries waiting in the two halves' queues at one look.
struct busy_backlog {
    // Work for the server half (received packets among it).
    std::size_t server = 0;
    // The server half's posts that the control half has not taken yet.
    std::size_t control = 0;
};

// One look finds the exchange behind.
bool backlog_at_limit(const busy_backlog& backlog);

// A REGISTER request without an Authorization or Proxy-Authorization header
// (long or compact names, any letter case) in its head.
bool starts_registration(std::string_view packet);

// The 503 "Service Unavailable" for the request: its Via lines (all, in
// order), From, To (given the tag when it has none), Call-ID and CSeq as they
// stand, then "Retry-After" with the given seconds and "Content-Length: 0".
// Empty when the head lacks one of these or has no end.
shared_string busy_answer(std::string_view packet, const shared_string& tag, int retry_after);
// The same as a bus-encoded packet for the control half's senders.
shared_string busy_answer_packet(std::string_view packet, const shared_string& tag, int retry_after);

// What the receive filter does with a packet before it parses it: with the
// given backlog of the two halves behind it (each call is a look at it),
// the bus-encoded answer to send in its place, or empty when the packet
// goes on. Each refusal is counted; the count is logged (SIP level 4) at most once a second while
// refusals go on, and once more when they stop.
shared_string refuse_when_busy(const shared_string& packet, const busy_backlog& backlog);

// Registrations refused since start (status and tests).
uint64_t busy_refusals();
// Forgets how long the backlog has lasted (tests).
void reset_busy_refusal();

} // namespace pbx

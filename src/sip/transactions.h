#pragma once
// The transaction layer around the pending packets: retransmission of what
// was sent over UDP (doubling from 500 ms, capped at 4 s except for INVITE
// requests), the end of every transaction after its lifetime (a local 408
// for an unanswered request, a hang-up for a final INVITE response that was
// never acknowledged), and the look at every received message before it is
// processed: repeated requests and responses are absorbed, stored answers
// and ACKs replayed, late error responses of an older INVITE acknowledged,
// answered transactions marked and their retransmission stopped, and
// challenges answered with the request's stored credentials.
//
// Server half, under srv_run_mutex (asserted on entry).
#include <cstdint>

#include "core/pending_packet.h"
#include "core/shared_string.h"
#include "sip/sip_message.h"

namespace pbx {

struct sip_pending_packet;

// Callback of a pending packet's retransmission timer; drops the reference
// it is given.
void resend_packet(pending_packet* packet);
// Callback of a pending packet's transaction timer; drops the reference it
// is given.
void pending_packet_timeout(pending_packet* packet);

// True when the received message is consumed here (the receive filter then
// drops it with "Message repetition, packet dropped").
bool message_repetition(sip_message& message);

// A PRACK arrived: the reliable provisional response of the Call-ID with
// that CSeq number and method stops being retransmitted.
void stop_message_repetition(const shared_string& call_id, uint32_t number, const shared_string& method);

// Answers the 4xx challenge response of the stored request with its first
// credential (once per request): true when the new request was sent.
bool answer_challenge(const sip_message& response, sip_pending_packet* packet);

} // namespace pbx

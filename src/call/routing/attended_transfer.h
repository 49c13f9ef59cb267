#pragma once
// Attended transfer: a user with two calls (one usually held, the other a
// consultation call) joins the two other parties and drops out. A REFER
// with Replaces on one of the user's dialogs and the web client's
// "att-transfer" both end here.
//
// Control half, under ctrl_run_mutex.
#include <cstdint>

#include "core/shared_string.h"

namespace pbx {

// Joins call 1 (with the user's leg 1, on which the REFER arrived) and call
// 2 (with the user's leg 2, the replaced dialog). port and cseq name the
// REFER to answer (call port reference and CSeq number); an empty port
// means there is no REFER to answer.
//
// Of the two calls one survives (S) and takes the remaining party R; the
// other (X) is hung up as a whole; Q is the second remaining party, if any:
//   - only call 2 has another party: S call 1, R that party, X call 2;
//   - only call 1 has another party: S call 2, R that party, X call 1;
//   - both, leg 1 "holding": S call 2, R the party of call 1, Q that of 2;
//   - both, leg 2 "holding": S call 1, R the party of call 2, Q that of 1;
//   - both, neither leg "holding": refused.
// The transfer is refused, with 404 "Not Found" to a REFER, when a leg is
// missing or neither call has another party. It is refused with 403
// "Forbidden" when the two calls lie in different domains, or leg 2 is not
// of leg 1's account (of leg 1's trunk, when leg 1 has no account): a user
// may join only calls that are their own. A refusal changes nothing else.
//
// On success, in this order: 202 "Accepted" (to a REFER), R's call port
// takes over the state of the user's port in S, both calls get the user's
// Call-ID in S as their "cdrid", the user's leg in S ends 486 "Busy Here", R
// moves into S (and becomes its primary leg when the user's leg was), and
// X ends 486 "Busy Here". Then: without Q, a mailbox call S refreshes the
// mailbox's announcement state. With a Q that has not answered, S keeps Q
// and R and takes X's caller identity. With an answered Q, Q and R are
// connected in a new call object copied from S, and S ends. With a Q, R's
// dialog then shows S's called identity, Q gets a re-INVITE with X's caller
// identity, and R is "connected".
void attended_transfer(int32_t call1, int32_t leg1, int32_t call2, int32_t leg2, const shared_string& port,
                       uint32_t cseq);

} // namespace pbx

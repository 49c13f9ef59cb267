#pragma once
// The start of an outside call: the one entry through which a call object
// reaches the destination its dial plan chooses. Given the calling leg, the
// calling account and a number, it checks the right to call out and the
// do-not-call lists, evaluates the call's dial plan, enforces the domain's
// trunk-call limit and the credit, takes a CO line, builds the trunk's
// request headers, creates the new leg and posts the start-dialog request.
// A dial plan that answers with a destination inside the system gives a
// loopback leg, rings a local extension or hands the number to dialling.
//
// Emergency calls (the call's priority "911", or a number of the domain's
// emergency list) skip the do-not-call lists, the trunk-call limit and the
// credit check: they are never refused for those, get no rate and are not
// charged.
//
// Control half, under ctrl_run_mutex. Nothing is kept between calls.
#include <cstdint>

#include "core/shared_string.h"

namespace pbx {

class sip_uri;

// Results of start_outbound_call.
enum outbound_result : int {
    outbound_started = 0,       // a trunk, loopback or extension leg started
    outbound_no_destination = 1, // no dial string, or it names no account
    outbound_no_rate = 2,
    outbound_no_credit = 3,
    outbound_unavailable = 4,   // no CO line and no failover, or extension busy/unregistered
    outbound_dialled = 5,       // a local non-extension account: given to dial_number
    outbound_refused = 6,       // no permission, barred, or the trunk-call limit
    outbound_user_dnc = 7,
    outbound_domain_dnc = 8,
};

// A fresh call's start preference: every entry of the dial plan is tried.
constexpr int32_t outbound_first_preference = INT32_MIN;

// Starts the call object's outside call from the originating leg for the
// account (0: none) to the number (";"-parameters allowed). Only dial-plan
// entries whose preference is above start_preference are tried; a retry
// after a failed trunk leg passes that leg's "prio", "number" and whether
// its "cell_leg" is set. out_leg receives the new leg (for a rung extension
// the lowest leg started) and is untouched by every refusal. When a trunk
// has no free CO line and its failover allows status 500, the next entries
// of the dial plan are tried in turn.
int start_outbound_call(int32_t& out_leg, int32_t call, int32_t originating_leg, int32_t account,
                        const shared_string& number, int32_t start_preference, bool cell_leg);

// Whether one more trunk call fits the domain's "max_trunk_calls" (empty:
// no limit). Offers the threshold notice first; logs a refusal (GENERAL 7).
bool check_trunk_call_limit(int32_t domain);

// The credit check of a charged trunk call: 0 enough credit, 2 no rate,
// 3 not enough credit (or an amount that cannot be computed). Fills the
// rate's connection charge, interval (seconds), price (amounts as decimal
// text) and name; all empty (interval 0) without a rate.
int check_call_credit(int32_t domain, int32_t account, int32_t trunk, bool outbound,
                      const shared_string& global_number, const shared_string& dial_string,
                      shared_string& connection_charge, int32_t& interval, shared_string& price,
                      shared_string& rate_name);

// A SIP URI from text: "200" becomes sip:200@<domain name>; text with an
// "@" part is parsed as a URI, given the scheme "sip" when it has none.
sip_uri& make_sip_uri(sip_uri& out, const shared_string& text, int32_t domain);

} // namespace pbx

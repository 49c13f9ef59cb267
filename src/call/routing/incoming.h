#pragma once
// The entry of a new call. The server half reports each new INVITE twice:
// first to ask which credentials the caller must give (authenticate_call,
// answered with the "call authenticated" message), then, once the request
// is admitted, as the incoming call itself (incoming_call), which refuses
// callers that cannot be identified or may not call, identifies and screens
// the caller and hands the call to route_call with its screening class and
// ring melody.
//
// Control half, under ctrl_run_mutex; reads tables and settings directly.
#include <cstdint>

#include "core/shared_string.h"
#include "sip/name_addr.h"

namespace pbx {

struct call_request;

// System settings read here.
constexpr int setting_fill_chars = 370;        // default ". -()/"
constexpr int setting_spam_provider = 373;     // default empty
constexpr int setting_rewrite_anonymous = 382; // default empty

// The number the next rewritten anonymous caller gets; starts at 1 and
// lives as long as the process. 64 bits wide, so it never wraps.
extern uint64_t anonymous_counter;

// Answers a new call's request for authentication: the loopback trunk and
// trunks need none (a trunk's own credentials go along), an account that
// may place calls must give one of its credentials. A caller that names a
// domain of the system but no account of it gets the same challenge as an
// account, with a password nobody knows, so that the answers never tell
// which numbers exist; anything else is refused.
void authenticate_call(call_request& request);

// Takes an admitted new call: refuses it with 404 "Not Found" when no
// domain is known and 403 "Forbidden" when the calling account may not
// place calls; otherwise routes it with the caller's screening class and
// ring melody, or leaves it to the caller-lookup script.
void incoming_call(call_request& request);

// The user an anonymous caller is given: the pattern with each "X" or "x"
// replaced by the digit at the same position of the counter written in
// decimal, zero-padded to the pattern's length (only its last digits kept
// when it is longer).
shared_string anonymous_user(const shared_string& pattern, uint64_t counter);

// Whether an account of the domain may place a call that came in over the
// connection: not with the use "mailbox" or "noreg", and "app" only over a
// WebSocket connection.
bool account_may_call(int32_t account, const shared_string& connection);

// The name-address the system stores for a caller or callee received from
// a trunk (0: none) or a phone: the number cleaned of the fill characters,
// without the domain's outbound prefix and in global form, the display name
// from the alias, the account, the address book or the number's display
// format, and the URI "sip:<number>@<domain name>". A name-address without
// a user part comes back unchanged.
name_addr normalize_caller_name_addr(int32_t domain, int32_t trunk, const name_addr& caller);

} // namespace pbx

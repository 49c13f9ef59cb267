#pragma once
// The live call list of a domain for operator and wallboard views: the
// call-state event {"action":"call-state","calls":[...]} that WebSocket
// clients subscribed with "get-calls" or "get-users" receive every time a
// call of their domain changes, and that the domain's notification URLs
// receive by POST. Nothing is cached: every event carries the whole list,
// built for each viewer. Runs under the control half's mutex.
#include <cstdint>

#include "core/shared_string.h"

namespace pbx {

// The call-state object of the domain's call objects (every domain's for
// domain 0) as the viewer account sees them (0: none, sees every call).
shared_string call_state_json(int32_t domain, int32_t viewer);
// Sends the domain's list to the subscribed WebSocket clients of the
// domain (and to clients bound to no domain, the list of all domains) and
// POSTs it to the domain's notification URLs.
void send_acd_user_state(int32_t domain);

} // namespace pbx

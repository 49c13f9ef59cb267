#pragma once
// SIP for clients that speak only HTTP: a SIP request posted as a JSON
// string to /rest/user/<user>/sip enters the SIP engine as if it had come
// on a SIP connection "rest:<connection id>", and the first final response
// the engine sends to that reference answers the HTTP request. Control
// half, under ctrl_run_mutex (the handler in the main loop, the answer on
// the control timer thread as the bus drains).
#include <cstdint>

#include "core/shared_string.h"

namespace pbx {

class http_request;

// Seconds a relayed request waits for its final response (64 times T1)
// before it is answered 408 "Request Timeout".
constexpr int32_t sip_rest_guard_seconds = 32;

// POST: relays the body's JSON string over "tls" or "tcp" as the
// connection is. With the query's "async" the answer is 200 with an empty
// body at once and the connection gets no SIP answers from then on; a body
// that relays nothing and a relayed ACK are answered the same way; any
// other request waits for its final response or the guard.
void rest_user_sip(http_request& c, int32_t account, const shared_string& method, const shared_string& body,
                   const shared_string& query);

// A packet the SIP engine sends to "rest:<request>": a final response
// answers that connection's waiting request as a JSON string; provisional
// responses, requests, closed and asynchronous connections drop it.
void sip_over_rest_answer(int32_t domain, int32_t request, const shared_string& packet,
                          const shared_string& media_port);

} // namespace pbx

#pragma once
// HTTP request dispatch (http_request::handle_http, declared in
// http_request.h): the request line and the headers the dispatch needs are
// read from the stored header block on demand, the request is bound to its
// session, the Origin of session requests is checked, and the request goes
// to exactly one handler: the ACME answer, the WebSocket upgrade, the REST
// router, the app interface, provisioning, SMS callbacks, SOAP and JSON,
// the TFTP folder, the page store, the logins, action pages and AJAX, and
// the pages of sessions. Main thread, under ctrl_run_mutex.
#include <cstdint>

#include "core/shared_string.h"

namespace pbx {

class http_request;

// Setting indexes read by the dispatch.
constexpr int setting_sms_provider = 358;
constexpr int setting_sms_recv_prefix = 361;
constexpr int setting_allow_wrtc_trunk = 372;

// Requests handled since the start; the periodic metrics report reads it
// (under ctrl_run_mutex).
extern uint64_t http_requests_handled;

// A user agent's product word: its text up to the first blank, digit, "-"
// or "/", in lower case ("PhoneMaker T46 2.1" gives "phonemaker").
shared_string user_agent_product_word(const shared_string& user_agent);

// The query of a target: the text after its first "?" or "&".
shared_string target_query(const shared_string& target);

// Whether origin may use the connection's session: the request's own
// origin (origin_is_this_host, request_origin.h) or an entry of
// allowed_origins.
bool origin_is_allowed(const http_request& c, const shared_string& origin);

} // namespace pbx

#pragma once
// /rest/system/http: a system administrator has the system itself send an
// HTTP or HTTPS request and receives the remote answer as
// {"code","data","headers":[{"name","value"},...]} (always REST 200; the
// remote status, or the web client's own failure code, is "code").
//
// POST body: {"url", "method" (an HTTP token; default "GET"), "body",
// "header" (lines "Name: value"), "validate" (JSON boolean, default true:
// the certificate must name the host)}. The answer comes later, from the
// web client's completion, on the asking connection found again by its id;
// a connection closed meanwhile receives nothing. A URL that gives no
// address answers at once with code 400, a request the web client does not
// queue (its per-host queue is full) with code 503.
// Control half, under ctrl_run_mutex.
#include "core/shared_string.h"

namespace pbx {

class header_list;
class http_request;

void rest_system_http(http_request& c, const shared_string& method, const shared_string& body);

// The web client's completion: context is the asking connection's id.
void rest_http_answer(const shared_string& context, const shared_string& address, const shared_string& upload_file,
                      int status, const shared_string& body, const header_list& headers);

// Milliseconds allowed for the connection and for the answer.
inline constexpr int rest_http_connect_ms = 5000;
inline constexpr int rest_http_answer_ms = 5000;

} // namespace pbx

#pragma once
// /rest/system/script: the main administrator's remote console. POST runs
// the body as a script in the shared script context (what it defines stays
// for later scripts) and answers "true" or "false" as text/plain; the
// errors are in the log. Only the main administrator passes, never while
// his password is unset, and never from a foreign web page: a request
// whose Origin header is not the system's own origin is refused, since a
// browser sends such a text/plain POST with the administrator's cookie
// without asking first. Control half, under ctrl_run_mutex.
#include "core/shared_string.h"

namespace pbx {

class http_request;

void rest_system_script(http_request& c, const shared_string& method, const shared_string& body);

} // namespace pbx

#pragma once
// What request log lines may show of a request. Requests carry passwords,
// tokens and session ids in header lines, query strings and form bodies;
// every log line that shows a request text, a target or a body passes it
// through mask_request_secrets first.
#include "core/shared_string.h"

namespace pbx {

// The text with the values of the header lines Authorization,
// Proxy-Authorization and Cookie (folded continuation lines included), and
// of the form fields password, pass, login_password, auth, authorization
// and token (names without regard to case, wherever a field starts: at a
// line start or behind "?", "&", ";" or a blank), replaced by "***". The
// text itself when there is nothing to hide.
shared_string mask_request_secrets(const shared_string& text);

} // namespace pbx

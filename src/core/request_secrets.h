#pragma once
// What log lines may show of a request text (a request line, a target, a
// header block, a form body). Requests carry passwords, PINs, tokens,
// session ids and link signatures in header lines, query strings, form
// bodies and paths; every log line that shows such a text passes it
// through mask_request_secrets first, the web server's as the web
// client's.
#include <string_view>

#include "core/shared_string.h"

namespace pbx {

// Whether a form field or query parameter of that name carries a secret:
// a name that contains "pass", "secret" or "token", that is "pin" or ends
// in "_pin", or that is "auth", "authorization", "value", "sig",
// "signature" or "code" (an OAuth 2.0 authorization code; all without
// regard to case).
bool is_secret_field_name(std::string_view name);

// The text with the values of the header lines Authorization,
// Proxy-Authorization and Cookie (folded continuation lines included), of
// the secret form fields (is_secret_field_name, wherever a field starts: at
// a line start or behind "?", "&", ";" or a blank), and the signature of a
// signed mailbox link (".../rest/user/<account>/message/<id>/<expiry>/
// <signature>") replaced by "***". The text itself when there is nothing
// to hide.
shared_string mask_request_secrets(const shared_string& text);

} // namespace pbx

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

// What stands in a log line for a body that is not shown at all.
constexpr const char* redacted_body_text = "(redacted)";

// What a log line may show of a request or answer body. A JSON body (its
// first byte other than blank, tab, CR or LF is "{" or "[") keeps its form,
// but the value of every member whose name contains "pass", "pin",
// "secret", "private", "token" or "key" (without regard to case), or names
// a setting that is stored encrypted, becomes "********", a nested object
// or list as a whole. A body cut short is masked as far as it goes. Any
// other body goes through mask_request_secrets. The body itself when there
// is nothing to hide.
shared_string redact_logged_body(const shared_string& body);

} // namespace pbx

#pragma once
// What request log lines may show of a request's body. The masking of
// request texts (header lines, targets, form bodies), mask_request_secrets,
// lives in core/request_secrets.h, so that the web client masks its own
// request lines the same way.
#include "core/request_secrets.h"
#include "core/shared_string.h"

namespace pbx {

// What stands in a log line for a body that is not shown at all.
constexpr const char* redacted_body_text = "(redacted)";

// What a log line may show of a request or answer body. A JSON body (its
// first byte other than blank, tab, CR or LF is "{" or "[") keeps its form,
// but the value of every member whose name contains "pass", "pin",
// "secret", "private", "token", "key", "oauth", "authcode" or "credential"
// (without regard to case), is "csv" (the accounts of a bulk add, with
// their passwords), "code" or "google_calendar_code" (OAuth authorization
// codes), or names a setting that is stored encrypted, becomes "********",
// a nested object or list as a whole; so does the member "value" of an
// object whose "name" member before it is such a name ({"name":
// "web_pass", "value": "..."}). A body cut short is masked as far as it
// goes. Any other body goes through mask_request_secrets. The body itself
// when there is nothing to hide.
shared_string redact_logged_body(const shared_string& body);

} // namespace pbx

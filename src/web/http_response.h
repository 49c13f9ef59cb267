#pragma once
// Helpers that every HTTP answer shares; the answers themselves are methods
// of http_request (http_request.h).
#include "core/shared_string.h"
#include "core/time_ms.h"

namespace pbx {

// Exactly "text/plain", "text/xml", "text/html", "text/css",
// "application/javascript", "application/json", "application/xml" and
// "image/svg+xml"; a type with parameters is not compressible.
bool is_compressible_type(const shared_string& type);

// The Date text of an instant in GMT: "Sun, 06-Nov-1994 08:49:37 GMT"
// (day, month and year joined by hyphens).
shared_string http_date_at(time_ms instant);
// The same for the current time.
shared_string http_date();

// The value of the Server header of the answers.
inline constexpr const char* http_server_name = "PBX/66.0 (Win32)";

} // namespace pbx

#pragma once
// /rest/user/<user>/greetings[/<item>]: a user's own recordings, the items
// "name" (recordings/name<id>.wav), "personal1" ... "personal5"
// (recordings/personal<id>-<n>.wav) and "ringback" (recordings/
// ringback<id>.wav).
//
//   GET <item>     the recording: a byte range (206) or the whole file
//   GET            {"name":bool,"personal1":bool,...,"ringback":bool}:
//                  which of them exist
//   POST <item>    a WAV body (format 1, 7 or 49, mono, 8 kHz) replaces the
//                  recording, an empty body removes it; "true". The
//                  account's `personal_greetings` lists the personal
//                  greetings recorded. A body that is neither changes
//                  nothing and is refused with 404.
//
// The user's own or an administrator's over him (is_user); a refusal is
// the plain 403. Control half, under ctrl_run_mutex.
#include <cstdint>

#include "core/shared_string.h"

namespace pbx {

class http_request;

void rest_user_greetings(http_request& c, int32_t account, const shared_string& method, const shared_string& item,
                         const shared_string& body);

} // namespace pbx

#pragma once
// The music-on-hold sources (rows of "mohs") over REST:
//
//   /rest/system/moh, /rest/domain/<d>/moh
//     GET     {"maxsize":<max_tcp_length>,"<row>":{...}, ...}: every row for
//             the system; a domain's own rows and the system's for a domain
//     POST    a JSON object of columns; without "id" in the query a new row
//             (owned by the domain); answers the row id
//     DELETE  "id": removes the row and, for a "file" source, its audio
//             file; answers the id, or 0 when nothing was removed
//
// A row of another domain, or a system row through a domain's path, is
// never changed or removed. The audio file of a removed source is deleted
// only when usable_audio_path admits its name. Control half, under
// ctrl_run_mutex.
#include <cstdint>

#include "core/shared_string.h"

namespace pbx {

class http_request;

// domain 0: the system's path.
void rest_moh(http_request& c, int32_t domain, const shared_string& method, const shared_string& body,
              const shared_string& query);

} // namespace pbx

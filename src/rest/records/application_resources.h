#pragma once
// Direct access of domain administrators to application accounts:
//
//   /rest/attendant/<a>/settings   GET: every column of the attendant's row
//   /rest/ivrnode/<a>/settings     plus "primary" (its alias), as strings in
//                                  byte-wise order; POST or PUT of a JSON
//                                  object sets the named columns (a string
//                                  value, else the empty text) and writes
//                                  the row once; answers "{}"
//   /rest/conference/<a>/list      GET: the room's scheduled conferences
//   /rest/page/<a>/playback        GET: the group's page messages; POST of a
//                                  WAV file queues it as a page message and
//                                  plays it to the group at once
//
// Control half, under ctrl_run_mutex.
#include <cstdint>

#include "core/shared_string.h"

namespace pbx {

class http_request;

void rest_attendant_settings(http_request& c, int32_t account, const shared_string& method,
                             const shared_string& body);
void rest_ivrnode_settings(http_request& c, int32_t account, const shared_string& method,
                           const shared_string& body);
void rest_conference_list(http_request& c, int32_t account, const shared_string& method);
void rest_page_playback(http_request& c, int32_t account, const shared_string& method, const shared_string& body);

} // namespace pbx

#pragma once
// What an agent group is doing, for its agents and managers:
//
//   /rest/user/<u>/acdcalls?acd=<g>   the calls now queued at or served by
//                                     the group ("cobjs"), oldest first
//   /rest/user/<u>/acdcdr?acd=<g>[&day=YYYYMMDD][&page=<p>[&size=<n>]]
//                                     the group's call records ("cdri"),
//                                     newest first, n (default 50) a page;
//                                     without page the number of records
//
// The caller must be a listed agent or a manager of the group in its
// domain (is_acd_member); a refusal is the plain 403. Agents who missed a
// call are listed by name, bare when the name is a plain number (extension
// numbers read as JSON numbers) and quoted otherwise. Only GET is served.
// Control half, under ctrl_run_mutex.
#include <cstdint>

#include "core/shared_string.h"

namespace pbx {

class http_request;

void rest_user_acdcalls(http_request& c, int32_t account, const shared_string& method, const shared_string& body,
                        const shared_string& query);
void rest_user_acdcdr(http_request& c, int32_t account, const shared_string& method, const shared_string& body,
                      const shared_string& query);

} // namespace pbx

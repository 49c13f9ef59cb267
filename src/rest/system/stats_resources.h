#pragma once
// The 24-hour usage histories and call-quality charts for the web
// interface's graphs: /rest/system/stats, /rest/domain/<domain>/stats,
// /rest/user/<user>/stats and /rest/domain/<domain>/trunk-stats. The query
// field "type" chooses the counter. Answers go out as uncached files
// without a REST log line. Control half, under ctrl_run_mutex.
#include <cstdint>

#include "core/shared_string.h"

namespace pbx {

class http_request;

void rest_system_stats(http_request& c, const shared_string& method, const shared_string& query);
void rest_domain_stats(http_request& c, int32_t domain, const shared_string& method, const shared_string& query);
void rest_user_stats(http_request& c, int32_t account, const shared_string& method, const shared_string& query);
// The trunk ("trunk" of the query) must belong to the domain of the path.
void rest_domain_trunk_stats(http_request& c, int32_t domain, const shared_string& method,
                             const shared_string& query);

} // namespace pbx

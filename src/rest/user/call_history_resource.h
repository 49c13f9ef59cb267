#pragma once
// A user's call list: /rest/user/<user>/history lists the account's calls
// from "cdre", newest first, page by page with the count of unread missed
// calls, optionally filtered by a text in the caller or the called party,
// and marks one call read, deleted or with a client matter code. Control
// half, under ctrl_run_mutex.
#include <cstdint>

#include "core/shared_string.h"

namespace pbx {

class http_request;

// GET ("page", "size", "filter") and POST ("id", a JSON object with the
// string members "read", "deleted", "cmc").
void rest_user_history(http_request& c, int32_t account, const shared_string& method, const shared_string& body,
                       const shared_string& query);
// One call of "cdre" as its JSON entry.
shared_string call_history_json(int32_t domain, int32_t account, int32_t row);

} // namespace pbx

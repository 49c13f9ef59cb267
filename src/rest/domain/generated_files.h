#pragma once
// The provisioning files generated for a user's phones, as the provisioning
// keeps them: the history, one file as the phone received it, or the
// history cleared. Control half, under ctrl_run_mutex.
#include <cstdint>

#include "core/shared_string.h"

namespace pbx {

class http_request;

// GET: "reset" clears the history ("true"); "id" answers that file with its
// content type (an unknown id an empty "text/plain"); neither the history
// as JSON. Administrators of the account's domain.
void rest_user_generated(http_request& c, int32_t account, const shared_string& method, const shared_string& query);

} // namespace pbx

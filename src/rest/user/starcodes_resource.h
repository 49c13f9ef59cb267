#pragma once
// /rest/user/<user>/starcodes: the feature codes the user's domain has
// configured. Control half, under ctrl_run_mutex.
#include <cstdint>

#include "core/shared_string.h"

namespace pbx {

class http_request;

// GET, for anybody with rights over the account: one member per code
// column of the account's domain, always all of them in a fixed order,
// each the stored text (empty when unset).
void rest_user_starcodes(http_request& c, int32_t account, const shared_string& method);

} // namespace pbx

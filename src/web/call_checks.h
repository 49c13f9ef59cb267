#pragma once
// Whether a WebSocket client may act on a call, or place an anonymous web
// call: read-only checks on "trunks", "cobjs" and "legs".
#include <cstdint>

#include "core/shared_string.h"

namespace pbx {

// The click-to-call line check: the code is exactly the first 8
// lower-case hexadecimal characters of md5 of the named trunk's "uuid",
// and that trunk belongs to the domain and is of type "wrtc".
bool wrtc_trunk_code_matches(const shared_string& domain, const shared_string& trunk, const shared_string& code);
// An administrator's check: the call object belongs to the domain.
bool call_in_domain(bool administrator, int32_t call, int32_t domain);
// The ownership check: the call object belongs to the domain and one of its
// legs is the account.
bool account_in_call(int32_t call, int32_t account, int32_t domain);

} // namespace pbx

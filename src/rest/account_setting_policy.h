#pragma once
// Which columns of an account's "users" row a user may set: the account's
// permission flags never, and the caller-id number "ani" only as the
// domain's ANI policy permits. The account settings resource and the
// Basic login ask it for every setting they write. Control half, under
// ctrl_run_mutex.
#include <cstdint>

#include "core/shared_string.h"

namespace pbx {

// Whether the setting name may be written with the value on the account of
// the domain. "ani" by the domain's "anipolicy": "ani" any number, "nanpa"
// "+1" and ten digits, "domain" a number of the domain's list or of an
// enabled extension of the domain, "own" a number of the account's own
// list, anything else none. The fifteen permission flags (exact names) are
// refused; every other name is allowed.
bool user_setting_allowed(int32_t domain, int32_t account, const shared_string& name, const shared_string& value);

} // namespace pbx

#pragma once
// Function keys as ALE programmable-key settings: three setting elements
// (number, label, type) per key.

#include <cstdint>

#include "core/shared_string.h"

namespace pbx {

// The keys of the phone (mac) of the account; "local" keys are left out.
shared_string ale_buttons(int32_t account, const shared_string& mac);

} // namespace pbx

#pragma once
// Function keys in the Aastra text configuration syntax: four
// "<key> <attribute>: <value>" lines per key.

#include <cstdint>

#include "core/shared_string.h"

namespace pbx {

// The keys of the phone (mac) of the account; "local" keys are left out.
shared_string aastra_buttons(int32_t account, const shared_string& mac);

} // namespace pbx

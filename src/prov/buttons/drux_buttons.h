#pragma once
// Function keys as drux "fkey" settings: one element per key, one line
// each, with the key's index, context, label and function.

#include <cstdint>

#include "core/shared_string.h"

namespace pbx {

// The keys of the phone (mac) of the account, one line each and no line
// feed after the last; "local" keys are left out, and a key whose account
// is not found leaves an empty line.
shared_string drux_buttons(int32_t account, const shared_string& mac);

} // namespace pbx

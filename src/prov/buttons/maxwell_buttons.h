#pragma once
// Function keys as Maxwell PhoneUI parameters: one "param" element per
// attribute of a key, one element per line.

#include <cstdint>

#include "core/shared_string.h"

namespace pbx {

// The keys of the phone (mac) of the account; "local" keys, keys of other
// types than those the phone knows and keys whose account is not found
// leave nothing.
shared_string maxwell_buttons(int32_t account, const shared_string& mac);

} // namespace pbx

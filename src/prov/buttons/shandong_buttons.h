#pragma once
// Function keys as shandong "pb_num" settings: one line per key pairing its
// number with the number it dials.

#include <cstdint>

#include "core/shared_string.h"

namespace pbx {

// The keys of the phone (mac) of the account, every type alike.
shared_string shandong_buttons(int32_t account, const shared_string& mac);

} // namespace pbx

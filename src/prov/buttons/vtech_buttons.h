#pragma once
// Function keys as VTech "pfk" settings: per key its account and feature,
// then the feature's attributes in name order. No labels.

#include <cstdint>

#include "core/shared_string.h"

namespace pbx {

// The keys of the phone (mac) of the account, every key written.
shared_string vtech_buttons(int32_t account, const shared_string& mac);

} // namespace pbx

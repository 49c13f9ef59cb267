#pragma once
// Function keys in the SPA XML configuration syntax: four settings per line
// key (extension, short name, call appearance, extended function) and one
// per key of an expansion unit, each an element with ua="na".

#include <cstdint>

#include "core/shared_string.h"

namespace pbx {

// The keys of the phone (mac) of the account. A key's number is "K" for
// line key K or "K-U" for key K of expansion unit U.
shared_string spa_buttons(int32_t account, const shared_string& mac);

} // namespace pbx

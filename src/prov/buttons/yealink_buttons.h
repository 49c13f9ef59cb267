#pragma once
// Function keys in the Yealink text configuration syntax: six
// "<key>.<setting> = <value>" lines per key.

#include <cstdint>

#include "core/shared_string.h"

namespace pbx {

// The keys of the phone (mac) of the account; model is the phone's model
// attribute, upper case ("T38G" and "T32G" count lines from 0).
shared_string yealink_buttons(int32_t account, const shared_string& mac, const shared_string& model);

} // namespace pbx

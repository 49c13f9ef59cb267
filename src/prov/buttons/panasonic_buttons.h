#pragma once
// Function keys of the Panasonic phones as flexible-button settings, in one
// of three syntaxes chosen by the selector, which is also the prefix of the
// keys' numbers: quoted text lines ("UT1X"), XML Button elements of the
// phone's own keys ("Flex") or of the first key extension module (any other
// selector). The rest of a key's number is its index.

#include <cstdint>

#include "core/shared_string.h"

namespace pbx {

// The keys whose number begins with the selector (every key for an empty
// selector).
shared_string panasonic_buttons(int32_t account, const shared_string& mac, const shared_string& selector);

} // namespace pbx

#pragma once
// Function keys of the Polycom phones: line-key attributes with the
// busy-lamp resource list, and the speed-dial contact directory. Both count
// the "speed" keys of the same list from 1, so a speed-dial line key points
// at its contact.

#include <cstdint>

#include "core/shared_string.h"

namespace pbx {

// The resource entries, then the line-key entries, as name="value"
// attributes. A phone without keys gets line key 1 showing line 1.
shared_string polycom_buttons(int32_t account, const shared_string& mac);

// One directory item per "speed" key, with its number normalised; "" when
// there is none.
shared_string polycom_adrbook(int32_t account, const shared_string& mac);

} // namespace pbx

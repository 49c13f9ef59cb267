#pragma once
// The name a user's lists show for a number: the address-book entry that
// has it, else a fallback. Used by the chat history and the call history.
// Control half, under ctrl_run_mutex.
#include <cstdint>

#include "core/shared_string.h"

namespace pbx {

// The first name and the name, joined by one blank and trimmed, of the
// "adrbook" entry whose number, mobile or fax equals the number (the
// account's own entries first, then the domain's shared ones); fallback
// when there is none.
shared_string number_display_name(int32_t domain, int32_t account, const shared_string& number,
                                  const shared_string& fallback);

} // namespace pbx

#pragma once
// The log line of a system function in the scripting category: to the
// global log (with the domain id) when that category logs at the level
// there, and to the domain's own log when the domain id is at least 1 and
// the domain logs the category at that level.
#include <cstdint>

#include "core/shared_string.h"

namespace pbx {

void log_script_binding(int32_t domain, int level, const shared_string& text,
                        const shared_string& extra = shared_string());

} // namespace pbx

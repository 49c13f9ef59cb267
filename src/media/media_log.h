#pragma once
// MEDIA log lines of one call: they go to the global log and, for a call
// in a domain (domain above 0), to that domain's log too, each where its
// level counts. Callers test media_log_on first and build the text only
// then.
#include <cstdint>

#include "core/shared_string.h"

namespace pbx {

bool media_log_on(int32_t domain, int level);
void media_log(int32_t domain, int level, const shared_string& text);

} // namespace pbx

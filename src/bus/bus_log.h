#pragma once
// A message of the bus's handlers in the general category: into the global
// log, and into the domain's log when a domain (above 0) logs it.
#include <cstdint>

#include "core/logging.h"
#include "core/shared_string.h"

namespace pbx {

inline void bus_log_general(int32_t domain, int level, const shared_string& text)
{
    if (log_enabled(log_category_general, level))
        log_add_message_global(domain, text, shared_string(), log_category_general, level);
    if (domain > 0 && log_domain_enabled(domain, log_category_general, level))
        log_add_message_domain(domain, text, shared_string(), log_category_general, level);
}

} // namespace pbx

#pragma once
// Log lines about a call: written to the global log when the category's
// global level reaches the line's level, and to the log of the call's domain
// when that domain's own level does; the text is built only then, once.
#include <cstdint>

#include "core/logging.h"
#include "core/shared_string.h"

namespace pbx {

// build() returns the text. The global line carries no domain: the domain's
// own store keeps its copy, and a global line tagged with the domain would
// make the domain's copy count as its repeat.
template <class Build>
void log_for_call(int32_t domain, int category, int level, Build build)
{
    const bool global = log_enabled(category, level);
    const bool local = domain > 0 && log_domain_enabled(domain, category, level);
    if (!global && !local)
        return;
    const shared_string text = build();
    if (global)
        log_add_message_global(0, text, shared_string(), category, level);
    if (local)
        log_add_message_domain(domain, text, shared_string(), category, level);
}

} // namespace pbx

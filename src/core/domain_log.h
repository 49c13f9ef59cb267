#pragma once
// A line for the global log and for the log of one domain.
#include "core/logging.h"
#include "core/shared_string.h"

namespace pbx {

// One line for the global log and for the log of the domain (domain > 0),
// each when that log's level for the category reaches the line's level;
// build() makes the text, only when one of the two takes it, and once. The
// global line carries no domain: the domain's own store keeps its copy, and a
// global line tagged with the domain would make that copy count as its
// repeat.
template <class Build>
void log_global_and_domain(int domain, int category, int level, Build&& build)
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

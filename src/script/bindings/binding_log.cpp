/*
 * Writes a script's log line to the global log, the domain's own log, both or neither, since each
 * log is checked separately.
 */
#include "script/bindings/binding_log.h"

#include "core/logging.h"

namespace pbx {

void log_script_binding(int32_t domain, int level, const shared_string& text, const shared_string& extra)
{
    if (log_enabled(log_category_script, level))
        log_add_message_global(domain, text, extra, log_category_script, level);
    // The id test comes first, so ids below 1 never reach the domain lookup.
    if (domain >= 1 && log_domain_enabled(domain, log_category_script, level))
        log_add_message_domain(domain, text, extra, log_category_script, level);
}

} // namespace pbx

#include "web/server_log.h"

#include "core/logging.h"
#include "core/run_mutexes.h"

namespace pbx {

bool webserver_log_on(int domain, int level) { return server_log_on(log_category_webserver, domain, level); }

void webserver_log(int domain, int level, const shared_string& text)
{
    server_log(log_category_webserver, domain, level, text);
}

void webserver_log_global(int level, const shared_string& text)
{
    if (log_enabled(log_category_webserver, level))
        log_add_message_global(0, text, shared_string(), log_category_webserver, level);
}

bool server_log_on(int category, int domain, int level)
{
    return log_enabled(category, level) || (domain > 0 && log_domain_enabled(domain, category, level));
}

void server_log(int category, int domain, int level, const shared_string& text, const shared_string& extra)
{
    // The global line goes in without the domain: the logging core checks
    // repeats in the store of the domain it is given, and would then take
    // the domain's own line for a repeat and drop it.
    if (log_enabled(category, level))
        log_add_message_global(0, text, extra, category, level);
    if (domain > 0 && log_domain_enabled(domain, category, level))
        log_add_message_domain(domain, text, extra, category, level);
}

void must_own_ctrl_mutex(const char* label)
{
    ctrl_run_mutex.must_own(label, 1);
}

} // namespace pbx

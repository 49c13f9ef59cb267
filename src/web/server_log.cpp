#include "web/server_log.h"

#include "core/logging.h"
#include "core/mutex.h"
#include "web/neighbours.h"

namespace pbx {

bool webserver_log_on(int domain, int level)
{
    return log_enabled(log_category_webserver, level) ||
           (domain > 0 && log_domain_enabled(domain, log_category_webserver, level));
}

void webserver_log(int domain, int level, const shared_string& text)
{
    if (log_enabled(log_category_webserver, level))
        log_add_message_global(domain > 0 ? domain : 0, text, shared_string(), log_category_webserver, level);
    if (domain > 0 && log_domain_enabled(domain, log_category_webserver, level))
        log_add_message_domain(domain, text, shared_string(), log_category_webserver, level);
}

void webserver_log_global(int level, const shared_string& text)
{
    if (log_enabled(log_category_webserver, level))
        log_add_message_global(0, text, shared_string(), log_category_webserver, level);
}

void must_own_ctrl_mutex(const char* label)
{
    if (web_neighbours.ctrl_run_mutex)
        web_neighbours.ctrl_run_mutex->must_own(label, 1);
}

} // namespace pbx

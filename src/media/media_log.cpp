#include "media/media_log.h"

#include "core/logging.h"

namespace pbx {

bool media_log_on(int32_t domain, int level)
{
    return log_enabled(log_category_media, level) ||
           (domain > 0 && log_domain_enabled(domain, log_category_media, level));
}

void media_log(int32_t domain, int level, const shared_string& text)
{
    if (log_enabled(log_category_media, level))
        log_add_message_global(domain, text, shared_string(), log_category_media, level);
    if (domain > 0 && log_domain_enabled(domain, log_category_media, level))
        log_add_message_domain(domain, text, shared_string(), log_category_media, level);
}

} // namespace pbx

#include "mail/groupware/groupware_neighbours.h"

#include "core/logging.h"

namespace pbx {

groupware_hooks groupware_neighbours = {
    [](const groupware_conference&) {
        log_global_text(log_category_webclient, 5, "%s", shared_string("Conference scheduling not available"));
    },
    [](const shared_string&, const shared_string&, const shared_string&) { return int64_t(0); },
};

} // namespace pbx

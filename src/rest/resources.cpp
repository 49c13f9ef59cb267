#include "rest/resources.h"

#include "rest/session/login_statistics.h"
#include "rest/session/session_resource.h"

namespace pbx {

// A resource names its handler here once it is built; null answers 404.
rest_resource_handlers rest_resources = [] {
    rest_resource_handlers h{};
    h.rest_domain_weblogin = rest_domain_weblogin;
    h.rest_system_session = rest_system_session;
    h.rest_system_weblogin = rest_system_weblogin;
    return h;
}();

} // namespace pbx

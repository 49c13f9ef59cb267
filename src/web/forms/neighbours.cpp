#include "web/forms/neighbours.h"

#include "web/server_log.h"

namespace pbx {

namespace {

void provisioning_not_available()
{
    if (webserver_log_on(0, 5))
        webserver_log(0, 5, shared_string("syncmacs: provisioning not available"));
}

} // namespace

web_forms_neighbours web_forms = [] {
    web_forms_neighbours n{};
    n.rps_sync_system = provisioning_not_available;
    return n;
}();

} // namespace pbx

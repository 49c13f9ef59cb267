#include "rest/resources/script_resource.h"

#include "core/logging.h"
#include "rest/access.h"
#include "rest/resources/neighbours.h"
#include "rest/rest_common.h"
#include "web/http_request.h"

namespace pbx {

namespace {

bool scr_run(const shared_string& text)
{
    if (rest_resources_hooks.run_posted_script)
        return rest_resources_hooks.run_posted_script(text);
    log_global_text(log_category_script, 1, "Compilation failed: %s", "scripting not available");
    return false;
}

} // namespace

void rest_system_script(http_request& c, const shared_string& method, const shared_string& body)
{
    if (!is_main_admin(c, true) || !origin_is_own(c)) {
        c.send_rest_response(403, "Permission denied", "application/json", permission_denied_body(c));
        return;
    }
    if (!method.equals("POST")) {
        send_unsupported_call(c, "REST: Unsupported call for script");
        return;
    }
    const bool ran = scr_run(body);
    c.send_rest_response(200, "Ok", "text/plain", ran ? "true" : "false");
}

} // namespace pbx

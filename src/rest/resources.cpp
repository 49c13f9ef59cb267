#include "rest/resources.h"

#include "rest/domain/account_admin.h"
#include "rest/domain/account_lists.h"
#include "rest/domain/account_settings_resource.h"
#include "rest/domain/domain_settings_resource.h"
#include "rest/session/login_statistics.h"
#include "rest/session/session_resource.h"

namespace pbx {

// A resource names its handler here once it is built; null answers 404.
rest_resource_handlers rest_resources = [] {
    rest_resource_handlers h{};
    h.rest_domain_settings = rest_domain_settings;
    h.rest_domain_user_settings = rest_domain_user_settings;
    h.rest_domain_extensions = rest_domain_extensions;
    h.rest_domain_status = rest_domain_status;
    h.rest_domain_userlist = rest_domain_userlist;
    h.rest_domain_system_setting = rest_domain_system_setting;
    h.rest_domain_domain_action = rest_domain_domain_action;
    h.rest_domain_addacc = rest_domain_addacc;
    h.rest_domain_users = rest_domain_users;
    h.rest_domain_weblogin = rest_domain_weblogin;
    h.rest_system_session = rest_system_session;
    h.rest_system_weblogin = rest_system_weblogin;
    return h;
}();

} // namespace pbx

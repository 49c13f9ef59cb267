#pragma once
// /rest/domain/<domain>/user_settings/<account>: every setting of one
// account of the domain as one JSON object, and changes of any number of
// them, the account's names and an extension's phones included. Control
// half, under ctrl_run_mutex.
#include <cstdint>

#include "core/shared_string.h"

namespace pbx {

class http_request;

// GET reads, POST and PUT change and answer "{}". Allowed for the domain's
// administrators, and for a manager of an agent group of the same domain
// on that group. Secret columns are shown only to system administrators
// while rest_show_passwords is "true", and never written in clear to the
// audit log.
void rest_domain_user_settings(http_request& c, int32_t domain, const shared_string& method,
                               const shared_string& body, const shared_string& x);

} // namespace pbx

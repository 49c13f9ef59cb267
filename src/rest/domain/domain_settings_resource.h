#pragma once
// /rest/domain/<domain>/settings: the settings of a domain (the columns of
// its "domains" row) with the contact data of the logged-in domain
// administrator, read as one JSON object and changed with one. Control
// half, under ctrl_run_mutex.
#include <cstdint>

#include "core/shared_string.h"

namespace pbx {

class http_request;

// GET reads; POST and PUT change and answer "{}". Domain administrators
// only; the limits, billing and service columns are changed by system
// administrators only (silently skipped for the others), secret columns
// shown only to system administrators while rest_show_passwords is "true".
void rest_domain_settings(http_request& c, int32_t domain, const shared_string& method, const shared_string& body);

} // namespace pbx

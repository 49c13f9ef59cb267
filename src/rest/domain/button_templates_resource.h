#pragma once
// /rest/domain/<domain>/button_templates: the button templates of a domain
// (reusable key layouts of desk phones), and the buttons a given phone or
// phone model shows. Control half, under ctrl_run_mutex.
#include <cstdint>

#include "core/shared_string.h"

namespace pbx {

class http_request;

// For the domain's administrators. GET answers, first match: "mac"+"id"
// the phone's buttons ("false" for an unknown phone, and for a phone of
// another domain unless the caller is a system administrator);
// "vendor"+"model" the script's buttons of that model; "id"="all" the
// script's vendors and models; "id" of a template of the domain that
// template; else the domain's templates. POST deletes the template of
// "id" (empty "name" or "buttons"), changes it, or creates one, and
// answers its id ("0" or the given id when nothing happened).
void rest_domain_button_templates(http_request& c, int32_t domain, const shared_string& method,
                                  const shared_string& body, const shared_string& query);

} // namespace pbx

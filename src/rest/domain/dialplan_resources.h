#pragma once
// /rest/domain/<domain>/dialplans and /rest/domain/<domain>/edit_dialplan:
// the dial plans a domain can use (its own and the global ones), the area
// codes, creating and deleting a plan, and one plan of the domain with its
// entries read and replaced as a whole. Control half, under ctrl_run_mutex.
#include <cstdint>

#include "core/shared_string.h"

namespace pbx {

class http_request;

// GET lists the plans (or, with "area=true", the area codes) for the
// domain's administrators; POST and PUT create a plan named by the body's
// "name" and DELETE removes the unused plan of the query's "id", both for
// the plan editors (system administrators only while dp_dom_admin is
// "false"). A plan in use is kept and answered "false".
void rest_domain_dialplans(http_request& c, int32_t domain, const shared_string& method, const shared_string& body,
                           const shared_string& query);

// The plan of the query's "dialplan", which must belong to the domain: GET
// reads it, POST and PUT (plan editors only) replace its settings and
// entries. Entries naming a trunk that is neither the domain's own nor
// global are skipped; "global" is written by system administrators only.
void rest_domain_edit_dialplan(http_request& c, int32_t domain, const shared_string& method,
                               const shared_string& body, const shared_string& query);

} // namespace pbx

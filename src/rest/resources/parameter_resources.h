#pragma once
// The plug-and-play parameters of the phone templates, overridden at three
// levels: /rest/system/parameters, /rest/domain/<domain>/parameters and
// /rest/user/<account>/parameters. Each level lists one entry per defined
// parameter (pnp_parameter_definitions, in name order):
//
//   {"name","override","value","textarea","display","vendor","default"}
//
// where "value" is the override stored at the level itself (empty: none)
// and "default" what the level inherits without it: the definition's
// default for the system; the system row, else the default, for a domain;
// the domain row, else the system row, else the default, for an account.
// "override" is set at the system level only when the row differs from the
// definition's default, at the other levels whenever the row exists.
//
// POST {"name","value"} stores an override; a known parameter that is not
// a text area is trimmed first, and an empty value (or one that is not a
// JSON string) removes the override. DELETE ?name= removes a domain's or an
// account's override; a missing one is an unsupported call. Rows live in
// "pnp_parms": domain and user empty for the system, the domain id for a
// domain, and the account id with its domain id for an account. Control
// half, under ctrl_run_mutex.
#include <cstdint>

#include "core/shared_string.h"

namespace pbx {

class http_request;

void rest_system_parameters(http_request& c, const shared_string& method, const shared_string& body);
void rest_domain_parameters(http_request& c, int32_t domain, const shared_string& method,
                            const shared_string& body, const shared_string& query);
void rest_user_parameters(http_request& c, int32_t account, const shared_string& method,
                          const shared_string& body, const shared_string& query);

} // namespace pbx

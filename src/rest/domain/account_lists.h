#pragma once
// The lists of a domain's accounts for its administrators and users:
// /rest/domain/<domain>/extensions (every extension with its names, phones,
// registrations, forwarding and credential warnings), /users (every
// account, disabled ones included, for the directories of the clients) and
// /userlist[/<type>] (the administration list). They only read. Control
// half, under ctrl_run_mutex.
#include <cstdint>

#include "core/shared_string.h"

namespace pbx {

class http_request;

// GET: the JSON array of the domain's extensions in ascending account id,
// measured against the counter reading now (one instant for every "pnp").
// Domain administrators only; other methods 404.
void rest_domain_extensions(http_request& c, int32_t domain, const shared_string& method,
                            const shared_string& body);
// The array itself, for the handler and the benchmarks.
shared_string domain_extensions_json(int32_t domain, int64_t now);

// GET: the JSON array of all accounts of the domain. Domain administrators,
// and users whose current account belongs to the domain.
void rest_domain_users(http_request& c, int32_t domain, const shared_string& method, const shared_string& body);
shared_string domain_users_json(int32_t domain);

// GET: the domain's administration list, only accounts of the type named
// by x when it is not empty; POST and PUT answer "{}".
void rest_domain_userlist(http_request& c, int32_t domain, const shared_string& method, const shared_string& body,
                          const shared_string& x);

} // namespace pbx

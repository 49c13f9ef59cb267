#pragma once
// The live lists of a domain's accounts of one type, for its
// administrators: service flags with their state, paging groups, calling
// cards, park orbits with the parked calls, agent groups and hunt groups
// with their agents and calls, conferences, auto attendants, IVR nodes and
// CO lines with their use; and the park orbits a user may watch, with the
// parked calls in detail. They only read. Control half, under
// ctrl_run_mutex.
#include <cstdint>

#include "core/shared_string.h"

namespace pbx {

class http_request;

// GET: the JSON array of the domain's accounts of the type, in ascending
// account id; domain administrators only; other methods 404 with the
// list's own log text.
void rest_domain_srvflags(http_request& c, int32_t domain, const shared_string& method);
void rest_domain_paging(http_request& c, int32_t domain, const shared_string& method);
void rest_domain_callingcards(http_request& c, int32_t domain, const shared_string& method);
void rest_domain_orbits(http_request& c, int32_t domain, const shared_string& method);
void rest_domain_acds(http_request& c, int32_t domain, const shared_string& method);
void rest_domain_hunts(http_request& c, int32_t domain, const shared_string& method);
void rest_domain_conferences(http_request& c, int32_t domain, const shared_string& method);
void rest_domain_attendants(http_request& c, int32_t domain, const shared_string& method);
void rest_domain_ivrnodes(http_request& c, int32_t domain, const shared_string& method);
void rest_domain_colines(http_request& c, int32_t domain, const shared_string& method);

// GET: the park orbits of the account's domain that the account may watch
// (may_subscribe_dialog), each with its parked calls as objects. The
// account's user only.
void rest_user_orbits(http_request& c, int32_t account, const shared_string& method);

} // namespace pbx

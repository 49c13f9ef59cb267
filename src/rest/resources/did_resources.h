#pragma once
// DIDs: public numbers of trunks that reach an account directly, kept as
// "user_alias" rows of type "did" (name: the normalised number, display:
// the number as typed).
//
//   /rest/system/did            system administrators: list all, "add" a
//                               number to an account, "delete" one
//   /rest/domain/<domain>/did   the domain's administrators: list the
//                               domain's, "assign" one to another account
//
// An "add" names an account of the given domain; an "assign" moves only
// rows of type "did", never an account's own name. Control half, under
// ctrl_run_mutex.
#include <cstdint>

#include "core/shared_string.h"

namespace pbx {

class http_request;

void rest_system_did(http_request& c, const shared_string& method, const shared_string& body);
void rest_domain_did(http_request& c, int32_t domain, const shared_string& method, const shared_string& body);

} // namespace pbx

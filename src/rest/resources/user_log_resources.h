#pragma once
// Three small resources of an extension's user:
//
//   /rest/user/<user>/log     GET the audit log of changes made to the
//                             account ("extlog", oldest first), DELETE it
//   /rest/user/<user>/pwhist  GET ?pool=sip|http&hash=<digest>: whether the
//                             lower-case SHA-256 digest is in the account's
//                             SIP or web password history
//   /rest/user/<user>/pnp     POST {"minutes":"<n>"}: opens (n > 0) or
//                             closes the account's plug-and-play window
//
// Each is the user's own or an administrator's over him (is_user); a
// refusal is the plain 403. An unsupported method logs its own line.
// Control half, under ctrl_run_mutex.
#include <cstdint>

#include "core/shared_string.h"

namespace pbx {

class http_request;

void rest_user_log(http_request& c, int32_t account, const shared_string& method);
void rest_user_pwhist(http_request& c, int32_t account, const shared_string& method, const shared_string& query);
void rest_user_pnp(http_request& c, int32_t account, const shared_string& method, const shared_string& body);

} // namespace pbx

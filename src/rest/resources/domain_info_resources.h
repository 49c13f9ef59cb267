#pragma once
// Read-only summaries for system administrators and a hosting operator's
// tools:
//
//   /rest/system/domaininfo   one object per domain: names, country, size,
//                             visibility, packet capture, how many of its
//                             extensions are registered
//   /rest/system/getip/<address>/<protocol>
//                             the local address towards an IPv4 address
//                             (else the default route's) and the first port
//                             of the protocol's setting
//   /rest/system/users        every account of every domain, ascending id
//
// Control half, under ctrl_run_mutex.
#include "core/shared_string.h"

namespace pbx {

class http_request;

// The domain information answer; the main administrator sees every domain
// as visible. Reads every registration, account, extension, trunk and domain
// once.
shared_string domaininfo_json(bool main_admin);

void rest_system_domaininfo(http_request& c, const shared_string& method, const shared_string& body);
// The router hands over (method, segment 4, segment 3, segment 4): the
// address is the second text and the protocol the third.
void rest_system_getip(http_request& c, const shared_string& method, const shared_string& unused,
                       const shared_string& address, const shared_string& protocol);
void rest_system_users(http_request& c, const shared_string& method);

// The local address that getip answers when no IPv4 address is given: a
// documentation address, only routed towards, never sent to.
inline constexpr const char* getip_default_destination = "192.0.2.1";

} // namespace pbx

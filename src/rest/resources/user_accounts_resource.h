#pragma once
// /rest/user/<user>/accounts[?type=<kind>]: the directory of the accounts
// of the user's domain for his client, in ascending account id order. Every
// account gives "name", "alias", "ani", "displayname", "icon",
// "department" and "building"; an extension also its presence: "dnd",
// "chatstatus" ("online" with an open WebSocket, asked for with
// type=extensions only), "connected", "login", "position" and
// "registered". Disabled accounts are left out; with the visibility rule
// `appexts` (the user's, else the domain's, else the system's) "department"
// or "building" only colleagues of the same department or building and the
// user himself are listed.
//
// The sets an answer needs from other tables (the online connections, the
// pictures, the agents logged in) are made once per request. Control half,
// under ctrl_run_mutex.
#include <cstdint>

#include "core/shared_string.h"

namespace pbx {

class http_request;

// The system setting of the visibility rule (default "allext").
constexpr int setting_appexts = 240;

void rest_user_accounts(http_request& c, int32_t domain, int32_t account, const shared_string& method,
                        const shared_string& body, const shared_string& query);

} // namespace pbx

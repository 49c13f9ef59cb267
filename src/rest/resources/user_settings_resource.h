#pragma once
// /rest/domain/<domain>/account/<account>/user_settings: the one document
// through which the user pages, and an administrator acting for the user,
// read and change an account's personal settings: a few columns of its
// "users" row, the personal columns of its extension, its linked cloud
// accounts, the domain's emergency numbers, its location, and the triggers
// of its contact and calendar synchronisation.
//
// GET answers the document {"table":"users","settings":{...}}; POST and PUT
// take {"table":"users","settings":[{"name":...,"value":...},...]} and
// answer 200 "{}". What a caller may write is the account column policy of
// its level (web/forms/account_policy.h) and user_setting_allowed; elements
// it may not write are skipped silently. A value it may write that points
// into another domain (account_reference_allowed: a dial plan, location or
// SMS number) refuses the whole request: 403, nothing written. Main thread,
// under ctrl_run_mutex.
#include <cstdint>

#include "core/shared_string.h"

namespace pbx {

class http_request;

// The handler the router calls with the resolved domain and account.
void rest_user_settings(http_request& c, int32_t domain, int32_t account, const shared_string& method,
                        const shared_string& body);

} // namespace pbx

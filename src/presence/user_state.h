#pragma once
// The user-state event of an account: the JSON object
// {"action":"user-state",...} that the web clients of the domain receive
// over their websocket and that the domain's "notification_url" endpoints
// receive as POSTs, whenever something about an extension may have changed:
// online in a web client, busy, registered, do-not-disturb.
//
// Control half, under ctrl_run_mutex.
#include <cstdint>

#include "core/shared_string.h"

namespace pbx {

// The user-state object of the account.
shared_string user_state_json(int32_t account);
// Sends the object of an extension to every websocket client of the domain
// and to each of the domain's notification URLs (one POST each); nothing
// for other accounts. The object is built at most once, and only when some
// client or URL wants it.
void send_user_state(int32_t account, int32_t domain);
// The status members behind "chatstatus", each preceded by a comma:
// "code", "registered", "dnd", "dnd_reason", "dnd_cust_reason" of an
// extension; the call list of an application account; empty otherwise.
shared_string call_status_json(int32_t account);
// The call list of an application account (its type "acds", "hunts", ...):
// empty when it owns no call object, else ',"calls":[...]'.
shared_string call_status_of_extension(int32_t account, const shared_string& type);

} // namespace pbx

#pragma once
// /rest/domain/<domain>/room/<room>/<command>: a hotel system drives the
// guest-room extensions: "checkin", "checkout" (the extension reset with
// its credentials kept), "setdnd", "cleardnd", "setwakeup" ({"wakeuptime"})
// and "clearwakeup", by POST or PUT. Check-in and check-out carry guest
// data as an action URL answer: {"parameters":[{"name","value"},...]}.
// Answers {"status":"ok"} or {"status":"failed","errors":[{"reason"},...]}.
// Control half, under ctrl_run_mutex.
#include <cstdint>

#include "core/shared_string.h"

namespace pbx {

class http_request;
class json_value;
struct web_session;

void rest_domain_room(http_request& c, int32_t domain, const shared_string& method, const shared_string& body,
                      const shared_string& room, const shared_string& command);

// Applies the "parameters" of an action URL answer to the account ("name"
// as "Family,Given", "email", "dialplan", "credit" added to the account's
// credit); a parameter that cannot be applied appends its error object to
// errors (comma-separated).
void apply_actionurl_answer(int32_t account, const web_session& session, const json_value& answer,
                            shared_string& errors);

} // namespace pbx

#pragma once
// Agents, their managers and domain administrators see and switch an
// extension's login in agent groups, and read the day's wallboard figures:
//
//   /rest/domain/<d>/account/<a>/acd_login[?group=<g>]
//       GET {"loggedin":bool,"times":[{"time","active","acd","reason"},...]}
//       POST or PUT {"login":bool[,"extension":"<agent>"]}: "true", or
//       "false" for a body without a boolean "login"
//   /rest/user/<u>/wallboard            the groups the user is logged in to
//                                       or manages: [{"display","name"},...]
//   /rest/user/<u>/wallboard/<g1,g2..>  the statistics of those groups today
//   /rest/user/<u>/acdinfo              handed to the scripts, which answer
//   /rest/acd/<g>/wallboard             the group's statistics today
//
// "Today" is the local day of the account's time zone (a group's: its
// domain's), from local midnight for 24 hours. Control half, under
// ctrl_run_mutex.
#include <cstdint>

#include "core/shared_string.h"
#include "core/time_ms.h"

namespace pbx {

class http_request;

void rest_account_acd_login(http_request& c, int32_t domain, int32_t account, const shared_string& method,
                            const shared_string& body, const shared_string& query);
void rest_user_wallboard(http_request& c, int32_t account, const shared_string& method, const shared_string& list);
void rest_user_acdinfo(http_request& c, int32_t account, const shared_string& method, const shared_string& query);
void rest_acd_wallboard(http_request& c, int32_t group, const shared_string& method);

// The local day of the instant in the zone: its date key "%04d%02d%02d"
// and the period from local midnight, always 86,400,000 ms long.
struct wallboard_day {
    shared_string key;
    time_ms start;
    time_ms end;
};
wallboard_day wallboard_day_of(const shared_string& zone, time_ms now);

} // namespace pbx

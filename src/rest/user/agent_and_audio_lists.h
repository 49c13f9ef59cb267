#pragma once
// Four small lists over REST (GET only; other methods 404):
//
//   /rest/user/<u>/acd            the agent groups of the user's domain in
//                                 which the user is an agent, with the
//                                 login state; refusals as plain answers
//   /rest/system/audiofiles       every row of "audiofiles"
//   /rest/domain/<d>/audiofiles   the domain's own files, then the
//                                 system-wide ones
//   /rest/domain/<d>/pnp_dialplans[/<language>]
//                                 the phone dial plans with their names in
//                                 the language
//
// Control half, under ctrl_run_mutex.
#include <cstdint>

#include "core/shared_string.h"

namespace pbx {

class http_request;

void rest_user_acd(http_request& c, int32_t account, const shared_string& method);
void rest_system_audiofiles(http_request& c, const shared_string& method);
void rest_domain_audiofiles(http_request& c, int32_t domain, const shared_string& method);
void rest_domain_pnp_dialplans(http_request& c, int32_t domain, const shared_string& method,
                               const shared_string& language);

} // namespace pbx

#pragma once
// /rest/system/prov_phones: the desk phones that plug-and-play detection
// has seen (with a known vendor), each with the accounts it is assigned to
// and whether it waits with a provisional registration; POST or PUT
// {"vendor","model","version","mac","pin","domain","extension"} assigns a
// phone to an account: its "macs" row (keeping an earlier provisioning
// password), the account open for plug-and-play, the redirect service told,
// and a waiting phone asked to re-read its configuration.
//
// The MAC is taken as 12 hex digits (":" and "-" dropped, upper case) and
// the domain must be named by one of its own aliases; anything else changes
// nothing. Control half, under ctrl_run_mutex.
#include "core/shared_string.h"

namespace pbx {

class http_request;

void rest_system_prov_phones(http_request& c, const shared_string& method, const shared_string& body);

// Setting "pnp_duration": minutes an assigned account stays open for
// plug-and-play (below 1: ten).
inline constexpr int setting_pnp_duration = 192;

} // namespace pbx

#pragma once
// The hooks of "eani.js": an outside emergency-location service is told the
// emergency numbers (eani) and the locations of domains and extensions.
// Nothing is told while the system setting location_provider is empty.
//
// Control half, under ctrl_run_mutex, on script_context.
#include <cstdint>

#include "core/shared_string.h"

namespace pbx {

// The system setting read here (max_web_requests: net/webclient_connection.h).
constexpr int setting_location_provider = 130;

// system.eani(domain name, account name or "", number): number is the
// last blank-separated field of numbers, normalised for the domain. A plain
// ANI (is_eani false) is not told when the account's "eani" setting (for
// account 0: the domain's e911_ani) is set.
void jsEaniChange(int32_t domain, int32_t account, const shared_string& numbers, bool is_eani);
// jsEaniChange for every domain and every enabled extension, after raising
// max_web_requests to their count when it is lower.
void jsSyncEani();
// system.location({operation, domain, ...}): "add", "delete", "change"
// with the location row id (and, for "add" and "delete", the affected
// extension ids, ascending); "assign", "revoke", "move" with the account id
// (and, for "assign", its location).
void jsLocationChange(int32_t domain, const shared_string& operation, int32_t id);

} // namespace pbx

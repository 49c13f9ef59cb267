#pragma once
// Read-only views of the running exchange for system administrators:
// /rest/system/status (version, host identity, counters and table sizes),
// /rest/system/usage (per-domain account counts for billing), and the
// DNS and audio-file caches (/rest/system/dns, /rest/system/audiocache).
// Control half, under ctrl_run_mutex.
#include <cstdint>
#include <string>

#include "core/shared_string.h"

namespace pbx {

class http_request;

void rest_system_status(http_request& c, const shared_string& method, const shared_string& x);
void rest_system_usage(http_request& c, const shared_string& method);
void rest_system_dns(http_request& c, const shared_string& method);
void rest_system_audiocache(http_request& c, const shared_string& method);

// "Mmm d yyyy hh:mm:ss" from the compiler's date and time texts, with the
// blank padding of a one-digit day collapsed.
std::string status_build_date(const char* date, const char* time);
// The status answer's number: the low 32 bits read as signed.
int32_t status_number(int64_t value);

} // namespace pbx

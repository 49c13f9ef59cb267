#pragma once
// Call limits: the calls the whole system, a domain and a domain's trunks
// may hold at once (system setting "max_calls", domains "max_calls" and
// "max_trunk_calls"; empty means no limit, a limit of N allows N calls),
// and the administrators' notice when a domain's trunk calls reach its
// "max_trunk_notify".
//
// Control half, under ctrl_run_mutex; the counts are read from the tables
// at the moment of the check.
#include <cstdint>

namespace pbx {

// Whether the domain may take on the additional calls (trunk_call: they run
// over a trunk). Checks the system, the domain, then its trunk calls, and
// logs the limit that refuses (GENERAL 7). While the domain's
// "max_trunk_calls" is set, every trunk check offers the threshold notice
// first. Emergency calls are never put to this check.
bool check_call_limits(int32_t domain, int32_t additional, bool trunk_call);

// Adds the domain's current trunk legs to the three counters (the caller
// sets them to 0): all, inbound (legs "inbound" "true") and outbound. A call
// with two trunk legs counts twice.
void count_trunk_calls(int32_t domain, int32_t& total, int32_t& inbound, int32_t& outbound);

// Sends the notice "Trunk call threshold" when count reaches the domain's
// "max_trunk_notify".
void trunk_call_threshold_mail(int32_t domain, int32_t count, int32_t inbound, int32_t outbound);

} // namespace pbx

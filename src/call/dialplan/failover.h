#pragma once
// Whether a call that failed on a trunk moves on to the dial plan's next
// entry, by the trunk's "failover" policy and the failure's SIP status:
// "always", "only_5xx" (500 and above, and 408), "except_busy" (all but
// 486); anything else never. Every yes tells the trunk domain's
// administrators by a notice.
//
// Control half, under ctrl_run_mutex.
#include <cstdint>

#include "core/shared_string.h"

namespace pbx {

// number: the dialled number of the failed call, for the notice.
bool trunk_failover_check(int32_t trunk, int32_t status, const shared_string& number);
// The notice that the trunk failed, in the web language of its domain.
void notify_trunk_failure(int32_t trunk, int32_t status, const shared_string& number);

} // namespace pbx

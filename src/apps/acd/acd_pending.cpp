// Services of the agent groups that other parts of the group code fill in.
// Until then they only count their calls (the tests watch the counts).
#include "apps/acd/acd.h"

namespace pbx {

uint64_t acd_missed_checks = 0;
uint64_t acd_caller_id_changes = 0;
uint64_t acd_statistics_clears = 0;

// The missed-call check of the agents that rang for the call.
void acd::missed_check() { ++acd_missed_checks; }

// The group's caller-ID rule for a call it sends on.
void acd::change_caller_id() { ++acd_caller_id_changes; }

// The statistics cache keeps no entries yet.
void acd_clear_statistics(int32_t) { ++acd_statistics_clears; }

} // namespace pbx

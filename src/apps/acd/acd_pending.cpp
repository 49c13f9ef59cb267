// Services of the agent groups that other parts of the group code fill in.
// Until then they only count their calls (the tests watch the counts).
#include "apps/acd/acd.h"

namespace pbx {

uint64_t acd_missed_checks = 0;
uint64_t acd_caller_id_changes = 0;
uint64_t acd_statistics_clears = 0;
uint64_t acd_agent_missed_runs = 0;
uint64_t acd_auto_logout_runs = 0;
uint64_t acd_missed_call_checks = 0;
int32_t acd_missed_call_leg = 0;
std::map<int32_t, time_ms> acd_pending_callup_agents;

} // namespace pbx

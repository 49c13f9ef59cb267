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

// The missed-call check of the agents that rang for the call.
void acd::missed_check() { ++acd_missed_checks; }

// The ringing agents are recorded as having missed the call, their legs
// end and the stages go on.
void acd::agent_missed() { ++acd_agent_missed_runs; }

// The agents who let the call ring out are logged out.
void acd::auto_logout_agent() { ++acd_auto_logout_runs; }

// The agent of the failed leg may have missed the call.
void acd::agent_missed_call(int32_t agent_leg, time_ms, const shared_string&)
{
    ++acd_missed_call_checks;
    acd_missed_call_leg = agent_leg;
}

// The statistics cache keeps no entries yet.
void acd_clear_statistics(int32_t) { ++acd_statistics_clears; }

} // namespace pbx

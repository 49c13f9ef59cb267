// The agents awaiting a call of an outbound call list.
#include "apps/acd/acd.h"

namespace pbx {

std::map<int32_t, time_ms> acd_pending_callup_agents;

} // namespace pbx

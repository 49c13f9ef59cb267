#pragma once
// Dial plans chosen or consulted outside the outbound call start: the dial
// plan of an agent while logged in to an agent group, and the entry that a
// calling-card or DISA leg's number will match, for the code the leg must
// ask for before it dials.
//
// Control half, under ctrl_run_mutex.
#include <cstdint>

#include "core/shared_string.h"

namespace pbx {

// The dial plan an agent places outside calls with: that of the lowest-id
// enabled agent group of the domain at which the agent is logged in (its
// dial plan id even when that plan has been deleted), else the domain's
// default dial plan; 0 when the agent is logged in nowhere or neither has a
// plan. Logs its choice (APP 5).
int32_t choose_agent_dialplan(int32_t agent, int32_t domain);

// The "cmc" of the first entry of the account's dial plan that the number
// (taken to the domain's local form) matches, even when that is empty; empty
// when no entry matches or there is no dial plan. With a held CO line
// (colines row, 0: none), entries of another trunk are passed over.
// Regular-expression entries must cover the whole local number.
shared_string dialplan_match_for_extcall(int32_t account, const shared_string& number, int32_t held_line);

} // namespace pbx

#pragma once
// Services the feature keys take from subsystems that are built later: the
// trunk legs of call handling and the agent log-ins of the agent groups.
// Each has a documented default; the owner assigns its own where the
// process starts and tests assign fakes.
#include <cstdint>

namespace pbx {

struct feature_key_services {
    // Call handling (has_trunk_leg): whether the account has a leg that runs
    // over a trunk. Default: false.
    bool (*has_trunk_leg)(int32_t account);
    // Agent groups (acd_agent_logged_in): whether the agent is logged in to
    // the group. Default: false.
    bool (*acd_agent_logged_in)(int32_t agent, int32_t group);
    // Agent groups (acd_agent_logged_in_any): whether the account is logged
    // in to at least one agent group. Default: false.
    bool (*acd_agent_logged_in_any)(int32_t account);
};

extern feature_key_services feature_neighbours;

} // namespace pbx

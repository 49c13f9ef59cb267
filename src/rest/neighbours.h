#pragma once
// Services that the REST API takes from subsystems that are not built yet.
// Each member has a documented default; the owner assigns its own at
// start-up and tests assign fakes. A null member always means its default.
#include <cstdint>

#include "core/resultset.h"
#include "core/shared_string.h"

namespace pbx {

struct rest_neighbours {
    // ---- agent groups ----

    // acd_is_manager (account, agent group): whether the account may manage
    // the agent group, by its setting "acd_manager" ("true", "false", empty,
    // or a list of group ids). Default: false, nobody manages a group.
    bool (*acd_is_manager)(int32_t account, int32_t group);
    // acd_parse_agents (domain, agent list): the accounts that a
    // blank-separated agent list names, "*" standing for every extension of
    // the domain. Default: the empty set, nobody is an agent.
    resultset (*acd_parse_agents)(int32_t domain, const shared_string& agents);
};

extern rest_neighbours rest_hooks;

} // namespace pbx

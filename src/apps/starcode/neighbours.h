#pragma once
// What the feature codes take from parts of the system built later. Each
// member has a documented default (neighbours.cpp); the owner assigns its
// own in wire_apps(), tests assign fakes.
#include <cstdint>

#include "core/shared_string.h"

namespace pbx {

struct star_code_neighbours {
    // Agent groups (acd_close): closes the agent group for the night-service
    // redirection and sends its waiting calls to the destination. Default:
    // nothing; the group stays open and its callers keep waiting.
    void (*acd_close)(int32_t group, const shared_string& destination);
};

extern star_code_neighbours star_code_hooks;

} // namespace pbx

#pragma once
// Services that the account accessors take from subsystems built on top of
// them. Each has a documented default; the owner assigns its own at start-up
// and tests assign fakes.
#include <cstdint>

#include "core/shared_string.h"

namespace pbx {

struct account_neighbours {
    // The dial plans' global_to_local_number: a "+" number longer than five
    // characters rewritten into the dialable form of the domain's country
    // and area code; any other text unchanged. Assigned by the dial plans.
    // Default: the number as it is.
    shared_string (*global_to_local_number)(int32_t domain, const shared_string& number);
};

extern account_neighbours accounts_neighbours;

} // namespace pbx

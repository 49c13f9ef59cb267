/*
 * Fills the shared service table with functions that answer false, so feature keys can call
 * through it before an owner assigns its own.
 */
#include "presence/feature_neighbours.h"

namespace pbx {

namespace {

bool no_trunk_leg(int32_t) { return false; }
bool not_logged_in(int32_t, int32_t) { return false; }
bool not_logged_in_any(int32_t) { return false; }

} // namespace

feature_key_services feature_neighbours = {
    .has_trunk_leg = no_trunk_leg,
    .acd_agent_logged_in = not_logged_in,
    .acd_agent_logged_in_any = not_logged_in_any,
};

} // namespace pbx

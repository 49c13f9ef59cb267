#pragma once
// The legs gauges of the resource-usage counters: the legs of an extension
// or of a trunk, counted in the legs table whenever a leg comes or goes.
// Control half, under ctrl_run_mutex.
#include <cstdint>

namespace pbx {

// The number of legs of an extension ("legs" rows whose "ext" is the id),
// or of a trunk (rows whose "trunk" is the id), now; nothing for an account
// that is no extension or a trunk id without a row.
void usage_count_extension_legs(int32_t account);
void usage_count_trunk_legs(int32_t trunk);

} // namespace pbx

#pragma once
// The ringback a caller of an account hears.
//
// Control half, under ctrl_run_mutex.
#include <cstdint>

#include "core/shared_string.h"

namespace pbx {

// The first candidate that names an existing file: while the account has a
// connected leg, its `rb` and then its domain's `rbb`; then its `rf` and its
// domain's `rb`. A candidate that is a number stands for the `name` of that
// "audiofiles" row. None: "$t/ringback.wav".
shared_string get_ringback_file(int32_t account);

} // namespace pbx

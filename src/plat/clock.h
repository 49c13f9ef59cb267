#pragma once
// Clocks of the platform: the performance counter (monotonic) and the
// system time.
#include <cstdint>

namespace pbx::plat {

// Monotonic counter in ticks; never goes back.
int64_t counter_ticks();
// Ticks per second of counter_ticks (nanoseconds: 1,000,000,000).
constexpr int64_t counter_frequency = 1'000'000'000;

// Wall-clock time in milliseconds since the Unix epoch.
uint64_t system_time_ms();

} // namespace pbx::plat

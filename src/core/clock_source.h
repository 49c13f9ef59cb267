#pragma once
// The clocks behind time_ms::now and ticks_now (time_ms.h): the platform's
// wall clock in milliseconds since the epoch and its performance counter.
// Tests set their own to fix the time a unit sees, and put the platform's
// back afterwards.
#include <cstdint>

namespace pbx {

using wall_clock_source = uint64_t (*)();
using tick_counter_source = int64_t (*)();

extern wall_clock_source wall_clock;
extern tick_counter_source tick_counter;

uint64_t platform_wall_clock();
int64_t platform_tick_counter();

} // namespace pbx

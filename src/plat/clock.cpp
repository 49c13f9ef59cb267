#include "plat/clock.h"

#include <time.h>

namespace pbx::plat {

int64_t counter_ticks()
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return int64_t(ts.tv_sec) * counter_frequency + ts.tv_nsec;
}

uint64_t system_time_ms()
{
    timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    return uint64_t(ts.tv_sec) * 1000u + uint64_t(ts.tv_nsec) / 1'000'000u;
}

} // namespace pbx::plat

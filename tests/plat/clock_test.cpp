#include "plat/clock.h"

#include <gtest/gtest.h>

using namespace pbx;

TEST(clock, counter_never_goes_back)
{
    int64_t last = plat::counter_ticks();
    for (int i = 0; i < 100000; ++i) {
        int64_t now = plat::counter_ticks();
        ASSERT_GE(now, last);
        last = now;
    }
}

TEST(clock, system_time_is_after_2020)
{
    EXPECT_GT(plat::system_time_ms(), 1577836800000ull);
}

/*
 * Checks a tick counter, the wall clock, and the conversion of UTC milliseconds since 1970 into
 * calendar fields, zone data and daylight-time rules. The counter and wall clock are held to
 * bounds, the conversions to tables of fixed instants with known answers. The zone is process-wide
 * state in the TZ variable, so a test that depends on it holds a zone_guard and calls use() before
 * converting. Such tests must not share the process with threads that read or change the
 * environment.
 */
#include "plat/clock.h"

#include <chrono>
#include <cstring>
#include <string>
#include <thread>

#include <stdlib.h>
#include <time.h>

#include <gtest/gtest.h>

namespace clock_test_cpp {

using namespace pbx;

TEST(clock, counter_never_goes_back)
{
    int64_t last = plat::counter_ticks();
    for (int i = 0; i < 100000; ++i) {
        int64_t now = plat::counter_ticks();
        // Equal readings pass, since two calls can fall within one tick.
        ASSERT_GE(now, last);
        last = now;
    }
}

TEST(clock, counter_runs_at_its_frequency)
{
    int64_t start = plat::counter_ticks();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    int64_t elapsed = plat::counter_ticks() - start;
    // Multiplying before dividing keeps the integer division from losing ticks. The sleep lasts at
    // least 20 ms, but a busy machine can stretch it, hence the loose bound of five seconds below.
    EXPECT_GE(elapsed, 20 * plat::counter_frequency / 1000);
    EXPECT_LT(elapsed, 5 * plat::counter_frequency);
}

TEST(clock, system_time_is_after_2020)
{
    // The bound is 2020-01-01 00:00:00 UTC in milliseconds.
    EXPECT_GT(plat::system_time_ms(), 1577836800000ull);
}

TEST(clock, utc_time_fields)
{
    struct case_ {
        uint64_t ms;
        // Months and days count from 1, weekday from 0 for Sunday, and yearday from 0: 29 February
        // 2000 is 31 + 28 = 59.
        int year, month, day, hour, minute, second, millisecond, weekday, yearday;
    } cases[] = {
        {0, 1970, 1, 1, 0, 0, 0, 0, 4, 0},                       // a Thursday
        {951782400000, 2000, 2, 29, 0, 0, 0, 0, 2, 59},          // leap day
        {1700000000123, 2023, 11, 14, 22, 13, 20, 123, 2, 317},
        {4102444799999, 2099, 12, 31, 23, 59, 59, 999, 4, 364},
    };
    for (const case_& c : cases) {
        plat::broken_time t;
        ASSERT_TRUE(plat::utc_time(c.ms, t)) << c.ms;
        EXPECT_EQ(t.year, c.year) << c.ms;
        EXPECT_EQ(t.month, c.month) << c.ms;
        EXPECT_EQ(t.day, c.day) << c.ms;
        EXPECT_EQ(t.hour, c.hour) << c.ms;
        EXPECT_EQ(t.minute, c.minute) << c.ms;
        EXPECT_EQ(t.second, c.second) << c.ms;
        EXPECT_EQ(t.millisecond, c.millisecond) << c.ms;
        EXPECT_EQ(t.weekday, c.weekday) << c.ms;
        EXPECT_EQ(t.yearday, c.yearday) << c.ms;
        EXPECT_FALSE(t.dst);
        EXPECT_EQ(t.offset_minutes, 0);
    }
}

namespace {

// Sets the process's time zone for one test and puts the old one back.
// The rules are POSIX TZ strings, so no time-zone database is needed.
class zone_guard {
public:
    zone_guard()
    {
        const char* old = getenv("TZ");
        // Unset and empty are different states of TZ, so an empty old_tz_ alone could not tell the
        // destructor which to restore.
        had_tz_ = old != nullptr;
        if (old)
            old_tz_ = old;
    }
    ~zone_guard()
    {
        if (had_tz_)
            setenv("TZ", old_tz_.c_str(), 1);
        else
            unsetenv("TZ");
        // The C library keeps zone data derived from TZ; tzset makes it follow the restored value.
        tzset();
    }
    void use(const char* zone)
    {
        setenv("TZ", zone, 1);
        tzset();
    }

private:
    bool had_tz_ = false;
    std::string old_tz_;
};

// POSIX offsets are what is added to local time to reach UTC, so zones east of Greenwich are
// negative. M3.5.0 is the last Sunday of March, at 02:00 when no time is given.
constexpr const char* central_europe = "CET-1CEST,M3.5.0,M10.5.0/3";
constexpr const char* east_australia = "AEST-10AEDT,M10.1.0,M4.1.0/3";
constexpr uint64_t winter_2023 = 1673784000000; // 2023-01-15 12:00:00 UTC
constexpr uint64_t summer_2023 = 1688212800000; // 2023-07-01 12:00:00 UTC

} // namespace

TEST(clock, local_time_follows_zone_and_daylight_time)
{
    // Declared outside the loop, so the old zone also returns when a failed ASSERT leaves the test
    // early.
    zone_guard guard;
    struct case_ {
        const char* zone;
        uint64_t ms;
        // The offset is minutes east of UTC with daylight time included: 600 + 60 = 660 turns
        // 12:00 UTC into 23:00.
        int day, hour, offset;
        bool dst;
    } cases[] = {
        {central_europe, winter_2023 + 250, 15, 13, 60, false},
        {central_europe, summer_2023, 1, 14, 120, true},
        {east_australia, winter_2023, 15, 23, 660, true},   // southern summer
        {east_australia, summer_2023, 1, 22, 600, false},
        {"UTC0", summer_2023, 1, 12, 0, false},
        {"<-03>3", winter_2023, 15, 9, -180, false},        // west of Greenwich
    };
    for (const case_& c : cases) {
        guard.use(c.zone);
        plat::broken_time t;
        ASSERT_TRUE(plat::local_time(c.ms, t)) << c.zone;
        EXPECT_EQ(t.day, c.day) << c.zone << " " << c.ms;
        EXPECT_EQ(t.hour, c.hour) << c.zone << " " << c.ms;
        EXPECT_EQ(t.millisecond, int(c.ms % 1000)) << c.zone;
        EXPECT_EQ(t.offset_minutes, c.offset) << c.zone << " " << c.ms;
        EXPECT_EQ(t.dst, c.dst) << c.zone << " " << c.ms;
    }
}

TEST(clock, zone_information_names_both_seasons)
{
    zone_guard guard;
    struct case_ {
        const char* zone;
        uint64_t ms;
        int offset;
        bool dst;
        // The first name is the one in force at ms; the other two stay the same in both seasons,
        // with an empty daylight name where the zone has none.
        const char *name, *standard, *daylight;
    } cases[] = {
        {central_europe, winter_2023, 60, false, "CET", "CET", "CEST"},
        {central_europe, summer_2023, 120, true, "CEST", "CET", "CEST"},
        {east_australia, winter_2023, 660, true, "AEDT", "AEST", "AEDT"},
        {east_australia, summer_2023, 600, false, "AEST", "AEST", "AEDT"},
        {"UTC0", summer_2023, 0, false, "UTC", "UTC", ""},
    };
    for (const case_& c : cases) {
        guard.use(c.zone);
        plat::zone_info z;
        ASSERT_TRUE(plat::local_zone(c.ms, z)) << c.zone;
        EXPECT_EQ(z.offset_minutes, c.offset) << c.zone << " " << c.ms;
        EXPECT_EQ(z.dst, c.dst) << c.zone << " " << c.ms;
        EXPECT_STREQ(z.name, c.name) << c.zone << " " << c.ms;
        EXPECT_STREQ(z.standard_name, c.standard) << c.zone << " " << c.ms;
        EXPECT_STREQ(z.daylight_name, c.daylight) << c.zone << " " << c.ms;
    }
}

// The host's rule for a year: biases as UTC minus local time, and the day
// DST starts (the first change into DST, also on the southern hemisphere
// where the year begins in DST).
TEST(clock, zone_rule_gives_biases_and_the_dst_start_day)
{
    zone_guard guard;
    struct case_ {
        const char* zone;
        // Week 5 means the last one, even when it is only the fourth: 26 March 2023 is the fourth
        // Sunday. J80 never counts 29 February, so it is 80 - 59 = 21 March, the third Tuesday.
        // Zones without daylight time give zeros in all fields but utc_bias.
        int utc_bias, dst_bias, month, day, weekday, week;
    } cases[] = {
        {central_europe, -60, -60, 3, 26, 0, 5},          // last Sunday of March 2023
        {"EST5EDT,M3.2.0,M11.1.0", 300, -60, 3, 12, 0, 2},
        {east_australia, -600, -60, 10, 1, 0, 1},
        {"XST-2XDT,J80/2,J264/3", -120, -60, 3, 21, 2, 3}, // fixed day, a Tuesday in 2023
        {"IST-5:30", -330, 0, 0, 0, 0, 0},
        {"<-03>3", 180, 0, 0, 0, 0, 0},
    };
    for (const case_& c : cases) {
        guard.use(c.zone);
        plat::zone_rule r;
        // Whatever instant of the year: the whole year is looked at.
        for (uint64_t ms : {winter_2023, summer_2023}) {
            ASSERT_TRUE(plat::local_zone_rule(ms, r)) << c.zone;
            EXPECT_EQ(r.utc_bias_minutes, c.utc_bias) << c.zone;
            EXPECT_EQ(r.dst_bias_minutes, c.dst_bias) << c.zone;
            EXPECT_EQ(r.start_month, c.month) << c.zone;
            EXPECT_EQ(r.start_day, c.day) << c.zone;
            EXPECT_EQ(r.start_weekday, c.weekday) << c.zone;
            EXPECT_EQ(r.start_week, c.week) << c.zone;
        }
    }
}

} // namespace clock_test_cpp

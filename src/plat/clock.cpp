/*
 * Reads the system clocks and converts wall-clock milliseconds into calendar fields and time zone
 * data. UTC and local conversions share one path that differs only in the C library function
 * passed in. The zone functions find names and rules by probing localtime_r at chosen instants of
 * the year instead of reading zone files.
 */
#include "plat/clock.h"

#include <string.h>
#include <time.h>

namespace pbx::plat {

int64_t counter_ticks()
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    // One tick is one nanosecond, so tv_nsec is added unscaled.
    return int64_t(ts.tv_sec) * counter_frequency + ts.tv_nsec;
}

timespec monotonic_deadline(int32_t timeout_ms)
{
    timespec deadline;
    clock_gettime(CLOCK_MONOTONIC, &deadline);
    deadline.tv_sec += timeout_ms / 1000;
    // With 2500 ms and tv_nsec at 700,000,000, two seconds are added and tv_nsec becomes
    // 1,200,000,000; the carry below makes that a third second and 200,000,000. Both parts are
    // under a second, so one carry is enough.
    deadline.tv_nsec += long(timeout_ms % 1000) * 1'000'000;
    if (deadline.tv_nsec >= 1'000'000'000) {
        deadline.tv_sec += 1;
        deadline.tv_nsec -= 1'000'000'000;
    }
    return deadline;
}

uint64_t system_time_ms()
{
    timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    return uint64_t(ts.tv_sec) * 1000u + uint64_t(ts.tv_nsec) / 1'000'000u;
}

namespace {

// Shifts the C library's year (from 1900) and month (from 0) to calendar values. A negative
// tm_isdst, meaning unknown, counts as no daylight time.
void fill(const tm& t, uint64_t ms, broken_time& out)
{
    out.year = t.tm_year + 1900;
    out.month = t.tm_mon + 1;
    out.day = t.tm_mday;
    out.hour = t.tm_hour;
    out.minute = t.tm_min;
    out.second = t.tm_sec;
    out.millisecond = int(ms % 1000);
    out.weekday = t.tm_wday;
    out.yearday = t.tm_yday;
    out.dst = t.tm_isdst > 0;
    out.offset_minutes = int(t.tm_gmtoff / 60);
}

// ms split by convert (gmtime_r or localtime_r).
bool broken_down(uint64_t ms, tm* (*convert)(const time_t*, tm*), broken_time& out)
{
    time_t seconds = time_t(ms / 1000);
    tm t;
    if (!convert(&seconds, &t))
        return false;
    fill(t, ms, out);
    return true;
}

// Cuts the name to 15 characters so the terminator fits; a null name becomes empty.
void copy_name(char (&to)[16], const char* from)
{
    if (!from)
        from = "";
    size_t n = strnlen(from, sizeof to - 1);
    memcpy(to, from, n);
    to[n] = 0;
}

} // namespace

bool utc_time(uint64_t ms, broken_time& out) { return broken_down(ms, gmtime_r, out); }

bool local_time(uint64_t ms, broken_time& out) { return broken_down(ms, localtime_r, out); }

bool local_zone(uint64_t ms, zone_info& out)
{
    time_t seconds = time_t(ms / 1000);
    tm now;
    if (!localtime_r(&seconds, &now))
        return false;
    out = zone_info{};
    out.offset_minutes = int(now.tm_gmtoff / 60);
    out.dst = now.tm_isdst > 0;
    copy_name(out.name, now.tm_zone);

    // The names of both seasons: look at mid-January and mid-July of the
    // same year (one of them is in daylight time on either hemisphere).
    copy_name(out.standard_name, now.tm_isdst > 0 ? "" : now.tm_zone);
    // Runs for month 0 and month 6 only. A probe that cannot be converted is skipped and leaves
    // the names as they are.
    for (int month = 0; month <= 6; month += 6) {
        tm probe{};
        probe.tm_year = now.tm_year;
        probe.tm_mon = month;
        probe.tm_mday = 15;
        probe.tm_hour = 12;
        // Lets mktime work out whether daylight time applies on that date.
        probe.tm_isdst = -1;
        time_t at = mktime(&probe);
        tm seen;
        if (at == time_t(-1) || !localtime_r(&at, &seen))
            continue;
        if (seen.tm_isdst > 0)
            copy_name(out.daylight_name, seen.tm_zone);
        else if (!out.standard_name[0])
            copy_name(out.standard_name, seen.tm_zone);
    }
    // Covers an instant in daylight time when neither probe date is.
    if (out.dst && !out.daylight_name[0])
        copy_name(out.daylight_name, now.tm_zone);
    return true;
}

bool local_zone_rule(uint64_t ms, zone_rule& out)
{
    // localtime_r is not required to look at TZ itself, so a changed TZ is picked up here.
    tzset();
    out = zone_rule{};
    time_t seconds = time_t(ms / 1000);
    tm now;
    if (!gmtime_r(&seconds, &now))
        return false;
    // Noon UTC of every day of the year: a transition shows as the first
    // day whose noon is in DST after a day whose noon was not.
    tm first{};
    first.tm_year = now.tm_year;
    first.tm_mday = 1;
    first.tm_hour = 12;
    const time_t start = timegm(&first);
    if (start == time_t(-1))
        return false;
    bool have_standard = false, have_daylight = false, previous_dst = false;
    long standard_offset = 0, daylight_offset = 0;
    // 366 steps cover a leap year; in a common year the last one lands in the next year and ends
    // the loop below.
    for (int day = 0; day < 366; ++day) {
        time_t at = start + time_t(day) * 86400;
        tm local;
        if (!localtime_r(&at, &local))
            return false;
        if (local.tm_year != now.tm_year && day > 0)
            break;
        const bool dst = local.tm_isdst > 0;
        if (!dst && !have_standard) {
            have_standard = true;
            standard_offset = local.tm_gmtoff;
        }
        if (dst && !have_daylight) {
            have_daylight = true;
            daylight_offset = local.tm_gmtoff;
        }
        // Day 0 has no day before it to compare with. In a zone that begins the year in daylight
        // time, the start found is therefore the later return to it; start_month keeps the first
        // match.
        if (dst && day > 0 && !previous_dst && out.start_month == 0) {
            out.start_month = local.tm_mon + 1;
            out.start_day = local.tm_mday;
            out.start_weekday = local.tm_wday;
            static const int month_days[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
            const int year = local.tm_year + 1900;
            int length = month_days[local.tm_mon];
            if (local.tm_mon == 1 && year % 4 == 0 && (year % 100 != 0 || year % 400 == 0))
                length = 29;
            // In March (31 days) the 10th gives 9 / 7 + 1 = 2 and the 22nd gives 4, while the 25th
            // onwards gives 5.
            out.start_week = local.tm_mday > length - 7 ? 5 : (local.tm_mday - 1) / 7 + 1;
        }
        previous_dst = dst;
    }
    // With daylight time on every day looked at, its offset serves as the standard one and the DST
    // bias stays 0.
    if (!have_standard)
        standard_offset = daylight_offset;
    // For standard time at +3600 s and daylight time at +7200 s, both biases come out as -60.
    out.utc_bias_minutes = int(-standard_offset / 60);
    if (have_daylight && have_standard)
        out.dst_bias_minutes = int(-(daylight_offset - standard_offset) / 60);
    return true;
}

} // namespace pbx::plat

#pragma once
// Clocks of the platform: the performance counter (monotonic), the system
// time, its broken-down forms and the local time zone.
#include <cstdint>

struct timespec;

namespace pbx::plat {

// Monotonic counter in ticks; never goes back.
int64_t counter_ticks();
// Ticks per second of counter_ticks (nanoseconds: 1,000,000,000).
constexpr int64_t counter_frequency = 1'000'000'000;
// The monotonic clock timeout_ms (0 or more) from now, as the absolute
// deadline of a timed wait on CLOCK_MONOTONIC.
timespec monotonic_deadline(int32_t timeout_ms);

// Wall-clock time in milliseconds since the Unix epoch.
uint64_t system_time_ms();

// A calendar time split into its fields.
struct broken_time {
    int year = 0;          // e.g. 2024
    int month = 0;         // 1..12
    int day = 0;           // 1..31
    int hour = 0;          // 0..23
    int minute = 0;        // 0..59
    int second = 0;        // 0..60 (60 only on a leap second)
    int millisecond = 0;   // 0..999
    int weekday = 0;       // 0 Sunday .. 6 Saturday
    int yearday = 0;       // 0..365
    bool dst = false;      // daylight-saving time in force (local time only)
    int offset_minutes = 0; // local time minus UTC (0 for UTC)
};

// ms (milliseconds since the epoch) as UTC. False when out of range.
bool utc_time(uint64_t ms, broken_time& out);
// ms as local time of the process's time zone (TZ or /etc/localtime).
bool local_time(uint64_t ms, broken_time& out);

// The local time zone at the instant ms.
struct zone_info {
    int offset_minutes = 0;      // local time minus UTC at ms, east positive
    bool dst = false;            // daylight-saving time in force at ms
    char name[16] = {};          // abbreviation in force at ms, e.g. "CEST"
    char standard_name[16] = {}; // abbreviation of standard time, e.g. "CET"
    char daylight_name[16] = {}; // abbreviation of daylight time, empty without DST
};

// Fills out for the year of ms. False when the time cannot be converted.
bool local_zone(uint64_t ms, zone_info& out);

// The rule of the local time zone over one year, in biases (UTC = local +
// bias, in minutes) and the day daylight-saving time starts.
struct zone_rule {
    int utc_bias_minutes = 0; // -(standard time minus UTC)
    int dst_bias_minutes = 0; // added to the UTC bias in DST; 0 without DST
    // The first day of the year that starts DST; all 0 without DST.
    int start_month = 0;   // 1..12
    int start_day = 0;     // 1..31
    int start_weekday = 0; // 0 Sunday .. 6 Saturday
    int start_week = 0;    // 1..4, 5 when in the month's last seven days
};

// The rule of the year of ms, by calling tzset() (so TZ counts) and looking
// at every day of that year. False when the time cannot be converted.
bool local_zone_rule(uint64_t ms, zone_rule& out);

} // namespace pbx::plat

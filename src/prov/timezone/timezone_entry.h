#pragma once
// The system's own table of named time zones and their daylight-saving
// (DST) rules, and the conversions between UTC seconds and the local time
// of a zone.
//
// The zones come from "timezones.xml" of the web page store plus the
// built-in zone "GMT" (id 999999, no offsets; a "GMT" of the file replaces
// its values). The map is filled once at start (load_timezones) and read
// only afterwards, except for the per-year day-code caches of the entries.
//
// UTC seconds are seconds since 1970-01-01 00:00 UTC read as an unsigned
// 32-bit count. Supported are the years 1970 to 2099: the split of days into
// years counts every fourth year as a leap year, 2100 included.
//
// Threads: any thread may call these; timezone_mutex guards the map and the
// day-code caches. get_time must be called without it, compute_localtime
// and get_dst_days with it held.
#include <cstdint>
#include <map>
#include <string>
#include <string_view>

#include "core/mutex.h"
#include "core/shared_string.h"
#include "plat/clock.h"

namespace pbx {

// A broken-down local time. All zeros: neither the zone asked for nor "GMT"
// exists.
struct local_time {
    int offset = 0;              // the zone's offset from UTC at that instant, seconds
    uint32_t local_seconds = 0;  // UTC seconds + offset (unsigned 32-bit)
    int year = 0;                // four digits
    int weekday = 0;             // 0 Sunday .. 6 Saturday
    int month = 0;               // 1..12
    int day = 0;                 // 1..31
    int hour = 0;                // 0..23
    int minute = 0;              // 0..59
    int second = 0;              // 0..59
    int week = 0;                // (local days since 1970-01-01 + 4) / 7
};

// The lock of the zone map and the day-code caches.
extern mutex timezone_mutex;

class timezone_entry {
public:
    int id = 0;                 // 1, 2, ... in file order; 999999 for the built-in "GMT"
    int gmt_offset = 0;         // standard offset from UTC, seconds, east positive
    int dst_offset = 0;         // added during DST; 0: the zone has no DST
    int dst_start_month = 0;    // 1..12
    int dst_start_day = 0;      // day of the month; 0: by weekday and week
    int dst_start_day_of_week = 0;   // 1 Sunday .. 7 Saturday
    int dst_start_week_of_month = 0; // 1..5; 9 "last"
    int dst_start_time = 0;     // seconds after local standard midnight
    int dst_stop_month = 0;
    int dst_stop_day = 0;
    int dst_stop_day_of_week = 0;
    int dst_stop_week_of_month = 0;
    int dst_stop_time = 0;      // seconds after midnight, local DST time
    // Year -> one code per day: '0' standard time, '1' DST, '2' DST starts
    // at dst_start_time, '3' DST ends at dst_stop_time.
    std::map<int, std::string> day_codes;
    // Every other child of the zone in the file, by element name.
    std::map<shared_string, shared_string> parameters;

    // The day codes of the year (cached). The caller holds timezone_mutex.
    const std::string& get_dst_days(int year);

    // The local time of utc_seconds in the zone; an empty name or one not in
    // the map uses "GMT". Takes timezone_mutex.
    static void get_localtime3(local_time& out, uint32_t utc_seconds, std::string_view zone);
    // The same without locking; the caller holds timezone_mutex.
    static void compute_localtime(local_time& out, uint32_t utc_seconds, std::string_view zone);
    // The UTC seconds of a local wall time in the zone: 0 unless the year is
    // 2000..2099, the month 1..12, the day 1..31, the hour 0..23, the minute
    // and the second 0..59 (a day past the month's end runs into the next
    // month). A zone not in the map takes the wall time as UTC. In the
    // skipped hour of a DST start the time counts as DST, in the repeated
    // hour of a DST end as standard time. The caller must not hold
    // timezone_mutex.
    static uint32_t get_time(std::string_view zone, int year, int month, int day, int hour, int minute,
                             int second);

    // One value of the zone's rules for phone configurations and pages,
    // named by a parameter text (timezone_values.cpp); the empty text for a
    // zone not in the map and for an unknown name. phone_address: the raw
    // address bytes of the phone (for "ntp-adr").
    static shared_string get_parameter(const shared_string& zone, const shared_string& parameter,
                                       const shared_string& phone_address);
    // For the time-zone script: when the zone exists, texts becomes its
    // extra values plus "server" (the NTP server toward the phone) and
    // numbers gets its rule fields; otherwise both stay as they were.
    static void get_parameters(const shared_string& zone, const shared_string& phone_address,
                               std::map<shared_string, shared_string>& texts,
                               std::map<shared_string, int>& numbers);
};

// The zone map, in byte-wise order of the names. Read under timezone_mutex.
using timezone_map = std::map<std::string, timezone_entry, std::less<>>;
timezone_map& timezones();

// The dictionary page file of the zone captions: "timezones.xml", or the
// root's "dict" attribute of the file.
shared_string timezone_dictionary();

// Fills the zone map from "timezones.xml" of the page store and, when the
// setting "timezone" is empty, makes the first zone that matches the host's
// rule the default. Runs once; later calls do nothing.
void load_timezones();
// The body of load_timezones for the file's text: the map starts again from
// "GMT" alone. Start-up only (before other threads read the map), and tests.
void fill_timezones(const shared_string& text);

// The local time of utc_seconds in the zone as the platform's broken-down
// form (weekday 0 = Sunday, dst set in DST, offset in minutes); an empty or
// unknown zone gives the "GMT" breakdown. Always true.
bool localtime_broken(uint32_t utc_seconds, const char* zone, plat::broken_time& out);

} // namespace pbx

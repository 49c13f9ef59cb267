/*
 * Checks loading time zones from XML, converting UTC to local time and back, and choosing a
 * default zone from the host's rule. Expectations come from fixed tables and from the C library,
 * whose localtime_r and mktime run under a POSIX rule set through the fixture's host_. The zone
 * map, its per-year day codes, the log and the flags of timezone_mutex are process-wide, so the
 * fixture loads a known zone set before each test and empties it afterwards. Tests that change the
 * threading flags put them back themselves. Conversions take no lock from their caller, while
 * direct use of a zone's day codes runs under timezone_mutex.
 */
#include "prov/timezone/timezone_entry.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <time.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <iterator>
#include <optional>
#include <thread>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core/logging.h"
#include "core/memory_pool.h"
#include "core/settings_reader.h"
#include "db/data_root.h"
#include "db/settings_store.h"
#include "support/log_capture.h"
#include "timezone_zones.h"

namespace timezone_entry_test_cpp {

using namespace pbx;

namespace {

using timezone_test::zones_xml;
using timezone_test::host_zone;

// UTC seconds of a calendar time (the platform's own conversion).
uint32_t utc(int year, int month, int day, int hour, int minute, int second)
{
    // Zeroing leaves tm_isdst at 0. timegm ignores the host's TZ rule, so expected values stay the
    // same when a test switches the host zone. The latest instant used here, at the end of 2099,
    // is about 4.10e9 and still fits 32 unsigned bits.
    tm t{};
    t.tm_year = year - 1900;
    t.tm_mon = month - 1;
    t.tm_mday = day;
    t.tm_hour = hour;
    t.tm_min = minute;
    t.tm_sec = second;
    return uint32_t(timegm(&t));
}

// Puts a broken-down time into one string, so that a failed comparison shows the whole value at
// once. The offset is in seconds. local_seconds is left out, and the test of the UTC breakdown
// checks it separately.
std::string fields(const local_time& t)
{
    char text[96];
    snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d wd%d wk%d off%d", t.year, t.month, t.day, t.hour,
             t.minute, t.second, t.weekday, t.week, t.offset);
    return text;
}

local_time local_of(uint32_t seconds, const char* zone)
{
    local_time t;
    pbx::timezone_entry::get_localtime3(t, seconds, zone);
    return t;
}

// A data root with the settings of a fresh installation, the host in UTC
// and the test zones loaded.
class timezone_entry : public db_test::data_root {
protected:
    // The order matters: loading the zones may compare them with the host's rule and write a
    // default into the settings, so the data root and the host zone must exist first. Under "UTC0"
    // no test zone is chosen and the setting stays empty.
    void SetUp() override
    {
        data_root::SetUp();
        host_.emplace("UTC0");
        fill_timezones(shared_string(zones_xml));
    }
    // Undoes SetUp in reverse. Loading an empty text drops the test zones from the shared map and
    // leaves the built-in "GMT", so day codes altered by one test don't reach the next.
    void TearDown() override
    {
        fill_timezones(shared_string());
        host_.reset();
        data_root::TearDown();
    }
    // Optional, so that it lives just from SetUp to TearDown and a test can replace it with
    // another POSIX rule halfway through.
    std::optional<host_zone> host_;
};

TEST_F(timezone_entry, the_file_loads_zones_in_order_with_their_rules_and_extra_values)
{
    const timezone_map& map = timezones();
    ASSERT_EQ(map.size(), 8u);
    std::vector<std::string> names;
    for (const auto& [name, zone] : map)
        names.push_back(name + "=" + std::to_string(zone.id));
    // Byte-wise order; ids in file order; "GMT" keeps its built-in id.
    EXPECT_EQ(names, (std::vector<std::string>{"America/New_York=3", "Asia/Kolkata=5", "Australia/Sydney=2",
                                               "Europe/Berlin=1", "Fixed/Day=6", "GMT=8", "Odd/Blank=7",
                                               "Quote\"Back\\slash=4"}));
    // Offsets and times of day are seconds. The rule's weekdays count from 1 for Sunday, while
    // local_time::weekday counts from 0, so Berlin's 1 here shows up as wd0 on the change days.
    const pbx::timezone_entry& berlin = map.find("Europe/Berlin")->second;
    EXPECT_EQ(berlin.gmt_offset, 3600);
    EXPECT_EQ(berlin.dst_offset, 3600);
    EXPECT_EQ(berlin.dst_start_month, 3);
    EXPECT_EQ(berlin.dst_start_day_of_week, 1);
    EXPECT_EQ(berlin.dst_start_week_of_month, 9); // "last"
    EXPECT_EQ(berlin.dst_stop_week_of_month, 9);  // "LAST"
    // Both times are wall times before the change: 02:00 standard time is 01:00 UTC, and 03:00 DST
    // is 01:00 UTC as well.
    EXPECT_EQ(berlin.dst_start_time, 7200);
    EXPECT_EQ(berlin.dst_stop_time, 10800);
    EXPECT_EQ(text_of(berlin.parameters.at(shared_string("ampm"))), "24");
    EXPECT_EQ(text_of(berlin.parameters.at(shared_string("note"))), "a<b");
    // The keyword "last" must match exactly apart from letter case; with a trailing blank it reads
    // as 0 instead of 9. The day-code test shows that 0 still picks the last weekday.
    const pbx::timezone_entry& blank = map.find("Odd/Blank")->second;
    EXPECT_EQ(blank.dst_start_week_of_month, 0); // "last " is a number
    EXPECT_EQ(blank.dst_start_time, 2 * 3600 + 30 * 60);
    EXPECT_EQ(blank.gmt_offset, -3600);
    EXPECT_EQ(text_of(timezone_dictionary()), "zonenames.xml");
}

TEST_F(timezone_entry, a_missing_file_or_another_root_leaves_only_gmt)
{
    // Three ways to get no zones: no text, well-formed XML whose root has another name, and text
    // that doesn't parse. Each must also clear the zones that SetUp loaded.
    const char* const texts[] = {"", "<zones><zone name=\"A\"><gmt_offset>60</gmt_offset></zone></zones>",
                                 "not xml at all"};
    for (const char* text : texts) {
        SCOPED_TRACE(text);
        test_support::log_capture log(log_category_general, 9);
        fill_timezones(shared_string(text));
        {
            ASSERT_EQ(timezones().size(), 1u);
            EXPECT_EQ(timezones().begin()->first, "GMT");
            // The built-in entry has an id far from those of the file, which count up from 1.
            EXPECT_EQ(timezones().begin()->second.id, 999999);
        }
        EXPECT_EQ(text_of(timezone_dictionary()), "timezones.xml");
        // Berlin is gone from the map, so the conversion falls back to "GMT" and noon UTC stays
        // noon. The week follows from the day number: 1 July 2024 is day 19905 since 1970, and
        // (19905 + 4) / 7 is 2844.
        EXPECT_EQ(fields(local_of(utc(2024, 7, 1, 12, 0, 0), "Europe/Berlin")),
                  "2024-07-01 12:00:00 wd1 wk2844 off0");
        // Even at capture level 9 nothing may be logged, so neither the zone list nor a parse
        // complaint appears for such input.
        EXPECT_TRUE(log.lines().empty()) << log.lines().front();
    }
}

TEST_F(timezone_entry, the_zone_list_is_logged_at_level_seven)
{
    test_support::log_capture log(log_category_general, 7);
    fill_timezones(shared_string(zones_xml));
    // The leading 7 is the message's level. Names appear in file order, unlike the byte-wise order
    // of the map, which is why "GMT" comes last here.
    EXPECT_EQ(log.lines(), (std::vector<std::string>{
                               "7 Found time zones Europe/Berlin Australia/Sydney America/New_York Quote\"Back\\slash "
                               "Asia/Kolkata Fixed/Day Odd/Blank GMT"}));
}

TEST_F(timezone_entry, a_gmt_zone_of_the_file_replaces_the_built_in_values)
{
    // The file's zone takes the place of the built-in entry instead of adding a second one: the id
    // changes from 999999 to 8, its position in the file, and the extra values come along.
    const pbx::timezone_entry& gmt = timezones().find("GMT")->second;
    EXPECT_EQ(gmt.id, 8);
    EXPECT_EQ(gmt.gmt_offset, 0);
    EXPECT_EQ(text_of(gmt.parameters.at(shared_string("ampm"))), "12");
}

TEST_F(timezone_entry, day_codes_mark_the_start_and_stop_days)
{
    // Codes: '0' is a day in standard time, '1' a day in DST, '2' the day DST starts and '3' the
    // day it stops. In the southern zone the year therefore begins and ends with '1'.
    struct case_ {
        const char* zone;
        int year;
        std::vector<std::pair<int, char>> days; // day of the year (0-based), code
    };
    // 2024: 31 March is day 90, 27 October day 300, 7 April day 97,
    // 6 October day 279, 21 March day 80, 21 September day 264.
    const case_ cases[] = {
        {"Europe/Berlin", 2024, {{0, '0'}, {89, '0'}, {90, '2'}, {91, '1'}, {299, '1'}, {300, '3'}, {301, '0'}, {365, '0'}}},
        {"Australia/Sydney", 2024, {{0, '1'}, {96, '1'}, {97, '3'}, {98, '0'}, {278, '0'}, {279, '2'}, {280, '1'}, {365, '1'}}},
        {"Fixed/Day", 2024, {{79, '0'}, {80, '2'}, {81, '1'}, {264, '3'}, {265, '0'}}},
        {"Asia/Kolkata", 2024, {{0, '0'}, {90, '0'}, {365, '0'}}},
        // "last " reads as week 0, which picks the last weekday as well:
        // last Sunday of March 2023 is day 84.
        {"Odd/Blank", 2023, {{83, '0'}, {84, '2'}, {85, '1'}}},
    };
    // get_dst_days fills and returns the zone's day_codes cache, which all conversions share, so
    // the lock is held as long as the test uses the returned references.
    timezone_mutex.lock("test", 1);
    for (const case_& c : cases) {
        SCOPED_TRACE(c.zone);
        const std::string& codes = timezones().find(c.zone)->second.get_dst_days(c.year);
        // Dividing by 4 is enough to tell leap years for the two years in the table, 2023 and
        // 2024.
        EXPECT_EQ(codes.size(), c.year % 4 == 0 ? 366u : 365u);
        for (auto [day, code] : c.days)
            EXPECT_EQ(codes[size_t(day)], code) << "day " << day;
    }
    // The text is kept: a second call answers the same object.
    pbx::timezone_entry& berlin = timezones().find("Europe/Berlin")->second;
    const std::string* first = &berlin.get_dst_days(2024);
    // A marker that no rule produces: if the second call built the text again, the 'x' would be
    // overwritten.
    berlin.day_codes.at(2024)[0] = 'x';
    EXPECT_EQ(&berlin.get_dst_days(2024), first);
    EXPECT_EQ(berlin.get_dst_days(2024)[0], 'x');
    // Another year gets its own entry and doesn't disturb the first, hence two cached years
    // afterwards.
    EXPECT_EQ(berlin.get_dst_days(2025)[0], '0');
    EXPECT_EQ(berlin.day_codes.size(), 2u);
    timezone_mutex.unlock("test", 2);
}

TEST_F(timezone_entry, utc_breaks_down_into_local_time_across_the_transitions)
{
    struct case_ {
        const char* zone;
        uint32_t utc;
        const char* expected;
    };
    // Most pairs sit one second apart around a change. For Berlin, 00:59:59 UTC plus 3600 is
    // 01:59:59, and one second later 01:00:00 UTC plus 7200 is 03:00:00. In autumn the same step
    // goes from 02:59:59 back to 02:00:00.
    const case_ cases[] = {
        {"Europe/Berlin", utc(2024, 3, 31, 0, 59, 59), "2024-03-31 01:59:59 wd0 wk2831 off3600"},
        {"Europe/Berlin", utc(2024, 3, 31, 1, 0, 0), "2024-03-31 03:00:00 wd0 wk2831 off7200"},
        {"Europe/Berlin", utc(2024, 10, 27, 0, 59, 59), "2024-10-27 02:59:59 wd0 wk2861 off7200"},
        {"Europe/Berlin", utc(2024, 10, 27, 1, 0, 0), "2024-10-27 02:00:00 wd0 wk2861 off3600"},
        // Standard time 23:30 on 31 December, in DST: the next year.
        {"Australia/Sydney", utc(2024, 12, 31, 13, 30, 0), "2025-01-01 00:30:00 wd3 wk2870 off39600"},
        {"Australia/Sydney", utc(2023, 12, 31, 13, 30, 0), "2024-01-01 00:30:00 wd1 wk2818 off39600"},
        {"GMT", utc(2000, 12, 31, 12, 0, 0), "2000-12-31 12:00:00 wd0 wk1618 off0"},
        {"GMT", 0, "1970-01-01 00:00:00 wd4 wk0 off0"},
        {"", utc(2024, 2, 29, 23, 59, 59), "2024-02-29 23:59:59 wd4 wk2826 off0"},
        // Letter case counts: not in the map, so "GMT".
        {"europe/berlin", utc(2024, 7, 1, 12, 0, 0), "2024-07-01 12:00:00 wd1 wk2844 off0"},
        {"Asia/Kolkata", utc(2024, 6, 30, 20, 0, 0), "2024-07-01 01:30:00 wd1 wk2844 off19800"},
        {"America/New_York", utc(2024, 11, 3, 5, 59, 59), "2024-11-03 01:59:59 wd0 wk2862 off-14400"},
        {"America/New_York", utc(2024, 11, 3, 6, 0, 0), "2024-11-03 01:00:00 wd0 wk2862 off-18000"},
    };
    for (const case_& c : cases) {
        SCOPED_TRACE(c.zone);
        const local_time t = local_of(c.utc, c.zone);
        EXPECT_EQ(fields(t), c.expected);
        // The sum is modulo 2^32, so a negative offset works too: casting -14400 to unsigned and
        // adding it subtracts four hours.
        EXPECT_EQ(t.local_seconds, c.utc + uint32_t(t.offset));
    }
}

TEST_F(timezone_entry, local_wall_time_converts_back_to_utc)
{
    struct case_ {
        const char* zone;
        int year, month, day, hour, minute, second;
        uint32_t expected;
    };
    // A day up to 31 is accepted in any month and runs over into the next: 31 April 12:00 becomes
    // 1 May 12:00 DST, 10:00 UTC. The year limit applies to the wall time and not to the result,
    // so midnight of 1 January 2000 in Kolkata gives an instant in 1999. Out of range input gives
    // 0.
    const case_ cases[] = {
        // The repeated hour reads as standard time, the skipped one as DST.
        {"Europe/Berlin", 2024, 10, 27, 2, 30, 0, utc(2024, 10, 27, 1, 30, 0)},
        {"Europe/Berlin", 2024, 3, 31, 2, 30, 0, utc(2024, 3, 31, 0, 30, 0)},
        {"Europe/Berlin", 2024, 3, 31, 1, 59, 59, utc(2024, 3, 31, 0, 59, 59)},
        {"Europe/Berlin", 2024, 10, 27, 1, 59, 59, utc(2024, 10, 26, 23, 59, 59)},
        {"Europe/Berlin", 2024, 10, 27, 3, 0, 0, utc(2024, 10, 27, 2, 0, 0)},
        {"Europe/Berlin", 2024, 4, 31, 12, 0, 0, utc(2024, 5, 1, 10, 0, 0)},
        {"Europe/Berlin", 2023, 2, 29, 12, 0, 0, utc(2023, 3, 1, 11, 0, 0)},
        {"Australia/Sydney", 2025, 1, 1, 0, 30, 0, utc(2024, 12, 31, 13, 30, 0)},
        {"Asia/Kolkata", 2000, 1, 1, 0, 0, 0, utc(1999, 12, 31, 18, 30, 0)},
        {"Europe/Berlin", 2099, 12, 31, 23, 59, 59, utc(2099, 12, 31, 22, 59, 59)},
        // A zone not in the map: the wall time as UTC.
        {"Nowhere/Else", 2024, 7, 1, 12, 0, 0, utc(2024, 7, 1, 12, 0, 0)},
        {"", 2024, 7, 1, 12, 0, 0, utc(2024, 7, 1, 12, 0, 0)},
        // Out of range.
        {"Europe/Berlin", 1999, 12, 31, 12, 0, 0, 0},
        {"Europe/Berlin", 2100, 1, 1, 0, 0, 0, 0},
        {"Europe/Berlin", 2024, 13, 1, 0, 0, 0, 0},
        {"Europe/Berlin", 2024, 0, 1, 0, 0, 0, 0},
        {"Europe/Berlin", 2024, 1, 0, 0, 0, 0, 0},
        {"Europe/Berlin", 2024, 1, 32, 0, 0, 0, 0},
        {"Europe/Berlin", 2024, 1, 1, 24, 0, 0, 0},
        {"Europe/Berlin", 2024, 1, 1, -1, 0, 0, 0},
        {"Europe/Berlin", 2024, 1, 1, 0, 60, 0, 0},
        {"Europe/Berlin", 2024, 1, 1, 0, 0, 60, 0},
    };
    for (const case_& c : cases) {
        SCOPED_TRACE(std::string(c.zone) + " " + std::to_string(c.year) + "-" + std::to_string(c.month) + "-" +
                     std::to_string(c.day) + " " + std::to_string(c.hour) + ":" + std::to_string(c.minute) +
                     ":" + std::to_string(c.second));
        EXPECT_EQ(pbx::timezone_entry::get_time(c.zone, c.year, c.month, c.day, c.hour, c.minute, c.second), c.expected);
    }
}

TEST_F(timezone_entry, get_time_under_the_zone_lock_is_reported)
{
    // The flag is shared by the whole process, so its old value is kept and put back before the
    // results are checked.
    const bool was_single = single_thread_mode.load();
    single_thread_mode = false;
    timezone_mutex.trace_level = 1;
    timezone_mutex.lock("test", 1);
    // The wrong lock state is reported but doesn't stop the call: it still returns 10:00 UTC for
    // noon in DST.
    const uint32_t t = pbx::timezone_entry::get_time("Europe/Berlin", 2024, 7, 1, 12, 0, 0);
    timezone_mutex.unlock("test", 2);
    // Without the lock nothing is reported.
    pbx::timezone_entry::get_time("Europe/Berlin", 2024, 7, 1, 12, 0, 0);
    local_time lt;
    pbx::timezone_entry::get_localtime3(lt, t, "Europe/Berlin");
    timezone_mutex.trace_level = 0;
    single_thread_mode = was_single;
    EXPECT_EQ(t, utc(2024, 7, 1, 10, 0, 0));
    std::ifstream in("mutex.txt");
    std::stringstream report;
    report << in.rdbuf();
    const std::string text = report.str();
    EXPECT_NE(text.find("Must not own: timezone_entry::get_time 1"), std::string::npos) << text;
    // The second search starts one character after the first match, so this allows one report and
    // no more. The later get_time and get_localtime3 calls, made without the lock, must add
    // nothing.
    EXPECT_EQ(text.find("Must not own", text.find("Must not own") + 1), std::string::npos) << text;
    EXPECT_EQ(text.find("Must own"), std::string::npos) << text;
}

TEST_F(timezone_entry, the_platform_form_carries_weekday_dst_and_offset)
{
    struct case_ {
        const char* zone;
        uint32_t utc;
        int year, month, day, hour, weekday, yearday;
        bool dst;
        int offset_minutes;
    };
    // yearday counts from 0: 1 July in a leap year is 31 + 29 + 31 + 30 + 31 + 30 = 182. The
    // offset is in minutes and includes DST, so Berlin in summer has 60 + 60. An unknown zone
    // still succeeds, with UTC values.
    const case_ cases[] = {
        {"Europe/Berlin", utc(2024, 7, 1, 12, 0, 0), 2024, 7, 1, 14, 1, 182, true, 120},
        {"Europe/Berlin", utc(2024, 1, 1, 12, 0, 0), 2024, 1, 1, 13, 1, 0, false, 60},
        {"Unknown/Zone", utc(2024, 12, 31, 23, 0, 0), 2024, 12, 31, 23, 2, 365, false, 0},
    };
    for (const case_& c : cases) {
        SCOPED_TRACE(c.zone);
        plat::broken_time t;
        EXPECT_TRUE(localtime_broken(c.utc, c.zone, t));
        EXPECT_EQ(t.year, c.year);
        EXPECT_EQ(t.month, c.month);
        EXPECT_EQ(t.day, c.day);
        EXPECT_EQ(t.hour, c.hour);
        EXPECT_EQ(t.weekday, c.weekday);
        EXPECT_EQ(t.yearday, c.yearday);
        EXPECT_EQ(t.dst, c.dst);
        EXPECT_EQ(t.offset_minutes, c.offset_minutes);
    }
    plat::broken_time t;
    // A null zone name is accepted and reads as UTC; the epoch was a Thursday, weekday 4.
    EXPECT_TRUE(localtime_broken(0, nullptr, t));
    EXPECT_EQ(t.year, 1970);
    EXPECT_EQ(t.weekday, 4);
}

} // namespace

namespace {

// With the setting "timezone" empty, the first zone that has the host's
// rule becomes the default; a set value is kept.
TEST_F(timezone_entry, the_first_zone_with_the_hosts_rule_becomes_the_default)
{
    struct case_ {
        const char* host;
        const char* setting;
        const char* expected;
        bool logged;
    };
    // POSIX offsets have the opposite sign: "CET-1" is one hour ahead of UTC and matches a
    // gmt_offset of 3600. Week 5 means the last one, which the zones write as 9. "J80" and "J264"
    // are 21 March and 21 September in every year, as leap days aren't counted. The abbreviation
    // plays no part: "XST-2XDT" finds "Fixed/Day" by its rule.
    const case_ cases[] = {
        {"CET-1CEST,M3.5.0,M10.5.0/3", "", "Europe/Berlin", true},
        {"CET-1CEST,M3.5.0,M10.5.0/3", "Asia/Kolkata", "Asia/Kolkata", false},
        {"EST5EDT,M3.2.0,M11.1.0", "", "America/New_York", true},
        {"AEST-10AEDT,M10.1.0,M4.1.0/3", "", "Australia/Sydney", true},
        {"XST-2XDT,J80/2,J264/3", "", "Fixed/Day", true},
        // A host start in the fourth week matches a zone's "last" as well.
        {"CET-1CEST,M3.4.0,M10.5.0/3", "", "Europe/Berlin", true},
        {"XST-3XDT,M3.5.0,M10.5.0/3", "", "", false},
        {"UTC0", "", "", false},
    };
    for (const case_& c : cases) {
        SCOPED_TRACE(c.host);
        host_.reset();
        host_.emplace(c.host);
        // Must come before the load, since fill_timezones looks at the setting to decide whether
        // to choose a default.
        ctrl_write_setting(242, shared_string(c.setting));
        test_support::log_capture log(log_category_general, 9);
        fill_timezones(shared_string(zones_xml));
        EXPECT_EQ(text_of(ctrl_read_registry(242)), c.expected);
        const std::string line = std::string("2 Set default timezone to ") + c.expected;
        // For rows without a choice the line must be absent, which also covers a setting that
        // already had a value.
        EXPECT_EQ(log.has(line), c.logged) << log.all();
        // A chosen default is saved with the settings.
        if (c.logged) {
            EXPECT_NE(db_test::read_file("pbx.xml").find(std::string(">") + c.expected + "<"), std::string::npos);
        }
    }
}

} // namespace

namespace {

// Our conversion against the platform's localtime_r with the same POSIX
// rule; "" when they agree.
std::string differs_from_platform(uint32_t t, const char* zone)
{
    const time_t at = time_t(t);
    tm p;
    localtime_r(&at, &p);
    const local_time o = local_of(t, zone);
    // tm counts years from 1900 and months from 0. Weeks change on Sunday: adding 4 accounts for
    // the epoch being a Thursday, so day 3, the first Sunday, gives 7 / 7 = 1.
    if (o.year == p.tm_year + 1900 && o.month == p.tm_mon + 1 && o.day == p.tm_mday && o.hour == p.tm_hour &&
        o.minute == p.tm_min && o.second == p.tm_sec && o.weekday == p.tm_wday && o.offset == p.tm_gmtoff &&
        o.week == int((int64_t(at) + p.tm_gmtoff) / 86400 + 4) / 7)
        return std::string();
    char text[160];
    snprintf(text, sizeof text, "%s at %u: ours %s, platform %04d-%02d-%02d %02d:%02d:%02d wd%d off%ld", zone, t,
             fields(o).c_str(), p.tm_year + 1900, p.tm_mon + 1, p.tm_mday, p.tm_hour, p.tm_min, p.tm_sec, p.tm_wday,
             long(p.tm_gmtoff));
    return text;
}

// get_time of the platform's local wall time of t: t itself, except in the
// hour a DST end repeats, which reads as standard time, and 0 for a wall
// time outside the years 2000 to 2099.
std::string round_trip_differs(uint32_t t, const char* zone)
{
    const time_t at = time_t(t);
    tm p;
    localtime_r(&at, &p);
    uint32_t expected = t;
    // The sampled range is in UTC, so at its ends the local year can fall outside: New York is
    // still in 1999 at the first instant, and Berlin is already in 2100 at the last.
    if (p.tm_year + 1900 < 2000 || p.tm_year + 1900 > 2099) {
        expected = 0; // years outside 2000..2099 give no time
    } else if (p.tm_isdst > 0) {
        // The same wall time an hour later, in standard time: repeated.
        const time_t later = at + 3600;
        // Example: 00:30 UTC on 27 October 2024 is 02:30 DST in Berlin, and 01:30 UTC is 02:30
        // standard time. The wall time fits both, so the later instant is expected.
        tm q;
        localtime_r(&later, &q);
        if (q.tm_isdst == 0 && q.tm_hour == p.tm_hour && q.tm_mday == p.tm_mday)
            expected = uint32_t(later);
    }
    const uint32_t ours =
        pbx::timezone_entry::get_time(zone, p.tm_year + 1900, p.tm_mon + 1, p.tm_mday, p.tm_hour, p.tm_min, p.tm_sec);
    if (ours == expected)
        return std::string();
    return std::string(zone) + " at " + std::to_string(t) + ": get_time " + std::to_string(ours) + ", expected " +
           std::to_string(expected);
}

// Every hour of 2000 to 2099, and every second within two hours of each
// change of the offset, in five zones: ours and the platform's agree.
TEST_F(timezone_entry, platform_localtime_agrees_over_the_century)
{
    const uint32_t first = utc(2000, 1, 1, 0, 0, 0);
    const uint32_t last = utc(2099, 12, 31, 23, 0, 0);
    for (const timezone_test::posix_rule& rule : timezone_test::posix_rules) {
        SCOPED_TRACE(rule.zone);
        host_.reset();
        host_.emplace(rule.rule);
        std::vector<std::string> failures;
        // Keeps the first ten differences, so that a rule that is wrong everywhere doesn't flood
        // the report.
        auto note = [&](std::string text) {
            if (!text.empty() && failures.size() < 10)
                failures.push_back(std::move(text));
        };
        long previous_offset = local_of(first, rule.zone).offset;
        int transitions = 0;
        // The counter can't wrap: one step past the last hour is still below 2^32.
        for (uint32_t t = first; t <= last; t += 3600) {
            note(differs_from_platform(t, rule.zone));
            note(round_trip_differs(t, rule.zone));
            const int offset = local_of(t, rule.zone).offset;
            if (offset == previous_offset)
                continue;
            previous_offset = offset;
            ++transitions;
            // The hourly scan sees the new offset at t, so the change lies in the hour up to t.
            // Starting three hours back covers at least two hours before the change, and the end
            // at least one hour after it.
            for (uint32_t s = t - 3 * 3600; s < t + 3600; ++s) {
                note(differs_from_platform(s, rule.zone));
                if (s % 60 == 0)
                    note(round_trip_differs(s, rule.zone));
            }
        }
        EXPECT_EQ(failures, std::vector<std::string>{});
        // Two changes a year over 100 years; Kolkata has no DST.
        EXPECT_EQ(transitions, std::string(rule.zone) == "Asia/Kolkata" ? 0 : 200);
    }
}

// Wall times of the hour a DST start skips count as DST, as the platform's
// mktime reads them when told it is DST.
TEST_F(timezone_entry, the_skipped_hour_reads_as_dst_like_the_platform_with_dst_set)
{
    struct case_ {
        const char* zone;
        int month, day, hour; // of the skipped hour in 2024
    };
    const case_ cases[] = {
        {"Europe/Berlin", 3, 31, 2},
        {"America/New_York", 3, 10, 2},
        {"Australia/Sydney", 10, 6, 2},
        {"Fixed/Day", 3, 21, 2},
    };
    for (const case_& c : cases) {
        SCOPED_TRACE(c.zone);
        // The host gets the rule of the same zone, as mktime below converts by the host's TZ.
        for (const timezone_test::posix_rule& rule : timezone_test::posix_rules)
            if (std::string(rule.zone) == c.zone) {
                host_.reset();
                host_.emplace(rule.rule);
            }
        for (int minute = 0; minute < 60; minute += 7) {
            // Built anew for each minute because mktime normalises the structure it is given. With
            // tm_isdst at 1, Berlin's 02:28:30 is taken as UTC plus two hours and gives 00:28:30
            // UTC.
            tm wall{};
            wall.tm_year = 124, wall.tm_mon = c.month - 1, wall.tm_mday = c.day, wall.tm_hour = c.hour;
            wall.tm_min = minute, wall.tm_sec = 30, wall.tm_isdst = 1;
            const uint32_t platform = uint32_t(mktime(&wall));
            EXPECT_EQ(pbx::timezone_entry::get_time(c.zone, 2024, c.month, c.day, c.hour, minute, 30), platform)
                << minute;
        }
    }
}

} // namespace

namespace {

// Eight threads converting random instants in every zone for a second,
// starting from empty day-code caches, get what one thread got, and the
// lock's checks find every caller holding (or not holding) it as required.
TEST_F(timezone_entry, threads_convert_like_a_single_thread)
{
    struct sample {
        uint32_t utc;
        const char* zone;
        std::string local;
        uint32_t back;
    };
    const char* const zone_names[] = {"Europe/Berlin", "Australia/Sydney", "America/New_York", "Asia/Kolkata",
                                      "Fixed/Day", "Odd/Blank", "GMT", "Nowhere"};
    std::vector<sample> samples;
    // A fixed seed gives the same samples in each run, so a mismatch isn't tied to one lucky draw.
    uint64_t seed = 0x9E3779B97F4A7C15ull;
    const uint32_t first = utc(2000, 1, 1, 0, 0, 0), span = utc(2099, 12, 31, 0, 0, 0) - first;
    for (int i = 0; i < 4096; ++i) {
        seed = seed * 6364136223846793005ull + 1442695040888963407ull;
        // Different bits of the generator pick the instant and the zone. The remainder keeps the
        // instant below 31 December 2099 UTC.
        sample s{first + uint32_t((seed >> 20) % span), zone_names[(seed >> 8) % std::size(zone_names)], {}, 0};
        const local_time t = local_of(s.utc, s.zone);
        s.local = fields(t);
        // The single-threaded answer is stored and later compared, not the original instant: in a
        // repeated hour, or for a local time still in 1999, get_time rightly returns something
        // else.
        s.back = pbx::timezone_entry::get_time(s.zone, t.year, t.month, t.day, t.hour, t.minute, t.second);
        samples.push_back(std::move(s));
    }
    // Computing the samples filled the day codes. Loading again before the threads start makes
    // them compete to build the same entries.
    fill_timezones(shared_string(zones_xml)); // empty caches again

    const bool was_single = single_thread_mode.load();
    single_thread_mode = false;
    timezone_mutex.trace_level = 1;
    std::atomic<bool> stop{false};
    std::atomic<int> mismatches{0};
    std::atomic<long> conversions{0};
    std::vector<std::thread> threads;
    for (int n = 0; n < 8; ++n)
        threads.emplace_back([&, n] {
            // Each thread starts 509 samples after the previous one, so they work on different
            // zones and years at a time and wrap around at the end of the list.
            for (size_t i = size_t(n) * 509; !stop.load(); i = (i + 1) % samples.size()) {
                const sample& s = samples[i];
                const local_time t = local_of(s.utc, s.zone);
                const uint32_t back =
                    pbx::timezone_entry::get_time(s.zone, t.year, t.month, t.day, t.hour, t.minute, t.second);
                if (fields(t) != s.local || back != s.back)
                    ++mismatches;
                ++conversions;
            }
        });
    std::this_thread::sleep_for(std::chrono::seconds(1));
    stop = true;
    // All threads must have ended before the lock's flags are restored and before the locals they
    // hold by reference go away.
    for (std::thread& t : threads)
        t.join();
    timezone_mutex.trace_level = 0;
    single_thread_mode = was_single;

    EXPECT_EQ(mismatches.load(), 0);
    EXPECT_GT(conversions.load(), 8);
    // A file that doesn't exist reads as empty text too, so the check passes when nothing was ever
    // reported.
    std::ifstream in("mutex.txt");
    std::stringstream report;
    report << in.rdbuf();
    EXPECT_EQ(report.str(), "");
}

} // namespace

} // namespace timezone_entry_test_cpp

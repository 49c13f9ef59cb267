/*
 * Checks how the CDR code turns seconds into texts, finds the start of a billing month, reads a
 * wall time, and saves an account's last call time. Tables of cases are run through one function
 * at a time, with the zone coming from an argument, the account or the timezone setting, depending
 * on the function. The last test drives the wall clock through a shared variable, and its cases
 * build on each other, so their order matters.
 */
#include "links/cdr/cdr_time.h"

#include <gtest/gtest.h>

#include <string>

#include "cdr_fixture.h"
#include "core/time_ms.h"
#include "db/schema.h"

namespace cdr_time_test_cpp {

using namespace pbx;
using namespace links_test;

namespace {

class cdr_time : public cdr_fixture {};

// 2024-01-01 23:00:00 UTC: already 2 January two hours east.
constexpr uint32_t late_new_year = 1704150000;

TEST_F(cdr_time, time_texts_in_their_zones)
{
    struct case_ {
        uint32_t seconds;
        const char* zone;
        const char* timestamp;
        const char* datetime;
    };
    // Time 0 gives the epoch as a timestamp but an empty datetime. An unknown zone name counts as
    // UTC, as the row for "Nowhere" shows.
    const case_ cases[] = {
        {0, "", "19700101000000", ""},
        {0, "East/Two", "19700101020000", ""},
        {late_new_year, "", "20240101230000", "2024-01-01 23:00:00"},
        {late_new_year, "East/Two", "20240102010000", "2024-01-02 01:00:00"},
        {late_new_year + 59, "Nowhere", "20240101230059", "2024-01-01 23:00:59"},
    };
    for (const case_& c : cases) {
        SCOPED_TRACE(std::to_string(c.seconds) + " " + c.zone);
        EXPECT_EQ(text_of(cdr_timestamp(c.seconds, c.zone)), c.timestamp);
        EXPECT_EQ(text_of(cdr_datetime(c.seconds, c.zone)), c.datetime);
    }
}

TEST_F(cdr_time, day_text_uses_the_accounts_zone)
{
    const int32_t d = add_domain("d.example");
    const int32_t east = add_account(d, "extensions", "40");
    const int32_t home = add_account(d, "extensions", "41");
    // This puts the account in the eastern zone, so the same instant is 2 January for it and still
    // 1 January for the other account.
    east_accounts.insert(east);
    const std::string time = std::to_string(late_new_year) + ".250";
    EXPECT_EQ(text_of(cdr_day_text(east, ss(time))), "20240102");
    EXPECT_EQ(text_of(cdr_day_text(home, ss(time))), "20240101");
    // An empty time counts as 0.
    EXPECT_EQ(text_of(cdr_day_text(home, "")), "19700101");
}

TEST_F(cdr_time, fixed_fields_align_right_and_keep_the_end)
{
    struct case_ {
        const char* text;
        int width;
        const char* expected;
    };
    // A text longer than the width loses its front: 123456 in 3 keeps 456. Width 0 sets no limit,
    // so abc stays whole.
    const case_ cases[] = {
        {"42", 5, "   42"}, {"123456", 3, "456"}, {"", 4, "    "},
        {"abc", 0, "abc"},  {"abc", 3, "abc"},    {"", 0, ""},
    };
    for (const case_& c : cases)
        EXPECT_EQ(text_of(cdr_fixed_field(c.text, c.width)), c.expected) << c.text << " " << c.width;
}

// A billing month closes ten days into the following month, in the
// system's default zone.
TEST_F(cdr_time, billing_month_starts_in_the_default_zone)
{
    struct case_ {
        const char* zone;
        int64_t time_seconds;
        int64_t expected_seconds;
    };
    // The results match going back ten days and taking the month before: 5 January becomes 26
    // December, which gives November, and 11 April 00:00 becomes 1 April, which gives March.
    const case_ cases[] = {
        // 5 January 2025 12:00 local -> 1 November 2024 00:00 local.
        {"East/Two", 1736071200, 1730412000},
        {"", 1736078400, 1730419200},
        // 11 April 00:00 and 10 May 23:59 -> 1 March; 11 May 00:00 -> 1 April.
        {"", 1712793600, 1709251200},
        {"", 1715385540, 1709251200},
        {"", 1715385600, 1711929600},
    };
    for (const case_& c : cases) {
        SCOPED_TRACE(std::string(c.zone) + " " + std::to_string(c.time_seconds));
        ctrl_write_setting(setting_timezone, c.zone);
        // The extra 999 ms must not show in the result, which is a whole second.
        EXPECT_EQ(billing_month_start(c.time_seconds * 1000 + 999), c.expected_seconds * 1000);
    }
}

// Until the time zones are wired, a wall time counts as UTC, within the
// range the zone service answers.
TEST_F(cdr_time, default_zone_time_takes_the_wall_time_as_utc)
{
    struct case_ {
        int year, month, day, hour, minute, second;
        uint32_t expected;
    };
    // Years outside 2000 to 2099 and fields out of range, such as month 13 or hour 24, give 0. The
    // last second of 2099 does not fit a signed 32-bit value.
    const case_ cases[] = {
        {2024, 3, 1, 0, 0, 0, 1709251200},  {2024, 1, 1, 23, 0, 0, late_new_year},
        {2000, 1, 1, 0, 0, 0, 946684800},   {2099, 12, 31, 23, 59, 59, 4102444799u},
        {1999, 12, 31, 23, 59, 59, 0},      {2100, 1, 1, 0, 0, 0, 0},
        {2024, 13, 1, 0, 0, 0, 0},          {2024, 1, 0, 0, 0, 0, 0},
        {2024, 1, 1, 24, 0, 0, 0},          {2024, 1, 1, 0, 60, 0, 0},
    };
    for (const case_& c : cases)
        EXPECT_EQ(saved_links_.saved().zone_time("Any/Zone", c.year, c.month, c.day, c.hour, c.minute, c.second),
                  c.expected)
            << c.year << "-" << c.month << "-" << c.day << " " << c.hour << ":" << c.minute;
}

// Kept outside the test so that the clock lambda can read it without a capture.
uint64_t clock_now = 0;

TEST_F(cdr_time, lastcall_is_saved_at_most_hourly)
{
    wall_clock = [] { return clock_now; };
    const int32_t d = add_domain("d.example");
    const int32_t ext = add_account(d, "extensions", "40");
    const int32_t hunt = add_account(d, "hunts", "41");
    const int32_t row = type_row(ext);
    const int32_t hunt_row = type_row(hunt);
    const uint64_t t0 = uint64_t(late_new_year) * 1000 + 5;

    // Not an extension: nothing changes, not even the row of the same id
    // in "extensions".
    clock_now = t0;
    // The two rows share a number in different tables, so a hunt taken for an extension would
    // write into the extension row checked below.
    ASSERT_EQ(hunt_row, row);
    set_lastcall(hunt);
    set_lastcall(0);
    EXPECT_TRUE(str(tables::extensions.get(row, "lastcall")).empty());
    EXPECT_TRUE(str(tables::hunts.get(hunt_row, "lastcall")).empty());

    struct case_ {
        uint64_t now;
        const char* in_memory;
        const char* in_file;
    };
    // The hour counts from the last saved value, not from the last call: the fourth case comes 61
    // s after the third but 3661 s after the saved one.
    const case_ cases[] = {
        {t0, "1704150000.5", "1704150000.5"},                 // empty before: saved
        {t0 + 60000, "1704150060.5", "1704150000.5"},         // a minute later: memory only
        {t0 + 3600000, "1704153600.5", "1704150000.5"},       // an hour exactly: memory only
        {t0 + 3601000 + 60000, "1704153661.5", "1704153661.5"}, // past the hour: saved
    };
    for (const case_& c : cases) {
        SCOPED_TRACE(c.now);
        clock_now = c.now;
        set_lastcall(ext);
        EXPECT_EQ(str(tables::extensions.get(row, "lastcall")), c.in_memory);
        // Reading the row again replaces the value in memory with the one on file. The end of the
        // loop puts the memory value back for the next case.
        tables::extensions.read_row(row);
        EXPECT_EQ(str(tables::extensions.get(row, "lastcall")), c.in_file);
        tables::extensions.set(row, "lastcall", ss(c.in_memory), false, false);
    }
}

} // namespace

} // namespace cdr_time_test_cpp

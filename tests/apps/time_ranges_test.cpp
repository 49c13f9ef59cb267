// Holiday and hours tests over administrators' texts, the clock parser,
// the weekday words and the digits of a keyed time.
#include <gtest/gtest.h>

#include <string>

#include "apps/flags/time_ranges.h"

namespace time_ranges_test_cpp {

namespace {

using pbx::shared_string;

shared_string tr_s(const std::string& s) { return shared_string(s.c_str()); }

TEST(time_ranges, clock_texts_read_as_seconds_of_the_day)
{
    const struct {
        const char* text;
        int32_t seconds;
    } cases[] = {
        {"12am", 0},      {"12pm", 43200},  {"5:30pm", 63000}, {"5:30PM", 63000}, {"7a", 25200},
        {"7p", 68400},    {"24:00", 86400}, {"8", 28800},      {"8:15:30", 29730}, {"", 0},
        {"12:30am", 1800}, {"x", 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(pbx::parse_clock_time(tr_s(c.text)), c.seconds) << c.text;
}

TEST(time_ranges, weekday_words_cover_one_to_seven_only)
{
    EXPECT_EQ(std::string(pbx::weekday_word(1).data(), 3), "sun");
    EXPECT_EQ(std::string(pbx::weekday_word(7).data(), 3), "sat");
    EXPECT_TRUE(pbx::weekday_word(0).empty());
    EXPECT_TRUE(pbx::weekday_word(8).empty());
}

// One table over both tests: the time text, the list, the override, and the
// expected holiday (in) and outside-the-hours (out) answers.
TEST(time_ranges, holiday_and_hours_edge_cases)
{
    const struct {
        const char* time;
        const char* list;
        const char* over;
        int holiday; // time_in_ranges (-1: not a holiday list)
        int outside; // time_outside_ranges (-1: not an hours list)
    } cases[] = {
        // An hours range over midnight never matches, at night or by day.
        {"2025 12 23 23:00:00 3", "22:00-6:00", "", -1, 1},
        {"2025 12 23 03:00:00 3", "22:00-6:00", "", -1, 1},
        // The start is inside, the end is not.
        {"2025 12 23 08:00:00 3", "8:00-17:00", "", -1, 0},
        {"2025 12 23 16:59:59 3", "8:00-17:00", "", -1, 0},
        {"2025 12 23 17:00:00 3", "8:00-17:00", "", -1, 1},
        {"2025 12 23 12:30:00 3", "8:00-12:00 13:00-17:00", "", -1, 1},
        {"2025 12 23 13:00:00 3", "8:00-12:00  13:00-17:00", "", -1, 0},
        {"2025 12 23 10:00:00 3", "", "", -1, 1},
        // Missing ends, a leading dash, a bare start.
        {"2025 12 23 03:00:00 3", "-9:00", "", -1, 1},
        {"2025 12 23 18:00:00 3", "-17:00", "", -1, 0},
        {"2025 12 23 23:59:59 3", "20:00", "", -1, 0},
        {"2025 12 23 01:00:00 3", "20:00-", "", -1, 1},
        {"2025 12 23 09:00:00 3", "9am-5pm", "", -1, 0},
        // Holiday ranges over the new year need years.
        {"2025 12 27 10:00:00 7", "12/24-1/2", "", 0, -1},
        {"2025 12 27 10:00:00 7", "12/24/2025-1/2/2026", "", 1, -1},
        {"2026 01 02 23:59:59 6", "12/24/2025-1/2/2026", "", 1, -1},
        {"2026 01 03 00:00:00 7", "12/24/2025-1/2/2026", "", 1, -1}, // 24:00 of the last day
        {"2026 01 03 00:00:01 7", "12/24/2025-1/2/2026", "", 0, -1},
        // A range's last day counts until 24:00; a time after ";" ends it.
        {"2025 05 01 23:59:59 5", "4/30-5/1", "", 1, -1},
        {"2025 05 01 12:00:01 5", "4/30-5/1;12:00", "", 0, -1},
        {"2025 04 30 11:00:00 4", "4/30;12:00-5/1", "", 0, -1},
        // Single dates: every year, or the four-digit year only.
        {"2025 12 25 10:00:00 5", "12/25", "", 1, -1},
        {"2025 12 25 10:00:00 5", "1/1 12/25/2025", "", 1, -1},
        {"2025 12 25 10:00:00 5", "12/25/25", "", 0, -1},
        {"2025 12 25 10:00:00 5", "12/25/2024", "", 0, -1},
        // Overrides of today only.
        {"2025 12 23 10:00:00 3", "8:00-17:00", "2025 12 23 true", 1, 0},
        {"2025 12 23 10:00:00 3", "8:00-17:00", "2025 12 23 false", 0, 1},
        {"2025 12 23 10:00:00 3", "8:00-17:00", "2025 12 22 false", -1, 0},
        {"2025 12 23 10:00:00 3", "8:00-17:00", "2025 12 23 11:00-17:00", -1, 1},
        {"2025 12 23 12:00:00 3", "8:00-11:00", "2025 12 23 11:00-17:00", -1, 0},
        {"2025 12 23 12:00:00 3", "12/23", "2025 12 23 false", 0, 1},
    };
    for (const auto& c : cases) {
        if (c.holiday >= 0)
            EXPECT_EQ(pbx::time_in_ranges(tr_s(c.time), tr_s(c.list), tr_s(c.over)), c.holiday == 1)
                << c.time << " | " << c.list << " | " << c.over;
        if (c.outside >= 0)
            EXPECT_EQ(pbx::time_outside_ranges(tr_s(c.time), tr_s(c.list), tr_s(c.over)), c.outside == 1)
                << c.time << " | " << c.list << " | " << c.over;
    }
}

TEST(time_ranges, week_hours_join_holidays_and_the_weekday_list)
{
    const shared_string days[7] = {tr_s(""),           tr_s("8:00-17:00"), tr_s("8:00-17:00"), tr_s("8:00-17:00"),
                                   tr_s("8:00-17:00"), tr_s("8:00-12:00"), tr_s("")};
    const struct {
        const char* time;
        bool invert;
        bool closed;
    } cases[] = {
        {"2025 12 22 10:00:00 2", false, false}, // Monday in hours
        {"2025 12 22 10:00:00 2", true, true},
        {"2025 12 26 13:00:00 6", false, true},  // Friday afternoon
        {"2025 12 21 10:00:00 1", false, true},  // Sunday: empty list
        {"2025 12 25 10:00:00 5", false, true},  // holiday
        {"2025 12 25 10:00:00 5", true, false},
        {"2025 12 22 10:00:00", false, true},    // no weekday: outside
    };
    for (const auto& c : cases)
        EXPECT_EQ(pbx::week_hours_match(tr_s(c.time), tr_s("12/25"), days, c.invert), c.closed)
            << c.time << " invert " << c.invert;
}

TEST(time_ranges, keyed_times_wait_complete_or_never_pass)
{
    const struct {
        const char* digits;
        bool hash;
        bool valid;
    } cases[] = {
        {"123", false, false}, {"123", true, true},   {"1230", false, true}, {"930", false, true},
        {"975", false, false}, {"975", true, false},  {"2460", false, false}, {"2460", true, false},
        {"2359", false, true}, {"12", true, false},   {"12345", true, false}, {"9a0", true, false},
        {"059", true, true},   {"060", true, false},   {"0000", false, true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(pbx::clock_digits_valid(tr_s(c.digits), c.hash), c.valid) << c.digits << " hash " << c.hash;
}

} // namespace

} // namespace time_ranges_test_cpp

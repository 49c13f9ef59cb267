/*
 * Known instants are turned into header texts, zone-dependent dates and neighbouring days, and
 * compared with fixed strings. The fixture loads three small zones and fixes the default zone, so
 * the expected local times can be worked out by hand. Python's parser serves as a second opinion
 * on the header texts, and the test of the current time brackets the result between two clock
 * readings.
 */
#include "prov/timezone/date_formats.h"

#include <gtest/gtest.h>
#include <time.h>

#include <string>

#include "core/settings_reader.h"
#include "core/text_of.h"
#include "core/time_ms.h"
#include "prov/timezone/timezone_entry.h"
#include "support/run_peer.h"
#include "support/seam_override.h"

namespace date_formats_test_cpp {

using namespace pbx;

namespace {

// Turns a UTC calendar date into seconds since 1970. The tm fields count years from 1900 and
// months from 0, hence the two subtractions, and timegm ignores the host's zone where mktime would
// apply it. The last second of 2099 is 4102444799, which fits in 32 unsigned bits but not in 31.
uint32_t utc(int year, int month, int day, int hour, int minute, int second)
{
    tm t{};
    t.tm_year = year - 1900;
    t.tm_mon = month - 1;
    t.tm_mday = day;
    t.tm_hour = hour;
    t.tm_min = minute;
    t.tm_sec = second;
    return uint32_t(timegm(&t));
}

// Two zones without DST on either side of midnight, and one with DST.
const char* const zones = R"(<timezones>
  <zone name="Plus/One"><gmt_offset>3600</gmt_offset></zone>
  <zone name="Minus/Ten"><gmt_offset>-36000</gmt_offset></zone>
  <zone name="Europe/Berlin"><gmt_offset>3600</gmt_offset><dst_offset>3600</dst_offset>
    <dst_start_month>3</dst_start_month><dst_start_day_of_week>1</dst_start_day_of_week>
    <dst_start_week_of_month>last</dst_start_week_of_month><dst_start_time>2:00</dst_start_time>
    <dst_stop_month>10</dst_stop_month><dst_stop_day_of_week>1</dst_stop_day_of_week>
    <dst_stop_week_of_month>last</dst_stop_week_of_month><dst_stop_time>3:00</dst_stop_time></zone>
</timezones>)";

// The default zone is set, so the host's zone plays no part.
class date_formats : public ::testing::Test {
protected:
    // Loads the zones anew for each test; TearDown passes an empty text, so these zones are not
    // left for later tests.
    void SetUp() override { fill_timezones(shared_string(zones)); }
    void TearDown() override { fill_timezones(shared_string()); }
    // Setting 242 answers GMT and the others an empty text. Rows with an empty or unknown zone
    // name rely on this answer.
    test_support::seam_override<settings_reader> settings_{
        ctrl_read_registry, [](int index) { return shared_string(index == 242 ? "GMT" : ""); }};
};

TEST_F(date_formats, header_texts_are_written_in_gmt)
{
    struct case_ {
        uint32_t utc;
        const char* rfc1123;
        const char* rfc2822;
    };
    // The two forms differ in the day and the zone: the first writes "1 Jan" and GMT, the second
    // pads to "01 Jan" and ends in -0000. Instant 0 has to be formatted as a date like the others,
    // and the 2099 rows lie past 2147483647, where a signed 32-bit time would turn negative.
    const case_ cases[] = {
        {0, "Thu, 1 Jan 1970 00:00:00 GMT", "Thu, 01 Jan 1970 00:00:00 -0000"},
        {utc(1994, 11, 6, 8, 49, 37), "Sun, 6 Nov 1994 08:49:37 GMT", "Sun, 06 Nov 1994 08:49:37 -0000"},
        {utc(2024, 2, 29, 23, 59, 59), "Thu, 29 Feb 2024 23:59:59 GMT", "Thu, 29 Feb 2024 23:59:59 -0000"},
        {utc(2000, 12, 31, 9, 5, 1), "Sun, 31 Dec 2000 09:05:01 GMT", "Sun, 31 Dec 2000 09:05:01 -0000"},
        {utc(2099, 7, 4, 12, 0, 0), "Sat, 4 Jul 2099 12:00:00 GMT", "Sat, 04 Jul 2099 12:00:00 -0000"},
        {utc(2099, 12, 31, 23, 59, 59), "Thu, 31 Dec 2099 23:59:59 GMT", "Thu, 31 Dec 2099 23:59:59 -0000"},
    };
    for (const case_& c : cases) {
        EXPECT_EQ(text_of(format_rfc1123_date(c.utc)), c.rfc1123);
        EXPECT_EQ(text_of(format_gmt_month_date(c.utc)), c.rfc1123);
        EXPECT_EQ(text_of(format_rfc2822_date(c.utc)), c.rfc2822);
    }
}

// python3's e-mail date parser reads every header text of a sweep over the
// supported century (every 13 hours and a minute and a second, so that every
// hour, weekday, minute and second of the day comes round) back to the same
// instant, in both forms.
TEST_F(date_formats, python3_parses_both_header_forms_to_the_same_instant)
{
    std::string lines;
    int written = 0;
    // A step is 46861 seconds, so the sweep runs 00:00:00, 13:01:01, then 02:02:02 on the next
    // day. That makes 67343 instants, and the last addition stays below the 32-bit limit, so t
    // does not wrap and the loop ends.
    for (uint32_t t = utc(2000, 1, 1, 0, 0, 0); t <= utc(2099, 12, 31, 23, 59, 59); t += 13 * 3600 + 61) {
        // The instant goes in front of each text, separated by a tab because the texts contain
        // spaces themselves.
        const std::string at = std::to_string(t);
        lines += at + "\t" + text_of(format_rfc1123_date(t)) + "\n";
        lines += at + "\t" + text_of(format_rfc2822_date(t)) + "\n";
        written += 2;
    }
    // The script counts each line it reads and keeps at most five texts that fail, so a broken
    // format gives a short message. A text the parser rejects counts as a failure and does not
    // stop the run.
    const peer::result r = peer::run("python3 -c 'import sys, email.utils\n"
                                     "bad = []\n"
                                     "n = 0\n"
                                     "for line in sys.stdin:\n"
                                     "    at, text = line.rstrip(\"\\n\").split(\"\\t\")\n"
                                     "    n += 1\n"
                                     "    try:\n"
                                     "        ok = int(email.utils.parsedate_to_datetime(text).timestamp()) == int(at)\n"
                                     "    except Exception:\n"
                                     "        ok = False\n"
                                     "    if not ok and len(bad) < 5:\n"
                                     "        bad.append(text)\n"
                                     "print(n, bad)'",
                                     lines);
    ASSERT_TRUE(r.ok) << r.out;
    // The count guards against lines lost on the way: with 134686 lines written, the expected
    // output is "134686 []".
    EXPECT_EQ(r.out, std::to_string(written) + " []\n");
}

TEST_F(date_formats, numeric_and_eight_digit_dates_follow_the_zone)
{
    struct case_ {
        uint32_t utc;
        const char* zone;
        const char* numeric;
        const char* yyyymmdd;
    };
    // The final digit of the numeric form is the weekday, from 1 for Sunday to 7 for Saturday.
    // Berlin in July adds 3600 and 3600 seconds, so 22:30 on Monday becomes 00:30 on Tuesday, day
    // 3. The Plus/One and Minus/Ten rows cross midnight in opposite directions, and the last two
    // fall back to the default zone.
    const case_ cases[] = {
        {0, "GMT", "1970 01 01 00:00:00 5", "19700101"},
        {utc(1994, 11, 6, 8, 49, 37), "GMT", "1994 11 06 08:49:37 1", "19941106"},
        {utc(2024, 6, 30, 23, 30, 0), "Plus/One", "2024 07 01 00:30:00 2", "20240701"},
        {utc(2024, 6, 30, 8, 0, 0), "Minus/Ten", "2024 06 29 22:00:00 7", "20240629"},
        {utc(2024, 7, 1, 22, 30, 0), "Europe/Berlin", "2024 07 02 00:30:00 3", "20240702"},
        {utc(2024, 7, 1, 22, 30, 0), "", "2024 07 01 22:30:00 2", "20240701"},
        {utc(2024, 7, 1, 22, 30, 0), "Not/Known", "2024 07 01 22:30:00 2", "20240701"},
    };
    for (const case_& c : cases) {
        SCOPED_TRACE(c.numeric);
        EXPECT_EQ(text_of(format_local_time_numeric(c.utc, shared_string(c.zone))), c.numeric);
        EXPECT_EQ(text_of(format_yyyymmdd(int64_t(c.utc), shared_string(c.zone))), c.yyyymmdd);
    }
}

TEST_F(date_formats, the_current_time_as_rfc1123_text)
{
    // The exchange's own wall clock: time() reads a coarser clock that can
    // still show the second before.
    const uint32_t before = pbx::time_ms::now().seconds();
    const std::string text = text_of(format_rfc1123_date_now());
    const uint32_t after = pbx::time_ms::now().seconds();
    EXPECT_TRUE(text == text_of(format_rfc1123_date(before)) || text == text_of(format_rfc1123_date(after)))
        << text;
}

TEST_F(date_formats, out_of_range_indices_give_sunday_and_december)
{
    // Indices count from 1. Sunday is both the first name and the fallback, while for months the
    // fallback is the last name, so 0 and 13 both give Dec.
    EXPECT_STREQ(weekday_name(1), "Sun");
    EXPECT_STREQ(weekday_name(2), "Mon");
    EXPECT_STREQ(weekday_name(7), "Sat");
    EXPECT_STREQ(weekday_name(0), "Sun");
    EXPECT_STREQ(weekday_name(8), "Sun");
    EXPECT_STREQ(month_name(1), "Jan");
    EXPECT_STREQ(month_name(11), "Nov");
    EXPECT_STREQ(month_name(12), "Dec");
    EXPECT_STREQ(month_name(0), "Dec");
    EXPECT_STREQ(month_name(13), "Dec");
}

TEST_F(date_formats, days_step_back_and_forward)
{
    struct case_ {
        const char* date;
        const char* previous;
        const char* next;
    };
    // The century rows pin the leap rule: 2000 has a 29 February and 2100 has none. In the last
    // row the missing month and day act as 00, so the next day is 20240001 and the previous one
    // falls back to 31 December 2023.
    const case_ cases[] = {
        {"19941106", "19941105", "19941107"},
        {"20240301", "20240229", "20240302"},
        {"20230301", "20230228", "20230302"},
        {"21000301", "21000228", "21000302"},
        {"20000301", "20000229", "20000302"},
        {"20240101", "20231231", "20240102"},
        {"20240228", "20240227", "20240229"},
        {"20240229", "20240228", "20240301"},
        {"20230228", "20230227", "20230301"},
        {"20241231", "20241230", "20250101"},
        {"20240430", "20240429", "20240501"},
        {"20241201", "20241130", "20241202"},
        {"20240801", "20240731", "20240802"},
        // Not checked: a day past the month's end, missing characters.
        {"20240431", "20240430", "20240501"},
        {"2024", "20231231", "20240001"},
    };
    // Both directions start from the same date, so an error in one step cannot be cancelled by the
    // other.
    for (const case_& c : cases) {
        SCOPED_TRACE(c.date);
        EXPECT_EQ(text_of(previous_day_yyyymmdd(shared_string(c.date))), c.previous);
        EXPECT_EQ(text_of(next_day_yyyymmdd(shared_string(c.date))), c.next);
    }
}

} // namespace

} // namespace date_formats_test_cpp

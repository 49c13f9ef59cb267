/*
 * Turns numbers, characters, decimals, times, dates and phone numbers into play lists and compares
 * each list as one string, so the order and the spacing of its entries count too. The tables hold
 * short prompt names, which prompts() expands to file paths before the comparison. The date test
 * puts its own zone conversion in place of the accounts' operation and passes the present time as
 * an argument. The phone tests need the fixture, because the layout of a number depends on the
 * settings of a domain, and the last of them follows a decimal through wire_apps into the prompts
 * of a trunk call.
 */
#include "apps/common/say.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "accounts/neighbours.h"
#include "app_fixture.h"
#include "apps/wire.h"
#include "call/dialplan/extcall.h"
#include "call/neighbours.h"
#include "core/text_utils.h"
#include "support/seam_override.h"

namespace say_test_cpp {

using namespace pbx;
using namespace apps_test;

// A play list written by prompt names: "bi_2 bi_100 space10" stands for
// "$a/bi_2.wav $a/bi_100.wav space10"; names with a "/" and the pause
// entries stay as they are.
std::string prompts(const std::string& names)
{
    // Stays empty for an empty list of names, which is how the tables say that nothing is spoken.
    std::string out;
    for (const shared_string& name : split_words(text(names), ' ')) {
        const std::string n = str(name);
        // rfind with position 0 tests the beginning only, so "space", "space10" and "space20" all
        // pass unchanged.
        const bool as_is = n.find('/') != std::string::npos || n.rfind("space", 0) == 0;
        out += (out.empty() ? "" : " ") + (as_is ? n : "$a/" + n + ".wav");
    }
    return out;
}

TEST(say, numbers_follow_the_building_blocks)
{
    struct case_ {
        int32_t number;
        const char* language;
        const char* said;
    };
    // Without a language the tens come before the units (24 is 20, 4); "de" turns them round with
    // mb_and between, and a one in front of it is bi_1n, as in 31. Whole prompts such as bi_23 or
    // bi_21 are used where the table shows them. From 2000 to 2098 the single prompt bi_2000
    // carries the thousands, while 2099 is back to 2, 1000, 90, 9. A zero remainder adds nothing:
    // 1000 is just 1, 1000.
    const case_ cases[] = {
        {0, "", "bi_0"},
        {23, "", "bi_23"},
        {24, "", "bi_20 bi_4"},
        {24, "de", "bi_4 mb_and bi_20"},
        {21, "de", "bi_21"},
        {31, "de", "bi_1n mb_and bi_30"},
        {40, "de", "bi_40"},
        {99, "en", "bi_90 bi_9"},
        {100, "", "bi_100"},
        {105, "", "bi_100 bi_5"},
        {250, "", "bi_2 bi_100 bi_50"},
        {999, "", "bi_9 bi_100 bi_90 bi_9"},
        {1000, "", "bi_1 bi_1000"},
        {2000, "", "bi_2000"},
        {2024, "", "bi_2000 bi_20 bi_4"},
        {2098, "", "bi_2000 bi_90 bi_8"},
        {2099, "", "bi_2 bi_1000 bi_90 bi_9"},
        {15042, "", "bi_15 bi_1000 bi_40 bi_2"},
        // The German order applies inside hundreds and thousands too.
        {1234, "de", "bi_1 bi_1000 bi_2 bi_100 bi_4 mb_and bi_30"},
        {999999, "", "bi_9 bi_100 bi_90 bi_9 bi_1000 bi_9 bi_100 bi_90 bi_9"},
        {1000000, "", ""},
        {-5, "", "bi_minus bi_5"},
        {-999999, "", "bi_minus bi_9 bi_100 bi_90 bi_9 bi_1000 bi_9 bi_100 bi_90 bi_9"},
        // Beyond six digits nothing is said, a minus alone neither.
        {-1000000, "", ""},
        {INT32_MIN, "", ""},
        {INT32_MAX, "", ""},
    };
    for (const case_& c : cases) {
        SCOPED_TRACE(std::to_string(c.number) + " " + c.language);
        EXPECT_EQ(str(say_number(c.number, text(c.language))), prompts(c.said));
    }
}

TEST(say, characters_decimals_and_key_prompts)
{
    // The calls differ in function and arguments, so each row holds the finished result, computed
    // while the table is built; the loop only compares.
    struct case_ {
        const char* what;
        std::string said;
        std::string expected;
    };
    // Characters without a prompt are skipped: "12a#" gives 1, 2, pound. A language changes the
    // folder from "$a/" to "audio_de/". The fraction of a decimal is read as a number, so "3.05"
    // ends in 5 and "21.25" in German has 25 as 5, and, 20. The two parts are said independently:
    // in "1000000.5" the whole part exceeds six digits and is silent, yet the dot and the 5
    // remain. Digit prompts exist for 0 to 9, and 10 or -1 give an empty list.
    const case_ cases[] = {
        {"characters", str(say_characters("12a#", "")), prompts("bi_1 bi_2 bi_pound")},
        {"characters in a folder", str(say_characters("12a#", "de")),
         "audio_de/bi_1.wav audio_de/bi_2.wav audio_de/bi_pound.wav"},
        {"signs", str(say_characters("*+-. X", "")), prompts("bi_star bi_plus bi_minus bi_dot")},
        {"nothing to say", str(say_characters("abc ", "")), ""},
        {"decimal whole", str(say_decimal("7", "")), prompts("bi_7")},
        {"decimal", str(say_decimal("2.5", "")), prompts("bi_2 bi_dot bi_5")},
        {"fraction's zeros", str(say_decimal("3.05", "")), prompts("bi_3 bi_dot bi_5")},
        {"dots", str(say_decimal("..1..50", "")), prompts("bi_1 bi_dot bi_50")},
        {"German decimal", str(say_decimal("21.25", "de")), prompts("bi_21 bi_dot bi_5 mb_and bi_20")},
        {"no digits", str(say_decimal("abc", "")), prompts("bi_0")},
        {"too large", str(say_decimal("1000000.5", "")), prompts("bi_dot bi_5")},
        {"press 0", str(press_prompt(0)), prompts("bi_press_0")},
        {"press 9", str(press_prompt(9)), prompts("bi_press_9")},
        {"press 10", str(press_prompt(10)), ""},
        {"press -1", str(press_prompt(-1)), ""},
        {"press #", str(press_key_prompt("#", "")), prompts("bi_press_pound")},
        {"press *", str(press_key_prompt("*", "de")), "audio_de/bi_press_star.wav"},
        {"press 5", str(press_key_prompt("5", "")), prompts("bi_press_5")},
    };
    for (const case_& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.said, c.expected);
    }
}

TEST(say, times_of_day_in_twelve_and_twenty_four_hours)
{
    struct case_ {
        const char* time;
        const char* language;
        const char* said;
    };
    // The languages "en", "uk" and "au" get the twelve-hour form, the others here the
    // twenty-four-hour one; the match is case-sensitive, so "EN" falls into the second group. Hour
    // 0 is said as 12 am, and 13:45 as 1, 40, 5, pm. Minutes below ten get a spoken zero (12:05 is
    // 12, 0, 5), and seconds are ignored. Text without a time counts as 0:00.
    const case_ cases[] = {
        {"0:00", "en", "bi_12 bi_oclock bi_am"},
        {"12:05", "en", "bi_12 bi_0 bi_5 bi_pm"},
        {"13:45", "en", "bi_1 bi_40 bi_5 bi_pm"},
        {"11:59:30", "uk", "bi_11 bi_50 bi_9 bi_am"},
        {"23:10", "au", "bi_11 bi_10 bi_pm"},
        {"14:00", "de", "bi_14 bi_oclock"},
        {"7:30", "de", "bi_7 bi_oclock bi_30"},
        {"7:30", "", "bi_7 bi_oclock bi_30"},
        {"7:30", "EN", "bi_7 bi_oclock bi_30"},
        {"21:31", "de", "bi_21 bi_oclock bi_1n mb_and bi_30"},
        {"", "en", "bi_12 bi_oclock bi_am"},
        {"garbage", "de", "bi_0 bi_oclock"},
    };
    for (const case_& c : cases) {
        SCOPED_TRACE(std::string(c.time) + " " + c.language);
        EXPECT_EQ(str(say_time(c.time, c.language)), prompts(c.said));
    }
    // The time is the fourth of the space-separated fields; the date before it and the weekday
    // after it must not be spoken.
    EXPECT_EQ(str(say_time_field("2026 03 07 13:45:12 7", "en")), prompts("bi_1 bi_40 bi_5 bi_pm"));
}

// The zone conversion as the accounts give it (UTC), and one zone an hour
// ahead of it.
shared_string (*utc_numeric)(uint32_t, const shared_string&) = nullptr;
// Shifts the instant and then formats it as UTC, so "plus1" needs no zone data: 23:30 plus 3600
// seconds comes out as 00:30 of the next day. A zone with another name is treated as UTC.
shared_string numeric_with_zone(uint32_t seconds, const shared_string& zone)
{
    return utc_numeric(seconds + (zone.equals("plus1") ? 3600u : 0u), shared_string());
}

// Dates relative to today, in the zone's local time. Now is 1 March 2026,
// 08:00 UTC.
TEST(say, dates_are_said_relative_to_today)
{
    test_support::seam_override zones(accounts_neighbours.format_local_time_numeric);
    // Has to be set before the replacement can be called, since numeric_with_zone goes through
    // this pointer.
    utc_numeric = zones.saved();
    accounts_neighbours.format_local_time_numeric = numeric_with_zone;
    const uint64_t now_ms = 1772352000000ull;
    constexpr uint64_t minute = 60 * 1000;
    struct case_ {
        const char* what;
        int64_t before_now; // minutes
        const char* zone;
        const char* said;
    };
    // Counted back from 08:00 on 1 March: 20 hours give 12:00 on 28 February, still "yesterday"
    // although the month differs, and 44 hours give 27 February, which needs its date. The year is
    // added only when it is not the current one: 60 days back is 31 December 2025, so 2000, 20, 5
    // follow the day. The same instant appears in the last two rows, and the zone alone decides
    // between yesterday and today.
    const case_ cases[] = {
        {"earlier today", 7 * 60, "", "bi_today bi_1 bi_oclock bi_am"},
        {"yesterday, across the month", 20 * 60, "", "bi_yesterday bi_12 bi_oclock bi_pm"},
        {"two days ago", 44 * 60, "", "bi_feb bi_27th space10 bi_12 bi_oclock bi_pm"},
        {"this year", 30 * 24 * 60, "", "bi_jan bi_30th space10 bi_8 bi_oclock bi_am"},
        {"last day of last year", 60 * 24 * 60, "", "bi_dec bi_31th bi_2000 bi_20 bi_5 space10 bi_8 bi_oclock bi_am"},
        {"another year", 400 * 24 * 60, "", "bi_jan bi_25th bi_2000 bi_20 bi_5 space10 bi_8 bi_oclock bi_am"},
        // 23:30 UTC of yesterday is 00:30 of today an hour ahead.
        {"yesterday in UTC, today in the zone", 8 * 60 + 30, "", "bi_yesterday bi_11 bi_30 bi_pm"},
        {"today in the zone", 8 * 60 + 30, "plus1", "bi_today bi_12 bi_30 bi_am"},
    };
    for (const case_& c : cases) {
        SCOPED_TRACE(c.what);
        // The offsets are zero or more, so the cast to unsigned keeps their value.
        const time_ms t(now_ms - uint64_t(c.before_now) * minute);
        EXPECT_EQ(str(say_date(t, time_ms(now_ms), "en", c.zone)), prompts(c.said));
    }
    // German times in dates.
    EXPECT_EQ(str(say_date(time_ms(now_ms - 60 * minute), time_ms(now_ms), "de", "")),
              prompts("bi_today bi_7 bi_oclock"));
}

// Phone numbers: the global form laid out as the domain's country writes
// it, group by group with the bare "space" between groups and chunks.
class say_phone : public app_fixture {};

TEST_F(say_phone, numbers_are_said_in_groups_and_chunks)
{
    // In the domain's country: "212-555-1234".
    const int32_t nanp = domain("a.example.com", {{"country_code", "1"}, {"area_code", "212"}});
    // The seven digits are completed with the area code 212 before the layout, which gives three
    // groups instead of the two that "5551234" would have by itself.
    EXPECT_EQ(str(say_phone_number(nanp, "5551234")),
              prompts("bi_2 bi_1 bi_2 space bi_5 bi_5 bi_5 space bi_1 bi_2 bi_3 bi_4"));
    EXPECT_EQ(str(say_phone_number(nanp, "")), "");

    // A group's chunks by its length; a domain whose country code is not
    // numeric leaves the number's own groups.
    const int32_t plain = domain("b.example.com", {{"country_code", "x"}});
    EXPECT_EQ(str(say_phone_number(plain, "+1-212-555-1234")),
              prompts("bi_plus bi_1 space bi_2 bi_1 bi_2 space bi_5 bi_5 bi_5 space bi_1 bi_2 bi_3 bi_4"));
    struct case_ {
        const char* number;
        const char* said;
    };
    // Up to four digits stay together. Longer groups are cut by length: 5 into 3 and 2, 7 into 3
    // and 4, 8 into 4 and 4, 10 into 3, 3 and 4. A hyphen starts a new group however short the
    // groups are, so "1-2" has a pause, and letters are dropped as in say_characters.
    const case_ cases[] = {
        {"1234567", "bi_1 bi_2 bi_3 space bi_4 bi_5 bi_6 bi_7"},
        {"12345678", "bi_1 bi_2 bi_3 bi_4 space bi_5 bi_6 bi_7 bi_8"},
        {"1234567890", "bi_1 bi_2 bi_3 space bi_4 bi_5 bi_6 space bi_7 bi_8 bi_9 bi_0"},
        {"12345", "bi_1 bi_2 bi_3 space bi_4 bi_5"},
        {"1", "bi_1"},
        {"12", "bi_1 bi_2"},
        {"1234", "bi_1 bi_2 bi_3 bi_4"},
        {"1-2", "bi_1 space bi_2"},
        {"#1ab", "bi_pound bi_1"},
    };
    for (const case_& c : cases) {
        SCOPED_TRACE(c.number);
        EXPECT_EQ(str(say_phone_number(plain, c.number)), prompts(c.said));
    }
}

// wire_apps gives the call handling these operations: the credit that a
// calling card announces to its holder in a trunk call is spoken through
// say_decimal, in the call's language (German here: units before tens).
TEST_F(say_phone, the_trunk_call_speaks_the_credit_through_the_wired_operation)
{
    // Both overrides are made before wire_apps assigns the operations, so that what they save is
    // the state before the wiring.
    test_support::seam_override characters(call_neighbours.say_characters);
    test_support::seam_override decimal(call_neighbours.say_decimal);
    wire_apps();
    // Comparing the pointers first separates a wiring mistake from a mistake in the spoken text
    // further down.
    EXPECT_EQ(call_neighbours.say_characters, &say_characters);
    EXPECT_EQ(call_neighbours.say_decimal, &say_decimal);

    const int32_t d = domain("a.example.com");
    const int32_t card = account(d, "callingcards", "900", {{"balthres", "30"}});
    const int32_t holder = account(d, "extensions", "201");
    // The amount has a fraction and a two-digit part above twenty, so the expected text shows both
    // the decimal point and the German order: 25 becomes 5, and, 20.
    tables::users.set(holder, "credit", "21.25", false, false);
    const int32_t call = call_object(d, {{"type", "extcall"}, {"iu", num(card)}, {"i1", "201"}, {"lang", "de"}});
    leg(call, "caller-1", {{"state", "connected"}});
    pbx::extcall x(call, 0);
    x.state = "numw";
    EXPECT_EQ(str(x.get_prompts()),
              prompts("ex_your_credit bi_21 bi_dot bi_5 mb_and bi_20 space10 ex_enter_number space20"));
    // Lets go of the call id before x is destroyed at the end of the scope, so its destructor no
    // longer sees this call.
    x.call = 0;
}

} // namespace say_test_cpp

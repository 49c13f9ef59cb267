/*
 * Checks the conversions between milliseconds, counter ticks, text and hex by running tables of
 * inputs against worked results. The early tests cover the wall-clock type with its text form, its
 * parser and its whole-second arithmetic; the later ones cover the tick counter and the 8-byte hex
 * form in which counter times are stored. The last test swaps the global clock functions behind
 * both clocks and puts them back, so tests that run after it read real time again.
 */
#include "core/time_ms.h"

#include <gtest/gtest.h>

#include <ctime>
#include <string>

#include "core/clock_source.h"
#include "text_of.h"

namespace time_ms_test_cpp {

using namespace pbx;

TEST(time_ms, text_form_is_seconds_dot_plain_milliseconds)
{
    // The milliseconds are printed without leading zeros, so 12005 gives "12.5", which means 12 s
    // and 5 ms, while 12500 gives "12.500".
    struct case_ {
        uint64_t ms;
        const char* text;
    } cases[] = {
        {0, "0.0"},          {999, "0.999"},   {1000, "1.0"},   {12005, "12.5"},
        {12050, "12.50"},    {12500, "12.500"}, {12000, "12.0"},
        {1765532405123ull, "1765532405.123"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(text_of(time_ms(c.ms).to_text()), c.text) << c.ms;
        // The round trip holds only because the parser also reads the digits after the point as a
        // count and not as a decimal fraction.
        EXPECT_EQ(time_ms::parse(time_ms(c.ms).to_text()).value, c.ms) << c.ms;
    }
}

TEST(time_ms, parse_reads_the_part_after_the_point_as_milliseconds)
{
    // "12.5" and "12.005" both give 12005, a text without a point is whole seconds, and a text
    // without digits gives 0. The last row has the largest 32-bit second count, whose product with
    // 1000 needs 64 bits.
    struct case_ {
        const char* text;
        uint64_t ms;
    } cases[] = {
        {"12.5", 12005}, {"12.005", 12005}, {"7", 7000}, {"", 0},
        {"abc", 0},      {"4294967295.999", 4294967295999ull},
    };
    for (const auto& c : cases)
        EXPECT_EQ(time_ms::parse(shared_string(c.text)).value, c.ms) << c.text;
}

TEST(time_ms, seconds_and_differences_truncate)
{
    // 1999 ms apart still counts as 1 second; the full 2000 ms are needed for 2.
    EXPECT_EQ(time_ms::diff_seconds(time_ms(11999), time_ms(10000)), 1u);
    EXPECT_EQ(time_ms::diff_seconds(time_ms(12000), time_ms(10000)), 2u);
    EXPECT_EQ(time_ms::diff_seconds(time_ms(10000), time_ms(10000)), 0u);
    EXPECT_EQ(time_ms(12999).seconds(), 12u);
    EXPECT_TRUE(time_ms().is_zero());
    EXPECT_FALSE(time_ms(1).is_zero());
}

TEST(time_ms, now_is_utc_milliseconds)
{
    // time() reads the coarse clock, which can lag a second behind at a
    // boundary; compare with the precise wall clock instead.
    timespec before{}, after{};
    // The two precise readings bracket the call, so the test holds even when a second boundary
    // falls between them.
    clock_gettime(CLOCK_REALTIME, &before);
    time_ms now = time_ms::now();
    clock_gettime(CLOCK_REALTIME, &after);
    EXPECT_GE(now.seconds(), uint32_t(before.tv_sec));
    EXPECT_LE(now.seconds(), uint32_t(after.tv_sec));
}

TEST(time_ms, ms_from_ticks_rounds_half_up)
{
    // Half a millisecond is added before the division: 5000 ticks at 10 MHz are 0.5 ms and give 1.
    // For -1500 ms the sum is -1499.5, which truncates to -1499. In the large rows, 2^62 + 112,096
    // ends in exactly 500,000 ns and is the first value to round up.
    struct case_ {
        int64_t ticks;
        int64_t frequency;
        int64_t ms;
    } cases[] = {
        {5000, 10'000'000, 1},
        {4999, 10'000'000, 0},
        {500'000, 1'000'000'000, 1},
        {499'999, 1'000'000'000, 0},
        {1'500'000'000, 1'000'000'000, 1500},
        {-1'500'000'000, 1'000'000'000, -1499}, // truncation toward zero
        // Far beyond the 64-bit product (more than 106 days of nanoseconds).
        {int64_t(1) << 62, 1'000'000'000, 4611686018427},
        {(int64_t(1) << 62) + 112'095, 1'000'000'000, 4611686018427},
        {(int64_t(1) << 62) + 112'096, 1'000'000'000, 4611686018428},
        {INT64_MAX, 1'000'000'000, 9223372036855},
        {200LL * 86400 * 1'000'000'000, 1'000'000'000, 200LL * 86400 * 1000},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ms_from_ticks(c.ticks, c.frequency), c.ms) << c.ticks << " at " << c.frequency;
}

TEST(time_ms, ticks_follow_the_counter_frequency)
{
    EXPECT_EQ(counter_frequency, 1'000'000'000);
    EXPECT_EQ(ticks_from_seconds(3), 3'000'000'000);
    EXPECT_EQ(ticks_from_seconds(-2), -2'000'000'000);
    EXPECT_EQ(ms_from_ticks(ticks_from_seconds(7)), 7000);
    stopwatch w;
    EXPECT_GE(ticks_now(), w.start);
}

TEST(time_ms, hex_of_8_bytes_least_significant_byte_first)
{
    // 256 is 0x100, so its 01 lands in the second byte of the text.
    EXPECT_EQ(text_of(hex_of_8_bytes(1)), "0100000000000000");
    EXPECT_EQ(text_of(hex_of_8_bytes(256)), "0001000000000000");
    EXPECT_EQ(text_of(hex_of_8_bytes(0x0123456789abcdefull)), "efcdab8967452301");
}

// A stored counter time read back, and turned into whole seconds to and
// from now: half a second added, then truncated toward zero; texts that are not 8 bytes
// stand for 0.
TEST(time_ms, stored_counter_times_in_seconds)
{
    const int64_t f = counter_frequency;
    // 2^40 ticks are about 1099.5 seconds. Texts of a wrong length count as time 0 and therefore
    // give -1099 until and 1100 since.
    const int64_t now = int64_t(1) << 40;
    auto at = [](int64_t t) { return text_of(hex_of_8_bytes(uint64_t(t))); };
    struct case_ {
        std::string stored;
        int64_t until;
        int64_t since;
    };
    // Both directions add the half second after taking the difference, so they are not mirror
    // images: at 90 seconds ahead, until is 90.5 cut to 90, and since is -89.5 cut to -89.
    const case_ cases[] = {
        {at(now), 0, 0},
        {at(now + 90 * f), 90, -89}, // truncated toward zero
        {at(now + f / 2), 1, 0},
        {at(now + f / 2 - 1), 0, 0},
        {at(now - f / 2), 0, 1},
        {at(now - f / 2 - 1), 0, 1},
        {at(now - 3 * f - f / 2), -3, 4},
        {"", (-now + f / 2) / f, (now + f / 2) / f},
        {"00112233445566", (-now + f / 2) / f, (now + f / 2) / f},   // 7 bytes
        {"001122334455667788", (-now + f / 2) / f, (now + f / 2) / f}, // 9 bytes
    };
    for (const case_& c : cases) {
        SCOPED_TRACE(c.stored);
        EXPECT_EQ(counter_seconds_until(pbx::shared_string(c.stored.data(), int(c.stored.size())), now), c.until);
        EXPECT_EQ(counter_seconds_since(pbx::shared_string(c.stored.data(), int(c.stored.size())), now), c.since);
    }
    for (uint64_t v : {uint64_t(0), uint64_t(1), uint64_t(now), uint64_t(0x0123456789abcdefull), ~uint64_t(0)})
        EXPECT_EQ(value_of_8_bytes_hex(hex_of_8_bytes(v)), v) << v;
    // Upper-case digits are read as well, although the writer produces lower case.
    EXPECT_EQ(value_of_8_bytes_hex(pbx::shared_string("EFCDAB8967452301")), 0x0123456789abcdefull);
}

namespace {
int64_t fixed_ticks() { return 42; }
uint64_t fixed_ms() { return 1767225600123ull; }
} // namespace

TEST(time_ms, the_clock_sources_stand_behind_now_and_the_ticks)
{
    // These are process-wide function pointers. The checks up to the restore are EXPECTs, which
    // let the test go on after a failure, so the real clocks come back either way.
    tick_counter = fixed_ticks;
    wall_clock = fixed_ms;
    EXPECT_EQ(ticks_now(), 42);
    EXPECT_EQ(time_ms::now().value, 1767225600123ull);
    tick_counter = platform_tick_counter;
    wall_clock = platform_wall_clock;
    // The platform's clocks again: the wall clock is past 2020, the counter
    // runs.
    EXPECT_GT(time_ms::now().value, 1577836800000ull);
    EXPECT_NE(ticks_now(), 42);
}

} // namespace time_ms_test_cpp

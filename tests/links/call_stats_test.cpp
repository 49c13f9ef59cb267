/*
 * Follows call quality from report text to chart. cdr_quality turns a report into ten times its
 * score, or 127 when there is none; call_stats_update files a leg's minutes under that score in
 * slots of 360 seconds, keyed by their start time; call_stats_png draws the slots of the last day.
 * For the chart, the image writer and the clock are replaced, and a python script reads the
 * finished PNG back. The last test covers the stores that hold these statistics per trunk, account
 * and domain, and globally.
 */
#include "links/cdr/call_stats.h"

#include <gtest/gtest.h>

#include <numeric>
#include <string>

#include "core/clock_source.h"
#include "core/crc32.h"
#include "core/deflate.h"
#include "core/text_utils.h"
#include "links/neighbours.h"
#include "support/run_peer.h"
#include "support/seam_override.h"

namespace call_stats_test_cpp {

using namespace pbx;

namespace {

TEST(call_stats, quality_scores_of_reports)
{
    struct case_ {
        const char* name;
        const char* report;
        int expected;
    };
    // Only MOSCQ counts, so 4.1 beside 3.9 gives 39. With both sections usable the result is their
    // mean, rounded up at the half: 39 and 42 give 40.5, thus 41. A value outside the range drops
    // out and leaves the other section to count alone. At most one decimal digit is accepted: 3.85
    // yields 127 instead of being rounded.
    const case_ cases[] = {
        {"local only", "VQSessionReport: CallTerm\r\nLocalMetrics:\r\nQualityEst:MOSLQ=4.1 MOSCQ=3.9\r\n", 39},
        {"local and remote",
         "VQSessionReport: CallTerm\r\nLocalMetrics:\r\nQualityEst:MOSLQ=4.1 MOSCQ=3.9\r\n"
         "RemoteMetrics:\r\nQualityEst:MOSLQ=4.3 MOSCQ=4.2\r\n",
         41},
        {"remote only", "RemoteMetrics:\nQualityEst:MOSCQ=4.2\n", 42},
        {"both out of range", "LocalMetrics:\r\nQualityEst:MOSCQ=0.5\r\nRemoteMetrics:\r\nQualityEst:MOSCQ=5.1\r\n", 127},
        {"local out of range, remote counts", "LocalMetrics:\nQualityEst:MOSCQ=9.9\nRemoteMetrics:\nQualityEst:MOSCQ=2.5\n",
         25},
        {"no QualityEst", "VQSessionReport: CallTerm\r\nLocalMetrics:\r\nTimestamps:START=x STOP=y\r\n", 127},
        {"empty", "", 127},
        {"two decimal digits", "LocalMetrics:\r\nQualityEst:MOSCQ=3.85\r\n", 127},
        {"whole number", "LocalMetrics:\r\nQualityEst:MOSCQ=3\r\n", 30},
        {"before any section", "QualityEst:MOSCQ=3.9\r\n", 127},
        {"later line wins", "LocalMetrics:\nQualityEst:MOSCQ=3.0\nQualityEst:MOSCQ=4.0\n", 40},
        {"later token wins", "LocalMetrics:\nQualityEst:MOSCQ=3.0 MOSCQ=4.4\n", 44},
        {"keys without regard to case, blanks trimmed",
         "localmetrics:\r\n  qualityest \t:  moscq=3.1 \r\n", 31},
        {"a longer key is another key", "LocalMetrics:\nQualityEstimate:MOSCQ=3.9\n", 127},
        {"MOSCQ with blanks around the name", "LocalMetrics:\nQualityEst:MOSLQ=1.0  MOSCQ=2.2\n", 22},
        {"negative", "LocalMetrics:\nQualityEst:MOSCQ=-3.9\n", 127},
    };
    for (const case_& c : cases)
        EXPECT_EQ(cdr_quality(c.report), c.expected) << c.name;
}

// 2024-01-01 12:00:00 UTC, the start of a slot.
constexpr uint32_t noon = 1704110400;

// Adds up all slots and all scores, so a minute filed in a wrong place shows up even where no
// single counter is checked.
int total(const call_stats& stats)
{
    int sum = 0;
    for (const auto& [start, counters] : stats.slots)
        sum += std::accumulate(counters.begin(), counters.end(), 0);
    return sum;
}

TEST(call_stats, every_started_minute_counts_in_its_slot)
{
    call_stats stats;
    // 160 seconds start three minutes. The counter index is the score minus 10, so 40 lands in
    // counter 30.
    call_stats_update(stats, 40, noon + 30, noon + 190);
    ASSERT_EQ(stats.slots.size(), 1u);
    ASSERT_EQ(stats.slots.begin()->first, noon);
    EXPECT_EQ(stats.slots.begin()->second[30], 3);
    EXPECT_EQ(total(stats), 3);

    // Minutes that begin in the next slot count there.
    call_stats_update(stats, 10, noon + 300, noon + 421);
    EXPECT_EQ(stats.slots.at(noon)[0], 1);
    EXPECT_EQ(stats.slots.at(noon + 360)[0], 2);

    // A counter stops at 65535.
    stats.slots.at(noon)[30] = 65534;
    // Three more minutes on 65534 would make 65537, which no longer fits 16 bits.
    call_stats_update(stats, 40, noon, noon + 180);
    EXPECT_EQ(stats.slots.at(noon)[30], 65535);
}

TEST(call_stats, old_slots_go_when_a_leg_is_added)
{
    struct case_ {
        const char* name;
        int quality;
        uint32_t start;
        uint32_t end;
        int added;
    };
    // The cutoff is a day before the leg's end, which is exactly noon, so the noon slot sits on
    // the boundary.
    const uint32_t end = noon + 86400;
    const case_ cases[] = {
        {"a counted leg", 30, end - 60, end, 1},
        {"end not after start", 30, end, end, 0},
        {"end before start", 30, end + 60, end, 0},
        {"no score", 127, end - 600, end, 0},
        {"score below 1.0", 9, end - 600, end, 0},
    };
    // Trimming must happen even for legs that are not counted themselves, hence the same slot
    // checks for each case.
    for (const case_& c : cases) {
        call_stats stats;
        call_stats_update(stats, 20, noon - 360, noon - 300); // older than a day before end
        call_stats_update(stats, 20, noon, noon + 60);        // exactly a day before end: kept
        call_stats_update(stats, c.quality, c.start, c.end);
        EXPECT_EQ(stats.slots.count(noon - 360), 0u) << c.name;
        EXPECT_EQ(stats.slots.count(noon), 1u) << c.name;
        // The 1 is the minute kept at noon; the minute in the slot before it has been trimmed.
        EXPECT_EQ(total(stats), 1 + c.added) << c.name;
    }
}

// A leg without a start (0) ending now counts the day's 1440 minutes in
// the day's slots, and nothing before them.
TEST(call_stats, a_leg_without_start_walks_one_day_only)
{
    call_stats stats;
    call_stats_update(stats, 35, 0, noon + 30);
    EXPECT_EQ(total(stats), 1440);
    ASSERT_FALSE(stats.slots.empty());
    // The day begins 30 seconds into a slot, so the first slot may start up to 360 seconds earlier
    // than the day does.
    EXPECT_GE(stats.slots.begin()->first, noon + 30 - 86400 - 360);
    // 86400 / 360 is 240 slots, plus one because the day starts and ends inside a slot.
    EXPECT_LE(stats.slots.size(), 241u);
}

// A PNG made of the planes the chart hands over: an IHDR of colour type 4,
// one IDAT (each row with filter byte 0, grey and alpha interleaved), IEND.
// It stands for the scripting engine's image writer.
std::string be32(uint32_t v)
{
    // Most significant byte first, the order PNG uses for lengths, dimensions and checksums.
    return {char(v >> 24), char(v >> 16), char(v >> 8), char(v)};
}

void put_chunk(std::string& out, const char* kind, const std::string& body)
{
    out += be32(uint32_t(body.size()));
    // The checksum covers the chunk type and the body, whereas the length above counts the body
    // alone.
    const std::string typed = kind + body;
    out += typed;
    out += be32(crc32(0, reinterpret_cast<const uint8_t*>(typed.data()), typed.size()));
}

// Both planes hold one byte per pixel, row after row, so pixel (x, y) is at y * width + x.
shared_string test_png(int width, int height, const shared_string& grey, const shared_string& alpha)
{
    std::string raw;
    for (int y = 0; y < height; ++y) {
        raw += '\0';
        for (int x = 0; x < width; ++x) {
            raw += grey.at(y * width + x);
            raw += alpha.at(y * width + x);
        }
    }
    std::string out("\x89PNG\r\n\x1a\n", 8);
    // The explicit length 5 keeps the zero bytes, at which a plain C string would end.
    put_chunk(out, "IHDR", be32(uint32_t(width)) + be32(uint32_t(height)) + std::string("\x08\x04\x00\x00\x00", 5));
    put_chunk(out, "IDAT", std::string(view_of(deflate_compress_final(shared_string(raw.data(), int(raw.size()))))));
    put_chunk(out, "IEND", "");
    return shared_string(out.data(), int(out.size()));
}

// Milliseconds. It lives outside the test so that the clock lambda can read it without a capture.
uint64_t clock_now = 0;

std::string read_png(const shared_string& png)
{
    const peer::result r = peer::run("python3 " PBX_SOURCE_DIR "/tests/links/cdr_peer.py png", std::string(view_of(png)));
    EXPECT_TRUE(r.ok) << r.out;
    return r.out;
}

TEST(call_stats, real_peer_python_reads_the_chart)
{
    test_support::seam_override png(links_neighbours.write_gray_png, test_png);
    test_support::seam_override clock(wall_clock, [] { return clock_now; });
    const uint32_t now = noon;
    clock_now = uint64_t(now) * 1000 + 999;

    // No slots: fully transparent.
    EXPECT_EQ(read_png(call_stats_png(call_stats())), "240x41 8 4\n");

    // The column is 240 minus the slot's age in units of 360 seconds, so 3600 seconds give 230.
    // The row is 40 minus the counter index.
    call_stats stats;
    stats.slots[now - 360][30] = 6;          // column 239, quality 40: row 10
    stats.slots[now - 3600][0] = 3;          // column 230, quality 10: bottom row
    stats.slots[now - 3600][40] = 2;         // quality 50: top row
    stats.slots[now - 86400][10] = 1;        // column 0, quality 20: row 30
    stats.slots[now - 86400 - 360][20] = 60; // left of the chart, but the largest counter
    stats.slots[now + 360][20] = 9;          // right of the chart
    // After the size line, each line gives column, row, grey and alpha. Alpha is the counter's
    // share of the largest one, cut to a whole number: 6 of 60 gives 255 * 6 / 60 = 25.5, thus 25.
    // The slot left of the chart sets this scale although it is not drawn.
    EXPECT_EQ(read_png(call_stats_png(stats)), "240x41 8 4\n"
                                               "230 0 0 8\n"
                                               "239 10 0 25\n"
                                               "0 30 0 4\n"
                                               "230 40 0 12\n");

    // Slots whose counters are all 0: white and transparent.
    call_stats empty_slot;
    // The largest counter is 0 here, so there is no share to compute, yet the column must still
    // come out in all 41 rows.
    empty_slot.slots[now - 360] = {};
    std::string expected = "240x41 8 4\n";
    for (int row = 0; row < 41; ++row)
        expected += "239 " + std::to_string(row) + " 255 0\n";
    EXPECT_EQ(read_png(call_stats_png(empty_slot)), expected);
}

TEST(call_stats, stores_make_their_records_on_first_use)
{
    test_support::seam_override png(links_neighbours.write_gray_png,
                                    [](int w, int h, const shared_string&, const shared_string&) {
                                        // Returns the pixel count as the image, so 240 * 41 = 9840
                                        // shows that the chart size reached the writer.
                                        return shared_string(std::to_string(w * h).c_str());
                                    });
    // The same id is used for all three kinds, which shows that a trunk's minutes do not leak into
    // the account or domain with that number.
    call_stats_update(trunk_call_stats(7001), 40, noon, noon + 60);
    EXPECT_EQ(total(trunk_call_stats(7001)), 1);
    EXPECT_EQ(total(account_call_stats(7001)), 0);
    EXPECT_EQ(total(domain_call_stats(7001)), 0);
    EXPECT_EQ(&global_call_stats(), &global_call_stats());
    // Id 7002 has not been used before, so drawing the chart has to cope with a record that does
    // not exist yet.
    EXPECT_EQ(std::string(view_of(call_stats_png_trunk(7002))), "9840");
    EXPECT_EQ(std::string(view_of(call_stats_png_user(7002))), "9840");
    EXPECT_EQ(std::string(view_of(call_stats_png_domain(7002))), "9840");
}

} // namespace

} // namespace call_stats_test_cpp

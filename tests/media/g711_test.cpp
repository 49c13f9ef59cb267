#include "media/g711.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "media_support.h"

namespace g711_test_cpp {

using namespace pbx;
using namespace media_test;

namespace {

// Our codes and values, decoded and encoded one by one.
uint8_t ours_ulaw(int s) { return linear_to_ulaw(int16_t(s)); }
uint8_t ours_alaw(int s) { return ulaw_to_alaw(linear_to_ulaw(int16_t(s))); }
int ours_ulaw_value(int code) { return ulaw_to_linear(uint8_t(code)); }
int ours_alaw_value(int code) { return ulaw_to_linear(alaw_to_ulaw(uint8_t(code))); }

// The 14-bit value of the coding rule: the sample divided by 4, truncated
// toward zero.
int quarter(int s) { return s / 4; }

TEST(g711, codes_and_values)
{
    struct case_ {
        int sample;
        int ulaw;
        int alaw;
    };
    const case_ cases[] = {
        {0, 0xFF, 0xD5},       {-1, 0xFF, 0xD5},      {-3, 0xFF, 0xD5},   {-4, 0x7E, 0x55},
        {3, 0xFF, 0xD5},       {4, 0xFE, 0xD5},       {32767, 0x80, 0xAA}, {-32768, 0x00, 0x2A},
        {32124, 0x80, 0xAA},   {-32124, 0x00, 0x2A},  {1000, 0xCE, 0xFA},  {-1000, 0x4E, 0x7A},
    };
    for (const case_& c : cases) {
        EXPECT_EQ(ours_ulaw(c.sample), c.ulaw) << c.sample;
        EXPECT_EQ(ours_alaw(c.sample), c.alaw) << c.sample;
    }
    EXPECT_EQ(ours_ulaw_value(0x80), 32124);
    EXPECT_EQ(ours_ulaw_value(0x00), -32124);
    EXPECT_EQ(ours_ulaw_value(0xFF), 0);
    EXPECT_EQ(ours_ulaw_value(0x7F), 0);
    EXPECT_EQ(ulaw_to_alaw(0x2F), 0x1A);
    // Every µ-law byte survives compression of its own value.
    for (int code = 0; code < 256; ++code) {
        if (code == 0x7F)
            continue;  // negative zero codes as zero
        EXPECT_EQ(ours_ulaw(ours_ulaw_value(code)), code) << code;
    }
}

TEST(g711, buffer_helpers)
{
    const samples in = {0, 32767, -32768, 1000, -1000};
    const bytes coded = bytes_of(ulaw_encode(as_string(in)));
    EXPECT_EQ(coded, (bytes{0xFF, 0x80, 0x00, 0xCE, 0x4E}));
    EXPECT_EQ(samples_of(ulaw_decode(as_string(coded))), (samples{0, 32124, -32124, 988, -988}));
    EXPECT_TRUE(ulaw_encode(shared_string("x", 1)).empty());
    EXPECT_TRUE(ulaw_decode(shared_string()).empty());

    uint8_t a[5];
    int16_t back[5];
    alaw_compress(in.data(), 5, a);
    alaw_expand(a, 5, back);
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(back[i], ours_alaw_value(ours_alaw(in[size_t(i)])));
}

// The conversion tables agree with an independent implementation of the
// standard's tables (libspandsp, called from python3).
TEST(g711, spandsp_conversion_tables_equal_ours)
{
    const bytes peer = spandsp_conversion_tables();
    ASSERT_EQ(peer.size(), 512u) << "python3 could not load libspandsp.so.2";
    for (int i = 0; i < 256; ++i) {
        EXPECT_EQ(ulaw_to_alaw(uint8_t(i)), peer[size_t(i)]) << "µ-law " << i;
        EXPECT_EQ(alaw_to_ulaw(uint8_t(i)), peer[size_t(256 + i)]) << "A-law " << i;
    }
}

// sox codes every 16-bit sample and decodes every byte. Our results equal
// sox's except where our two rules say otherwise:
// - µ-law codes the sample divided by 4 truncated toward zero, where sox
//   rounds to the nearest: we code as sox codes the sample moved toward
//   zero to a multiple of 4;
// - A-law goes through µ-law and the standard's conversion tables (taken
//   from libspandsp here, not from our own code).
// Where sox's own results for those inputs differ, we must give them, and
// nowhere else may we differ from sox.
TEST(g711, sox_codes_and_decodes_like_us_within_our_two_rules)
{
    const bytes tables = spandsp_conversion_tables();
    ASSERT_EQ(tables.size(), 512u) << "python3 could not load libspandsp.so.2";
    samples all(65536);
    samples toward_zero(65536);
    for (int i = 0; i < 65536; ++i) {
        all[size_t(i)] = int16_t(i - 32768);
        toward_zero[size_t(i)] = int16_t(4 * quarter(i - 32768));
    }
    const std::string pcm = "-t raw -e signed -b 16 -c 1 -r 8000 -L";
    const peer::result u = sox(pcm, "-t raw -e u-law -b 8 -c 1 -r 8000", raw(all));
    const peer::result u0 = sox(pcm, "-t raw -e u-law -b 8 -c 1 -r 8000", raw(toward_zero));
    const peer::result a = sox(pcm, "-t raw -e a-law -b 8 -c 1 -r 8000", raw(all));
    ASSERT_TRUE(u.ok && u0.ok && a.ok) << "sox failed";
    ASSERT_EQ(u.out.size(), 65536u);
    ASSERT_EQ(u0.out.size(), 65536u);
    ASSERT_EQ(a.out.size(), 65536u);

    int ulaw_exceptions = 0;
    int alaw_exceptions = 0;
    for (int i = 0; i < 65536; ++i) {
        const int s = i - 32768;
        const uint8_t sox_u = uint8_t(u.out[size_t(i)]);
        const uint8_t rule_u = uint8_t(u0.out[size_t(i)]);
        if (rule_u != sox_u) {
            ++ulaw_exceptions;
            EXPECT_NE(s % 4, 0) << s;
            EXPECT_EQ(ours_ulaw(s), rule_u) << s;
        } else {
            EXPECT_EQ(ours_ulaw(s), sox_u) << s;
        }
        const uint8_t sox_a = uint8_t(a.out[size_t(i)]);
        const uint8_t rule_a = tables[rule_u];
        if (rule_a != sox_a) {
            ++alaw_exceptions;
            EXPECT_EQ(ours_alaw(s), rule_a) << s;
        } else {
            EXPECT_EQ(ours_alaw(s), sox_a) << s;
        }
    }
    EXPECT_GT(ulaw_exceptions, 0);
    EXPECT_GT(alaw_exceptions, 0);

    bytes codes(256);
    for (int i = 0; i < 256; ++i)
        codes[size_t(i)] = uint8_t(i);
    const std::string to_pcm = "-t raw -e signed -b 16 -c 1 -r 8000 -L";
    const peer::result ud = sox("-t raw -e u-law -b 8 -c 1 -r 8000", to_pcm, raw(codes));
    const peer::result ad = sox("-t raw -e a-law -b 8 -c 1 -r 8000", to_pcm, raw(codes));
    ASSERT_TRUE(ud.ok && ad.ok) << "sox failed";
    const samples sox_ulaw_values = samples_of(ud.out);
    const samples sox_alaw_values = samples_of(ad.out);
    ASSERT_EQ(sox_ulaw_values.size(), 256u);
    ASSERT_EQ(sox_alaw_values.size(), 256u);
    int decode_exceptions = 0;
    for (int code = 0; code < 256; ++code) {
        EXPECT_EQ(ours_ulaw_value(code), sox_ulaw_values[size_t(code)]) << code;
        const int rule = sox_ulaw_values[tables[size_t(256 + code)]];
        if (rule != sox_alaw_values[size_t(code)]) {
            ++decode_exceptions;
            EXPECT_EQ(ours_alaw_value(code), rule) << code;
        } else {
            EXPECT_EQ(ours_alaw_value(code), sox_alaw_values[size_t(code)]) << code;
        }
    }
    EXPECT_GT(decode_exceptions, 0);
}

// The sweep of the ITU-T software tools, coded to both laws and decoded
// again (codes in the low byte of each word), under the same two rules.
// The tools code a negative sample from its one's complement, so the
// sample that they code as we code s is 4q for q = s / 4 >= 0 and 4q - 1
// for q < 0.
TEST(g711, itu_sweep_within_our_two_rules)
{
    SKIP_WITHOUT_ITU_DATA("g711/sweep.src");
    const bytes tables = spandsp_conversion_tables();
    ASSERT_EQ(tables.size(), 512u) << "python3 could not load libspandsp.so.2";
    const samples src = itu_words("g711/sweep.src");
    const samples u = itu_words("g711/sweep-r.u");
    const samples a = itu_words("g711/sweep-r.a");
    const samples reu = itu_words("g711/sweep-r.reu");
    const samples uu = itu_words("g711/sweep-r.u-u");
    const samples rea = itu_words("g711/sweep-r.rea");
    ASSERT_EQ(src.size(), 65536u);
    for (const samples* f : {&u, &a, &reu, &uu, &rea})
        ASSERT_EQ(f->size(), src.size());

    // Index of a sample value in the sweep.
    std::map<int, size_t> at;
    for (size_t i = 0; i < src.size(); ++i)
        at[src[i]] = i;
    ASSERT_EQ(at.size(), 65536u);
    std::map<int, int> ulaw_value;  // the tools' µ-law decoding
    for (size_t i = 0; i < src.size(); ++i) {
        EXPECT_EQ(u[i] & ~0xFF, 0) << i;
        ulaw_value[u[i] & 0xFF] = reu[i];
        EXPECT_EQ(reu[i], uu[i]) << i;
    }
    ASSERT_EQ(ulaw_value.size(), 256u);

    int exceptions = 0;
    for (size_t i = 0; i < src.size(); ++i) {
        const int s = src[i];
        const int q = quarter(s);
        const int same = q >= 0 ? 4 * q : (4 * q - 1 < -32768 ? -32768 : 4 * q - 1);
        const uint8_t rule_u = uint8_t(u[at[same]] & 0xFF);
        exceptions += rule_u != (u[i] & 0xFF);
        EXPECT_EQ(ours_ulaw(s), rule_u) << s;
        const uint8_t tools_a = uint8_t(a[i] & 0xFF);
        if (tables[rule_u] != tools_a)
            EXPECT_EQ(ours_alaw(s), tables[rule_u]) << s;
        else
            EXPECT_EQ(ours_alaw(s), tools_a) << s;

        EXPECT_EQ(ours_ulaw_value(u[i] & 0xFF), reu[i]) << i;
        const int rule_value = ulaw_value[tables[size_t(256 + tools_a)]];
        if (rule_value != rea[i])
            EXPECT_EQ(ours_alaw_value(tools_a), rule_value) << i;
        else
            EXPECT_EQ(ours_alaw_value(tools_a), rea[i]) << i;
    }
    EXPECT_GT(exceptions, 0);
}

} // namespace

} // namespace g711_test_cpp

#include "media/g726.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "media/codec_registry.h"
#include "media/g711.h"
#include "media/transcoder.h"
#include "media_support.h"

namespace g726_test_cpp {

using namespace pbx;
using namespace media_test;

namespace {

class g726 : public ::testing::Test {
protected:
    void SetUp() override
    {
        reset_codec_registry();
        init_codec_ids();
    }
};

// Loud speech-like audio with square-wave bursts that drive the
// reconstruction past the 14-bit range; scaled down and without bursts it
// stays well inside.
samples loud_signal(int n, double scale = 1, bool bursts = true)
{
    samples s(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) {
        double v = scale * (12000 * std::sin(2 * M_PI * 300 * i / 8000.0) + 6000 * std::sin(2 * M_PI * 2100 * i / 8000.0));
        if (bursts && (i / 800) % 2 == 1)
            v = ((i / 13) % 2 ? 32767 : -32768);
        s[size_t(i)] = int16_t(std::clamp(v, -32768.0, 32767.0));
    }
    return s;
}

TEST_F(g726, fresh_states_code_silence)
{
    transcoder t;
    const bytes coded = bytes_of(t.encode(codec_g726_32, as_string(samples(160, 0))));
    EXPECT_EQ(coded, bytes(80, 0xFF));
    transcoder u;
    EXPECT_EQ(samples_of(u.decode(codec_g726_32, as_string(coded), true)), samples(160, 0));
}

// The reconstruction is limited to 14 bits before scaling: the extremes are
// 32764 and -32768.
TEST_F(g726, decoded_values_stop_at_the_14_bit_limits)
{
    struct case_ {
        int code;
        int32_t extreme;
    };
    for (const case_ c : {case_{7, 32764}, case_{8, -32768}}) {
        g726_state d;
        int32_t lowest = 0;
        int32_t highest = 0;
        for (int i = 0; i < 400; ++i) {
            const int32_t v = d.code(c.code, false);
            lowest = std::min(lowest, v);
            highest = std::max(highest, v);
        }
        EXPECT_EQ(c.extreme > 0 ? highest : lowest, c.extreme) << c.code;
    }
}

// Two codes per octet, the earlier sample's in the high nibble.
TEST_F(g726, the_earlier_sample_sits_in_the_high_nibble)
{
    const samples in = loud_signal(160);
    transcoder t;
    const bytes coded = bytes_of(t.encode(codec_g726_32, as_string(in)));
    ASSERT_EQ(coded.size(), 80u);
    g726_state e;
    g726_state d;
    samples expected;
    for (size_t i = 0; i < 80; ++i) {
        const int first = e.code(in[2 * i], true);
        const int second = e.code(in[2 * i + 1], true);
        EXPECT_EQ(coded[i], (first << 4) | second) << i;
        expected.push_back(int16_t(d.code(first, false)));
        expected.push_back(int16_t(d.code(second, false)));
    }
    transcoder u;
    EXPECT_EQ(samples_of(u.decode(codec_g726_32, as_string(coded), true)), expected);
}

// The G.711 expansion that the standard's log-PCM input does: A-law to 13
// bits, µ-law to 14, both at the 16-bit scale our coder takes.
int alaw_sample(int code)
{
    const int a = code ^ 0x55;
    int t = (a & 0x0F) << 4;
    const int segment = (a & 0x70) >> 4;
    t += segment == 0 ? 8 : 0x108;
    if (segment > 1)
        t <<= segment - 1;
    return (a & 0x80) ? t : -t;
}
int ulaw_sample(int code) { return ulaw_to_linear(uint8_t(code)); }

// The sequences of the ITU-T software tools at every rate: the A-law and
// µ-law inputs, expanded to uniform PCM, code to exactly the sequences'
// codes.
TEST_F(g726, itu_sequences_code_exactly_at_every_rate)
{
    SKIP_WITHOUT_ITU_DATA("g726/nrm.a");
    for (const char* sequence : {"n", "v"})
        for (const char law : {'a', 'm'})
            for (int bits = 2; bits <= 5; ++bits) {
                const std::string input = std::string("g726/") + (sequence[0] == 'n' ? "nrm." : "ovr.") + law;
                const std::string output =
                    std::string("g726/r") + sequence + std::to_string(8 * bits) + "f" + law + ".i";
                const samples in = itu_words(input);
                const samples codes = itu_words(output);
                ASSERT_FALSE(in.empty()) << input;
                ASSERT_EQ(in.size(), codes.size()) << output;
                g726_state s;
                s.code_size = bits;
                int wrong = 0;
                for (size_t i = 0; i < in.size(); ++i) {
                    const int v = law == 'a' ? alaw_sample(in[i] & 0xFF) : ulaw_sample(in[i] & 0xFF);
                    wrong += s.code(v, true) != codes[i];
                }
                EXPECT_EQ(wrong, 0) << output;
            }
}

std::string big_endian32(uint32_t v)
{
    return std::string{char(v >> 24), char(v >> 16), char(v >> 8), char(v)};
}

// sox reads Sun audio files of 4-bit G.721 ADPCM (the 32 kbit/s algorithm)
// and takes the earlier sample from the low nibble; our packing puts it in
// the high nibble on purpose (the AAL2 order), so the test swaps the
// nibbles. sox's decoder does not limit the reconstruction to 14 bits:
// where we limited, sox may give anything. At ordinary levels sox gives
// our samples exactly. With loud audio it lands, at rare samples, one or
// two steps of the 14-bit scale away (also where nothing was limited);
// our coder reproduces the ITU-T sequences exactly at every rate, so those
// steps are sox's.
TEST_F(g726, sox_decodes_our_stream_within_the_14_bit_limit)
{
    struct case_ {
        const char* name;
        samples in;
        bool limits;    // our decoder hits the 14-bit limit
        int max_steps;  // samples where sox is a step or two away
    };
    const case_ cases[] = {
        {"ordinary level", loud_signal(16000, 0.5, false), false, 0},
        {"loud with bursts", loud_signal(16000), true, 16},
    };
    for (const case_& c : cases) {
        transcoder coder;
        const bytes coded = bytes_of(coder.encode(codec_g726_32, as_string(c.in)));
        ASSERT_EQ(coded.size(), 8000u);
        transcoder t;
        const samples ours = samples_of(t.decode(codec_g726_32, as_string(coded), true));

        std::string file = big_endian32(0x2E736E64) + big_endian32(24) + big_endian32(uint32_t(coded.size())) +
                           big_endian32(23) + big_endian32(8000) + big_endian32(1);
        for (uint8_t b : coded)
            file += char(uint8_t((b << 4) | (b >> 4)));
        const peer::result r = sox("-t au", "-t raw -e signed -b 16 -L", file);
        ASSERT_TRUE(r.ok) << "sox failed";
        const samples theirs = samples_of(r.out);
        ASSERT_EQ(theirs.size(), ours.size());
        int limited = 0;
        int steps = 0;
        for (size_t i = 0; i < ours.size(); ++i) {
            if (ours[i] == 32764 || ours[i] == -32768) {
                limited += theirs[i] != ours[i];
                continue;
            }
            if (theirs[i] == ours[i])
                continue;
            ++steps;
            const int difference = std::abs(theirs[i] - ours[i]);
            EXPECT_TRUE(difference == 4 || difference == 8)
                << c.name << " " << i << ": " << ours[i] << " vs " << theirs[i];
        }
        EXPECT_EQ(limited > 0, c.limits) << c.name;
        EXPECT_LE(steps, c.max_steps) << c.name << ": " << steps << " samples a step away";
    }
}

} // namespace

} // namespace g726_test_cpp

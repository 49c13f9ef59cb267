#include "media/g722_codec.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "media/codec_registry.h"
#include "media/transcoder.h"
#include "media_support.h"

namespace g722_codec_test_cpp {

using namespace pbx;
using namespace media_test;

namespace {

class g722_codec_test : public ::testing::Test {
protected:
    void SetUp() override
    {
        reset_codec_registry();
        init_codec_ids();
    }
};

// Appendix II digital sequences: the same input feeds both sub-band coders
// (the filters bypassed), as 15-bit values above a reset flag in bit 0; the
// codes sit in the high byte of each word, and the decoder's low- and
// high-band outputs (at 64 kbit/s) are 15-bit values above the flag.
TEST_F(g722_codec_test, itu_sub_band_sequences)
{
    SKIP_WITHOUT_ITU_DATA("g722/bt1c1.xmt");
    struct coder_case {
        const char* input;
        const char* codes;
    };
    for (const coder_case c : {coder_case{"bt1c1.xmt", "bt2r1.cod"}, coder_case{"bt1c2.xmt", "bt2r2.cod"}}) {
        const samples in = itu_words(std::string("g722/") + c.input);
        const samples codes = itu_words(std::string("g722/") + c.codes);
        ASSERT_EQ(in.size(), codes.size()) << c.input;
        g722_codec g;
        int checked = 0;
        int wrong = 0;
        for (size_t i = 0; i < in.size(); ++i) {
            if (in[i] & 1) {
                g.init();
                continue;
            }
            ++checked;
            wrong += g.encode_bands(in[i] >> 1, in[i] >> 1) != ((codes[i] >> 8) & 0xFF);
        }
        EXPECT_GT(checked, 700) << c.input;
        EXPECT_EQ(wrong, 0) << c.input;
    }

    struct decoder_case {
        const char* codes;
        const char* low;
        const char* high;
    };
    for (const decoder_case c : {decoder_case{"bt2r1.cod", "bt3l1.rc1", "bt3h1.rc0"},
                                 decoder_case{"bt2r2.cod", "bt3l2.rc1", "bt3h2.rc0"},
                                 decoder_case{"bt1d3.cod", "bt3l3.rc1", "bt3h3.rc0"}}) {
        const samples codes = itu_words(std::string("g722/") + c.codes);
        const samples low = itu_words(std::string("g722/") + c.low);
        const samples high = itu_words(std::string("g722/") + c.high);
        ASSERT_EQ(codes.size(), low.size()) << c.low;
        ASSERT_EQ(codes.size(), high.size()) << c.high;
        g722_codec g;
        int wrong = 0;
        for (size_t i = 0; i < codes.size(); ++i) {
            if (codes[i] & 1) {
                g.init();
                continue;
            }
            const int code = (codes[i] >> 8) & 0xFF;
            int32_t rl = 0;
            int32_t rh = 0;
            g.decode_bands(code & 0x3F, code >> 6, rl, rh);
            wrong += (rl << 1) != low[i] || (rh << 1) != high[i];
        }
        EXPECT_EQ(wrong, 0) << c.codes;
    }
}

// The speech sample through both filters: 16 kHz input to the reference
// coder's codes (one per word), and those codes back to the average of each
// pair of the reference decoder's output at 64 kbit/s.
TEST_F(g722_codec_test, itu_speech_through_the_filters)
{
    SKIP_WITHOUT_ITU_DATA("g722/inpsp.bin");
    const samples in = itu_words("g722/inpsp.bin");
    const samples codes = itu_words("g722/codspw.cod");
    const samples out = itu_words("g722/outsp1.bin");
    ASSERT_EQ(in.size(), 2 * codes.size());
    ASSERT_EQ(out.size(), 2 * codes.size());
    g722_codec coder;
    g722_codec decoder;
    int wrong_codes = 0;
    int wrong_samples = 0;
    for (size_t i = 0; i < codes.size(); ++i) {
        wrong_codes += coder.encode(in[2 * i], in[2 * i + 1]) != codes[i];
        const int code = codes[i] & 0xFF;
        wrong_samples += decoder.decode(code & 0x3F, code >> 6) != (out[2 * i] + out[2 * i + 1]) / 2;
    }
    EXPECT_EQ(wrong_codes, 0);
    EXPECT_EQ(wrong_samples, 0);
}

TEST_F(g722_codec_test, one_octet_per_sample_and_the_same_octets_from_fresh_coders)
{
    const samples in = tone(700, 6000, 80);
    transcoder a;
    transcoder b;
    const shared_string octets = a.encode(codec_g722, as_string(in));
    EXPECT_EQ(octets.length(), 80);
    EXPECT_EQ(bytes_of(b.encode(codec_g722, as_string(in))), bytes_of(octets));
    EXPECT_EQ(a.decode(codec_g722, octets, true).length(), 160);
}

// A 1 kHz tone of amplitude 8000 comes back as 1 kHz at its amplitude
// (within 2 dB), measured once the filters' delay has passed.
TEST_F(g722_codec_test, a_tone_comes_back_at_its_frequency_and_level)
{
    const samples in = tone(1000, 8000, 4000);
    transcoder t;
    samples out;
    for (size_t at = 0; at < in.size(); at += 160) {
        const samples frame(in.begin() + long(at), in.begin() + long(at + 160));
        const samples back = samples_of(t.decode(codec_g722, t.encode(codec_g722, as_string(frame)), true));
        out.insert(out.end(), back.begin(), back.end());
    }
    ASSERT_EQ(out.size(), in.size());
    const double level = amplitude_at(out, 1000, 800, 4000);
    EXPECT_NEAR(20 * std::log10(level / 8000), 0, 2) << level;
    // Nothing else of note: the energy is at 1 kHz.
    double energy = 0;
    for (size_t i = 800; i < 4000; ++i)
        energy += double(out[i]) * out[i];
    const double rms = std::sqrt(energy / 3200);
    EXPECT_NEAR(rms, level / std::sqrt(2.0), 0.1 * level);
    EXPECT_LT(amplitude_at(out, 500, 800, 4000), 0.05 * level);
    EXPECT_LT(amplitude_at(out, 2000, 800, 4000), 0.05 * level);
}

// reset() starts a new call but keeps the G.722 and G.726 states: the next
// call codes as a transcoder that had no reset, not as a fresh one.
TEST_F(g722_codec_test, reset_keeps_the_g722_and_g726_states)
{
    const samples before = tone(440, 7000, 400);
    const samples after = tone(1200, 5000, 160);
    for (int32_t codec : {codec_g722, codec_g726_32}) {
        transcoder reset;
        transcoder kept;
        transcoder fresh;
        reset.encode(codec, as_string(before));
        kept.encode(codec, as_string(before));
        reset.reset();
        const bytes r = bytes_of(reset.encode(codec, as_string(after)));
        EXPECT_EQ(r, bytes_of(kept.encode(codec, as_string(after)))) << codec;
        EXPECT_NE(r, bytes_of(fresh.encode(codec, as_string(after)))) << codec;

        const shared_string coded = fresh.encode(codec, as_string(before));
        transcoder d_reset;
        transcoder d_kept;
        d_reset.decode(codec, coded, true);
        d_kept.decode(codec, coded, true);
        d_reset.reset();
        EXPECT_EQ(bytes_of(d_reset.decode(codec, as_string(r), true)), bytes_of(d_kept.decode(codec, as_string(r), true)))
            << codec;
    }
}

// libspandsp's G.722 (called from python3), a coder of 16-bit audio as
// phones run it: its octets of a 16 kHz tone decode here to the tone's
// level, and it decodes our octets to the level we coded.
TEST_F(g722_codec_test, spandsp_and_we_hear_each_other_at_the_same_level)
{
    const samples wide = tone(1000, 8000, 16000, 16000);
    const std::string script =
        "import ctypes,sys\n"
        "L=ctypes.CDLL('libspandsp.so.2')\n"
        "L.g722_encode_init.restype=ctypes.c_void_p\n"
        "L.g722_decode_init.restype=ctypes.c_void_p\n"
        "data=sys.stdin.buffer.read()\n"
        "mode=data[0]; data=data[1:]\n"
        "if mode==0:\n"
        "  s=L.g722_encode_init(None,64000,0)\n"
        "  n=len(data)//2\n"
        "  out=ctypes.create_string_buffer(n)\n"
        "  r=L.g722_encode(ctypes.c_void_p(s),out,data,n)\n"
        "  sys.stdout.buffer.write(out.raw[:r])\n"
        "else:\n"
        "  s=L.g722_decode_init(None,64000,0)\n"
        "  out=ctypes.create_string_buffer(4*len(data))\n"
        "  r=L.g722_decode(ctypes.c_void_p(s),out,data,len(data))\n"
        "  sys.stdout.buffer.write(out.raw[:2*r])\n";
    const std::string path = ::testing::TempDir() + "g722_peer.py";
    {
        std::ofstream f(path);
        f << script;
    }
    const peer::result coded = peer::run("python3 " + path, std::string(1, '\0') + raw(wide));
    ASSERT_TRUE(coded.ok && coded.out.size() == 8000) << "python3 could not use libspandsp.so.2";
    transcoder t;
    const samples heard = samples_of(t.decode(codec_g722, as_string(coded.out), true));
    ASSERT_EQ(heard.size(), 8000u);
    EXPECT_NEAR(20 * std::log10(amplitude_at(heard, 1000, 400, 8000) / 8000), 0, 1);

    const samples narrow = tone(1000, 8000, 8000);
    transcoder u;
    const bytes ours = bytes_of(u.encode(codec_g722, as_string(narrow)));
    const peer::result decoded = peer::run("python3 " + path, std::string(1, '\1') + raw(ours));
    ASSERT_TRUE(decoded.ok && decoded.out.size() == 32000) << "python3 could not use libspandsp.so.2";
    const samples theirs = samples_of(decoded.out);
    EXPECT_NEAR(20 * std::log10(amplitude_at(theirs, 1000, 800, 16000, 16000) / 8000), 0, 1);
    std::remove(path.c_str());
}

} // namespace

} // namespace g722_codec_test_cpp

#include "media/g729/g729.h"

#include <gtest/gtest.h>

// The library's header declares C functions without saying so.
extern "C" {
#include <bcg729/decoder.h>
#include <bcg729/encoder.h>
}

#include <cstdlib>
#include <string>
#include <vector>

#include "media/codec_registry.h"
#include "media/transcoder.h"
#include "media_support.h"

namespace g729_test_cpp {

using namespace pbx;
using namespace media_test;

namespace {

// Octet and mask of the parity bit P0: bit 26 of the frame.
constexpr int p0_octet = 3;
constexpr uint8_t p0_mask = 0x20;

// ---- the library driven directly, with fresh contexts ----

bytes library_encode(const samples& in)
{
    bcg729EncoderChannelContextStruct* e = initBcg729EncoderChannel(0);
    bytes out;
    for (size_t f = 0; f + 80 <= in.size(); f += 80) {
        uint8_t bits[10];
        uint8_t length = 0;
        bcg729Encoder(e, in.data() + f, bits, &length);
        EXPECT_EQ(length, 10);
        out.insert(out.end(), bits, bits + 10);
    }
    closeBcg729EncoderChannel(e);
    return out;
}

samples library_decode(const bytes& in)
{
    bcg729DecoderChannelContextStruct* d = initBcg729DecoderChannel();
    samples out;
    for (size_t f = 0; f + 10 <= in.size(); f += 10) {
        int16_t frame[80];
        bcg729Decoder(d, in.data() + f, 10, 0, 0, 0, frame);
        out.insert(out.end(), frame, frame + 80);
    }
    closeBcg729DecoderChannel(d);
    return out;
}

// ---- test signals ----

// 16-bit little-endian samples at 8000 Hz from a sox command line whose
// output goes to standard output.
samples from_sox(const std::string& effects)
{
    const peer::result r = peer::run("sox -D -V1 -n -t raw -r 8000 -e signed -b 16 -L -c 1 - " + effects, "");
    EXPECT_TRUE(r.ok) << "sox failed: " << effects;
    return samples_of(r.out);
}

// A spoken sentence at 8000 Hz.
samples speech()
{
    static samples spoken;  // spoken once per test program
    if (spoken.empty()) {
        const peer::result r =
            peer::run("(espeak-ng --stdout -s 160 'Please leave a message after the tone, "
                      "and we will call you back as soon as we can.' | "
                      "sox -D -V1 -t wav - -t raw -r 8000 -e signed -b 16 -L -c 1 -)",
                      "");
        EXPECT_TRUE(r.ok) << "espeak-ng or sox failed";
        spoken = samples_of(r.out);
    }
    return spoken;
}

samples frames_of(samples s) { return samples(s.begin(), s.begin() + long(s.size() / 80 * 80)); }

samples concat(std::initializer_list<samples> parts)
{
    samples out;
    for (const samples& p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

bytes encode(transcoder& t, const samples& in) { return bytes_of(t.encode(codec_g729, as_string(in))); }
samples decode(transcoder& t, const bytes& in) { return samples_of(t.decode(codec_g729, as_string(in), true)); }

bytes slice(const bytes& b, size_t from, size_t n) { return bytes(b.begin() + long(from), b.begin() + long(from + n)); }
samples slice(const samples& s, size_t from, size_t n)
{
    return samples(s.begin() + long(from), s.begin() + long(from + n));
}

class g729 : public ::testing::Test {
protected:
    void SetUp() override
    {
        reset_codec_registry();
        init_codec_ids();
    }
};

// Payload sizes: whole 10-octet frames only; the rest of a payload (a
// 2-octet comfort-noise frame, say) is ignored, as are samples short of a
// whole frame.
TEST_F(g729, frame_sizes)
{
    const samples in = from_sox("synth 0.1 sine 700 vol 0.3");
    ASSERT_EQ(in.size(), 800u);
    struct case_ {
        int samples_in;
        int octets_out;
    };
    const case_ encodes[] = {{80, 10}, {160, 20}, {79, 0}, {239, 20}, {0, 0}};
    for (const case_& c : encodes) {
        transcoder t;
        EXPECT_EQ(int(encode(t, slice(in, 0, size_t(c.samples_in))).size()), c.octets_out) << c.samples_in;
    }

    transcoder coder;
    const bytes frames = encode(coder, in);
    ASSERT_EQ(frames.size(), 100u);
    struct decode_case {
        int octets_in;
        int samples_out;
    };
    const decode_case decodes[] = {{10, 80}, {12, 80}, {22, 160}, {20, 160}, {2, 0}, {9, 0}, {100, 800}};
    for (const decode_case& c : decodes) {
        transcoder t;
        const samples got = decode(t, slice(frames, 0, size_t(c.octets_in)));
        EXPECT_EQ(int(got.size()), c.samples_out) << c.octets_in;
        // The trailing octets change nothing.
        transcoder whole;
        const samples want = decode(whole, slice(frames, 0, size_t(c.octets_in / 10 * 10)));
        EXPECT_EQ(got, want) << c.octets_in;
    }
}

// Each named field of the frame lands at its place: most significant bit
// first, in the order L0 L1 L2 L3 P1 P0 C1 S1 GA1 GB1 P2 C2 S2 GA2 GB2.
TEST_F(g729, bit_order_of_the_fields)
{
    struct case_ {
        const char* field;
        int parameter;  // which of the 11 parameters holds it
        int shift;      // its lowest bit within that parameter
        int width;
    };
    const case_ fields[] = {
        {"L0", 0, 7, 1},  {"L1", 0, 0, 7},   {"L2", 1, 5, 5},  {"L3", 1, 0, 5},  {"P1", 2, 0, 8},
        {"P0", 3, 0, 1},  {"C1", 4, 0, 13},  {"S1", 5, 0, 4},  {"GA1", 6, 4, 3}, {"GB1", 6, 0, 4},
        {"P2", 7, 0, 5},  {"C2", 8, 0, 13},  {"S2", 9, 0, 4},  {"GA2", 10, 4, 3}, {"GB2", 10, 0, 4},
    };
    int first = 0;  // the field's first bit in the frame
    for (const case_& c : fields) {
        // The field's value is 1 followed by zeros: its most significant
        // bit must be the frame's bit 'first', and nothing else set.
        uint16_t parameters[g729_parameter_count] = {};
        parameters[c.parameter] = uint16_t(1u << (c.shift + c.width - 1));
        uint8_t octets[10];
        g729_pack(parameters, octets);
        for (int bit = 0; bit < 80; ++bit) {
            const bool set = (octets[bit / 8] >> (7 - bit % 8)) & 1;
            EXPECT_EQ(set, bit == first) << c.field << " bit " << bit;
        }
        // And the lowest bit at the field's last place.
        parameters[c.parameter] = uint16_t(1u << c.shift);
        g729_pack(parameters, octets);
        const int last = first + c.width - 1;
        EXPECT_TRUE((octets[last / 8] >> (7 - last % 8)) & 1) << c.field;
        first += c.width;
    }
    EXPECT_EQ(first, 80);

    // Unpacking gives back what was packed; bits above a width are dropped.
    std::srand(7);
    for (int round = 0; round < 200; ++round) {
        uint8_t octets[10], again[10];
        for (uint8_t& o : octets)
            o = uint8_t(std::rand());
        uint16_t parameters[g729_parameter_count];
        g729_unpack(octets, parameters);
        g729_pack(parameters, again);
        ASSERT_EQ(bytes(octets, octets + 10), bytes(again, again + 10));
    }
    uint16_t wide[g729_parameter_count] = {0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF,
                                           0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF};
    uint8_t octets[10];
    g729_pack(wide, octets);
    EXPECT_EQ(bytes(octets, octets + 10), bytes(10, 0xFF));
}

// The library's frames have our field order: the parity bit it writes at
// P0's place is the parity of what sits at P1's place, frame after frame.
TEST_F(g729, library_frames_agree_with_our_bit_order)
{
    const bytes frames = library_encode(frames_of(concat({speech(), from_sox("synth 1 sine 300-3000")})));
    ASSERT_GE(frames.size(), 1000u);
    int ones = 0;
    for (size_t f = 0; f < frames.size(); f += 10) {
        uint16_t parameters[g729_parameter_count];
        g729_unpack(frames.data() + f, parameters);
        ASSERT_EQ(parameters[3], g729_pitch_parity(parameters[2])) << "frame " << f / 10;
        ones += parameters[3];
    }
    // Both parity values occur, so the check above saw both.
    EXPECT_GT(ones, 0);
    EXPECT_LT(ones, int(frames.size() / 10));
}

// Our coder is the library's, exactly: the same octets from the same
// samples, the same samples from the same frames, from fresh state.
TEST_F(g729, bcg729_codes_like_us)
{
    const samples silent(1600, 0);
    struct case_ {
        const char* name;
        samples in;
    };
    const case_ cases[] = {
        {"speech", frames_of(speech())},
        {"tone", from_sox("synth 1 sine 1000 vol 0.5")},
        {"sweep", from_sox("synth 1 sine 100-3900 vol 0.7")},
        {"noise", from_sox("synth 1 whitenoise vol 0.3")},
        {"full-scale square", from_sox("synth 0.5 square 250")},
        {"full-scale sine", from_sox("synth 0.5 sine 2000")},
        {"silence", silent},
        {"passages", frames_of(concat({silent, speech(), from_sox("synth 0.5 square 250"), silent,
                                       from_sox("synth 0.5 whitenoise")}))},
    };
    for (const case_& c : cases) {
        ASSERT_GE(c.in.size(), 800u) << c.name;
        transcoder t;
        const bytes ours = encode(t, c.in);
        const bytes theirs = library_encode(c.in);
        ASSERT_EQ(ours.size(), c.in.size() / 8) << c.name;
        EXPECT_EQ(ours, theirs) << c.name;

        const samples decoded = decode(t, theirs);
        EXPECT_EQ(decoded.size(), c.in.size()) << c.name;
        EXPECT_EQ(decoded, library_decode(theirs)) << c.name;
    }
}

// sox's rough frequency of 16-bit samples at 8000 Hz; 0 when sox failed.
double sox_frequency(const samples& s)
{
    const peer::result r = peer::run("sox -D -V1 -t raw -r 8000 -e signed -b 16 -L -c 1 - -n stat 2>&1", raw(s));
    const std::string label = "Rough   frequency:";
    const size_t at = r.out.find(label);
    EXPECT_TRUE(r.ok && at != std::string::npos) << "sox failed: " << r.out;
    return r.ok && at != std::string::npos ? std::atof(r.out.c_str() + at + label.size()) : 0;
}

// A 1 kHz tone keeps its frequency through coding and decoding: sox hears
// the decoded tone within 2% of what it hears in the original.
TEST_F(g729, sox_hears_a_coded_tone_at_its_frequency)
{
    const samples in = from_sox("synth 1 sine 1000 vol 0.5");
    transcoder t;
    const samples back = decode(t, encode(t, in));
    ASSERT_EQ(back.size(), 8000u);
    // The first 100 ms are the coder settling in.
    const double original = sox_frequency(slice(in, 800, 7200));
    const double coded = sox_frequency(slice(back, 800, 7200));
    EXPECT_NEAR(original, 1000, 50);
    EXPECT_NEAR(coded, original, 0.02 * original);
    // The tone is there at about its level.
    EXPECT_GT(amplitude_at(back, 1000, 800, 8000), 0.7 * amplitude_at(in, 1000, 800, 8000));
}

// The received parity bit is never checked: a frame with the wrong one
// decodes as the frame with the right one, where the library left to
// itself would reuse the previous pitch delay.
TEST_F(g729, wrong_parity_decodes_like_right_parity)
{
    const bytes frames = library_encode(frames_of(speech()));
    bytes flipped = frames;
    for (size_t f = 0; f < flipped.size(); f += 10)
        flipped[f + p0_octet] ^= p0_mask;

    transcoder right, wrong;
    const samples want = decode(right, frames);
    EXPECT_EQ(want, library_decode(frames));
    EXPECT_EQ(decode(wrong, flipped), want);
    EXPECT_NE(library_decode(flipped), want);
}

// Two transcoders coding different streams, frame by frame in turn, give
// what each gives alone: nothing of one record reaches the other.
TEST_F(g729, interleaved_transcoders_keep_their_own_state)
{
    const samples a = frames_of(speech());
    const samples b = concat({from_sox("synth 2 sine 300-3400 vol 0.6"), from_sox("synth 1 whitenoise vol 0.2")});
    const size_t frames = std::min(a.size(), b.size()) / 80;
    ASSERT_GE(frames, 100u);

    transcoder ta, tb;
    bytes coded_a, coded_b;
    samples decoded_a, decoded_b;
    for (size_t f = 0; f < frames; ++f) {
        const bytes fa = encode(ta, slice(a, f * 80, 80));
        const bytes fb = encode(tb, slice(b, f * 80, 80));
        const samples da = decode(ta, fa);
        const samples db = decode(tb, fb);
        coded_a.insert(coded_a.end(), fa.begin(), fa.end());
        coded_b.insert(coded_b.end(), fb.begin(), fb.end());
        decoded_a.insert(decoded_a.end(), da.begin(), da.end());
        decoded_b.insert(decoded_b.end(), db.begin(), db.end());
    }
    transcoder alone_a, alone_b;
    EXPECT_EQ(coded_a, encode(alone_a, slice(a, 0, frames * 80)));
    EXPECT_EQ(coded_b, encode(alone_b, slice(b, 0, frames * 80)));
    EXPECT_EQ(decoded_a, decode(alone_a, coded_a));
    EXPECT_EQ(decoded_b, decode(alone_b, coded_b));
    EXPECT_EQ(coded_a, library_encode(slice(a, 0, frames * 80)));
    EXPECT_EQ(decoded_b, library_decode(coded_b));

    // Each record has contexts of its own, for the direction it codes.
    EXPECT_NE(ta.g729_encoder.encoder, nullptr);
    EXPECT_NE(ta.g729_encoder.encoder, tb.g729_encoder.encoder);
    EXPECT_NE(ta.g729_decoder.decoder, nullptr);
    EXPECT_NE(ta.g729_decoder.decoder, tb.g729_decoder.decoder);
    EXPECT_EQ(ta.g729_encoder.decoder, nullptr);
    EXPECT_EQ(ta.g729_decoder.encoder, nullptr);
}

// Idle records hold no coder contexts; a reset frees what coding made.
TEST_F(g729, idle_records_hold_no_contexts)
{
    transcoder t;
    EXPECT_EQ(t.g729_encoder.encoder, nullptr);
    EXPECT_EQ(t.g729_decoder.decoder, nullptr);
    decode(t, encode(t, samples(160, 1000)));
    EXPECT_NE(t.g729_encoder.encoder, nullptr);
    EXPECT_NE(t.g729_decoder.decoder, nullptr);
    t.reset_codec(codec_g729);
    EXPECT_EQ(t.g729_encoder.encoder, nullptr);
    EXPECT_NE(t.g729_decoder.decoder, nullptr);
    t.reset();
    EXPECT_EQ(t.g729_decoder.decoder, nullptr);
    const transcoder copy(t);
    EXPECT_EQ(copy.g729_encoder.encoder, nullptr);
}

// reset_codec starts the encoder afresh and leaves the decoder's history;
// reset starts both afresh.
TEST_F(g729, resets)
{
    const samples in = frames_of(speech());
    ASSERT_GE(in.size(), 2400u);
    const samples warm = slice(in, 0, 1600);
    const samples next = slice(in, 1600, 800);
    transcoder source;
    const bytes warm_frames = encode(source, warm);
    const bytes next_frames = encode(source, next);

    transcoder fresh;
    const bytes fresh_code = encode(fresh, next);
    const samples fresh_decode = decode(fresh, next_frames);
    // The decoder that went on through the warm-up frames.
    bytes all = warm_frames;
    all.insert(all.end(), next_frames.begin(), next_frames.end());
    const samples continued = slice(library_decode(all), 1600, 800);

    enum { none, codec, whole };
    for (int how : {none, codec, whole}) {
        transcoder t;
        encode(t, warm);
        decode(t, warm_frames);
        if (how == codec)
            t.reset_codec(codec_g729);
        if (how == whole)
            t.reset();
        const bytes coded = encode(t, next);
        const samples decoded = decode(t, next_frames);
        EXPECT_EQ(coded == fresh_code, how != none) << how;
        EXPECT_EQ(decoded == fresh_decode, how == whole) << how;
        if (how != whole) {
            EXPECT_EQ(decoded, continued) << how;
        }
    }

    // Other codecs' resets leave G.729 alone.
    transcoder t;
    encode(t, warm);
    t.reset_codec(codec_gsm);
    EXPECT_NE(encode(t, next), fresh_code);
}

// init leaves g729_current at the record; every frame sets it to the
// record that codes it.
TEST_F(g729, current_record)
{
    transcoder t;
    g729_state s;
    s.init();
    EXPECT_EQ(g729_current, &s);
    encode(t, samples(80, 100));
    EXPECT_EQ(g729_current, &t.g729_encoder);
    decode(t, bytes(10, 0x55));
    EXPECT_EQ(g729_current, &t.g729_decoder);
    EXPECT_EQ(g729_overflow, 0);
}

} // namespace

} // namespace g729_test_cpp

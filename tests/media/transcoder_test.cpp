#include "media/transcoder.h"

#include <gtest/gtest.h>

#include <gsm.h>
#include <opus/opus.h>

#include <string>
#include <vector>

#include "media/codec_registry.h"
#include "media_support.h"

namespace transcoder_test_cpp {

using namespace pbx;
using namespace media_test;

namespace {

class transcoder_test : public ::testing::Test {
protected:
    void SetUp() override
    {
        reset_codec_registry();
        init_codec_ids();
    }
};

// A voice-like test signal: two tones and a slow sweep of level.
samples speech_like(int n, double level = 9000)
{
    samples s(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) {
        const double env = 0.5 + 0.5 * std::sin(2 * M_PI * i / 2000.0);
        s[size_t(i)] = int16_t(std::lround(level * env *
                                           (0.7 * std::sin(2 * M_PI * 440 * i / 8000.0) +
                                            0.3 * std::sin(2 * M_PI * 1330 * i / 8000.0))));
    }
    return s;
}

samples slice(const samples& s, size_t from, size_t n) { return samples(s.begin() + long(from), s.begin() + long(from + n)); }

// Bytes produced by one encode of 80 samples, and samples produced by one
// decode of that many bytes, for the codecs that code frame by frame.
TEST_F(transcoder_test, sizes_per_ten_milliseconds)
{
    struct case_ {
        const char* codec;
        int32_t* id;
        int bytes;    // from 80 samples
        int samples;  // from those bytes
    };
    int32_t linear = codec_linear;
    int32_t speex = 0;
    const case_ cases[] = {
        {"linear", &linear, 160, 80},     {"L16", &codec_l16, 160, 80},   {"L16L", &codec_l16l, 160, 80},
        {"L16B", &codec_l16b, 160, 80},   {"PCMU", &codec_pcmu, 80, 80},  {"PCMA", &codec_pcma, 80, 80},
        {"G722", &codec_g722, 80, 80},    {"G726-32", &codec_g726_32, 40, 80},
        {"telephone-event", &codec_telephone_event, 80, 80},              {"speex", &speex, 80, 80},
        {"CN", &codec_cn, 0, 0},          {"G729", &codec_g729, 10, 80},
    };
    speex = codec_id("speex/8000");
    const samples in = speech_like(80);
    for (const case_& c : cases) {
        transcoder t;
        const shared_string payload = t.encode(*c.id, as_string(in));
        EXPECT_EQ(payload.length(), c.bytes) << c.codec;
        EXPECT_EQ(t.decode(*c.id, payload, true).length(), 2 * c.samples) << c.codec;
    }
}

TEST_F(transcoder_test, g711_values)
{
    transcoder t;
    const bytes ff(160, 0xFF);
    const samples decoded = samples_of(t.decode(codec_pcmu, as_string(ff), true));
    EXPECT_EQ(decoded, samples(160, 0));
    EXPECT_EQ(samples_of(t.decode(codec_pcmu, as_string(bytes{0x80, 0x00, 0x7F}), true)),
              (samples{32124, -32124, 0}));

    const samples zeros(80, 0);
    EXPECT_EQ(bytes_of(t.encode(codec_pcmu, as_string(zeros))), bytes(80, 0xFF));
    EXPECT_EQ(bytes_of(t.encode(codec_pcma, as_string(zeros))), bytes(80, 0xD5));
    EXPECT_EQ(bytes_of(t.encode(codec_pcmu, as_string(samples{32767, -32768, 3, -3, 4, -4}))),
              (bytes{0x80, 0x00, 0xFF, 0xFF, 0xFE, 0x7E}));
    // A-law decodes through the µ-law table: 0xD5 is µ-law 0xFE.
    EXPECT_EQ(samples_of(t.decode(codec_pcma, as_string(bytes{0xD5}), true)), (samples{8}));
}

// Byte order of the three raw forms; a lone last byte or sample is dropped
// without reading past the end (the sanitizers watch).
TEST_F(transcoder_test, raw_forms_and_odd_lengths)
{
    transcoder t;
    const samples in = {0x0102, -2};
    EXPECT_EQ(bytes_of(t.encode(codec_l16, as_string(in))), (bytes{0x01, 0x02, 0xFF, 0xFE}));
    EXPECT_EQ(bytes_of(t.encode(codec_l16b, as_string(in))), (bytes{0x01, 0x02, 0xFF, 0xFE}));
    EXPECT_EQ(bytes_of(t.encode(codec_l16l, as_string(in))), (bytes{0x02, 0x01, 0xFE, 0xFF}));

    struct case_ {
        int32_t* codec;
        bytes payload;
        samples out;
    };
    const case_ cases[] = {
        {&codec_l16, {0x01, 0x02, 0x80}, {0x0102}},
        {&codec_l16b, {0x80, 0x00, 0x12}, {-32768}},
        {&codec_l16l, {0x01, 0x02, 0x03}, {0x0201}},
        {&codec_l16, {0x7F}, {}},
    };
    for (const case_& c : cases) {
        // A payload of its own buffer, exactly as long as the bytes.
        const shared_string p = as_string(c.payload);
        EXPECT_EQ(samples_of(t.decode(*c.codec, p, true)), c.out);
    }

    // 81 samples to G.726: 40 octets, the last sample dropped.
    const samples odd = speech_like(81);
    transcoder a;
    transcoder b;
    EXPECT_EQ(bytes_of(a.encode(codec_g726_32, as_string(odd))),
              bytes_of(b.encode(codec_g726_32, as_string(slice(odd, 0, 80)))));
    // An odd byte count of samples loses the lone byte.
    const std::string eighty_one_bytes = raw(slice(odd, 0, 40)) + "x";
    EXPECT_EQ(a.encode(codec_pcmu, as_string(eighty_one_bytes)).length(), 40);
}

TEST_F(transcoder_test, comfort_noise_carries_nothing)
{
    transcoder t;
    EXPECT_TRUE(t.decode(codec_cn, as_string(bytes{0x40, 0x01, 0x02}), true).empty());
    EXPECT_TRUE(t.encode(codec_cn, as_string(speech_like(160))).empty());
}

TEST_F(transcoder_test, gsm_waits_for_whole_frames)
{
    transcoder t;
    const samples in = speech_like(320);
    EXPECT_TRUE(t.encode(codec_gsm, as_string(slice(in, 0, 80))).empty());
    const bytes frame = bytes_of(t.encode(codec_gsm, as_string(slice(in, 80, 80))));
    ASSERT_EQ(frame.size(), 33u);
    EXPECT_EQ(frame[0] >> 4, 0xD);
    // 160 samples at once give one frame; another codec drops what waits.
    EXPECT_EQ(t.encode(codec_gsm, as_string(slice(in, 160, 120))).length(), 0);
    EXPECT_EQ(t.gsm_input.size(), 120u);
    t.encode(codec_pcmu, as_string(slice(in, 0, 80)));
    EXPECT_TRUE(t.gsm_input.empty());
    t.encode(codec_gsm, as_string(slice(in, 0, 100)));
    t.encode(codec_l16, shared_string());
    EXPECT_EQ(t.gsm_input.size(), 100u);
    t.encode(codec_g722, as_string(slice(in, 0, 80)));
    EXPECT_EQ(t.gsm_input.size(), 100u);
}

TEST_F(transcoder_test, gsm_decodes_ten_milliseconds_per_call_unless_asked_for_all)
{
    transcoder coder;
    const samples in = speech_like(640);
    const bytes one = bytes_of(coder.encode(codec_gsm, as_string(slice(in, 0, 160))));
    const bytes two = bytes_of(coder.encode(codec_gsm, as_string(slice(in, 160, 320))));
    ASSERT_EQ(one.size(), 33u);
    ASSERT_EQ(two.size(), 66u);

    transcoder t;
    const samples first = samples_of(t.decode(codec_gsm, as_string(one), false));
    const samples second = samples_of(t.decode(codec_gsm, shared_string(), false));
    EXPECT_EQ(first.size(), 80u);
    EXPECT_EQ(second.size(), 80u);
    EXPECT_TRUE(t.decode(codec_gsm, shared_string(), false).empty());

    transcoder all;
    samples whole = samples_of(all.decode(codec_gsm, as_string(one), true));
    ASSERT_EQ(whole.size(), 160u);
    EXPECT_EQ(slice(whole, 0, 80), first);
    EXPECT_EQ(slice(whole, 80, 80), second);

    // A new packet drops what still waits from the last one.
    EXPECT_EQ(t.decode(codec_gsm, as_string(one), false).length(), 160);
    EXPECT_EQ(t.decode(codec_gsm, as_string(two), true).length(), 640);
}

TEST_F(transcoder_test, gsm_payload_lengths)
{
    transcoder coder;
    const bytes frames = bytes_of(coder.encode(codec_gsm, as_string(speech_like(320))));
    ASSERT_EQ(frames.size(), 66u);
    bytes b67 = frames;
    b67.push_back(0);
    struct case_ {
        bytes payload;
        size_t samples;
    };
    const case_ cases[] = {
        {bytes(frames.begin(), frames.begin() + 65), 320},  // one WAV49 pair
        {frames, 320},                                      // two plain frames
        {b67, 320},                                         // one pair, two bytes ignored
        {bytes(frames.begin(), frames.begin() + 30), 0},
        {bytes(130, 0x55), 640},                            // two pairs
    };
    for (const case_& c : cases) {
        transcoder t;
        EXPECT_EQ(samples_of(t.decode(codec_gsm, as_string(c.payload), true)).size(), c.samples)
            << c.payload.size() << " bytes";
    }

    // A plain frame without the GSM magic decodes to silence.
    transcoder t;
    bytes bad = bytes(frames.begin(), frames.begin() + 33);
    bad[0] = 0x1F;
    EXPECT_EQ(samples_of(t.decode(codec_gsm, as_string(bad), true)), samples(160, 0));
}

// The WAV49 packing of a pair is what libgsm itself writes in that mode.
TEST_F(transcoder_test, gsm_wav49_pairs_decode_like_their_plain_frames)
{
    transcoder coder;
    const samples in = speech_like(320);
    const bytes plain = bytes_of(coder.encode(codec_gsm, as_string(in)));
    // Recode the same input with libgsm in WAV49 mode: the first frame of a
    // pair takes 32 bytes and half of the 33rd, the second the rest.
    gsm_state* g = gsm_create();
    int on = 1;
    gsm_option(g, GSM_OPT_WAV49, &on);
    bytes pair(65);
    samples frame = slice(in, 0, 160);
    gsm_encode(g, frame.data(), pair.data());
    frame = slice(in, 160, 160);
    gsm_encode(g, frame.data(), pair.data() + 32);
    gsm_destroy(g);

    transcoder a;
    transcoder b;
    EXPECT_EQ(samples_of(a.decode(codec_gsm, as_string(pair), true)),
              samples_of(b.decode(codec_gsm, as_string(plain), true)));
}

TEST_F(transcoder_test, sox_decodes_our_gsm_frames_like_us)
{
    transcoder coder;
    const bytes frames = bytes_of(coder.encode(codec_gsm, as_string(speech_like(8000))));
    ASSERT_EQ(frames.size(), 50u * 33);
    const peer::result r = sox("-t gsm -r 8000 -c 1", "-t raw -e signed -b 16 -L", raw(frames));
    ASSERT_TRUE(r.ok) << "sox failed";
    transcoder t;
    EXPECT_EQ(samples_of(r.out), samples_of(t.decode(codec_gsm, as_string(frames), true)));
}

int opus_samples_of(const bytes& packet)
{
    return opus_packet_get_nb_samples(packet.data(), opus_int32(packet.size()), 8000);
}

TEST_F(transcoder_test, opus_packets_per_call)
{
    transcoder t;
    const samples in = speech_like(8000);
    const bytes packet = bytes_of(t.encode(codec_opus, as_string(slice(in, 0, 160))));
    ASSERT_FALSE(packet.empty());
    EXPECT_LE(packet.size(), 512u);
    EXPECT_EQ(opus_samples_of(packet), 160);

    EXPECT_TRUE(t.encode(codec_opus, as_string(slice(in, 160, 80))).empty());
    EXPECT_EQ(opus_samples_of(bytes_of(t.encode(codec_opus, as_string(slice(in, 240, 80))))), 160);

    // Every call of a longer packet time gives one packet of all of it;
    // nothing piles up.
    struct case_ {
        int per_call;
        int packet_samples;
    };
    const case_ cases[] = {{320, 320}, {480, 480}, {240, 240}, {800, 800}, {960, 960}, {1600, 960}, {170, 160}};
    for (const case_& c : cases) {
        transcoder u;
        size_t at = 0;
        for (int call = 0; call < 4; ++call) {
            const bytes p = bytes_of(u.encode(codec_opus, as_string(slice(in, at, size_t(c.per_call)))));
            at += size_t(c.per_call);
            EXPECT_EQ(opus_samples_of(p), c.packet_samples) << c.per_call << " call " << call;
            EXPECT_LT(u.opus->pending.size(), 80u) << c.per_call;
        }
    }
}

TEST_F(transcoder_test, opus_decodes_packets_of_every_length)
{
    // The peer: libopus's own encoder at 8 kHz.
    int error = 0;
    OpusEncoder* peer_encoder = opus_encoder_create(8000, 1, OPUS_APPLICATION_VOIP, &error);
    ASSERT_NE(peer_encoder, nullptr);
    const samples in = speech_like(960);
    for (int n : {160, 480, 960, 40}) {
        unsigned char packet[1500];
        const int bytes_out = opus_encode(peer_encoder, in.data(), n, packet, sizeof packet);
        ASSERT_GT(bytes_out, 0) << n;
        // Fresh transcoders read the error correction data first: still
        // as many samples as the packet holds.
        transcoder t;
        const shared_string p(reinterpret_cast<const char*>(packet), bytes_out);
        EXPECT_EQ(t.decode(codec_opus, p, true).length(), 2 * n) << n;
        EXPECT_EQ(t.decode(codec_opus, p, true).length(), 2 * n) << n;
    }
    opus_encoder_destroy(peer_encoder);

    // Our own packets come back with their length.
    transcoder coder;
    transcoder t;
    for (int i = 0; i < 5; ++i) {
        const shared_string p = coder.encode(codec_opus, as_string(slice(in, size_t(160 * i), 160)));
        EXPECT_EQ(t.decode(codec_opus, p, true).length(), 320);
    }
}

TEST_F(transcoder_test, refused_opus_packets_give_nothing)
{
    const bytes cases[] = {
        {0xFF, 0xFF, 0xFF},        // code 3 frame count 63 without bytes
        {0x03},                    // code 3 without a count byte
        {0x01, 0x02},              // code 1 with an odd remainder
        bytes(1300, 0xFB),
    };
    for (const bytes& c : cases) {
        transcoder t;
        EXPECT_TRUE(t.decode(codec_opus, as_string(c), true).empty()) << c.size();
        EXPECT_TRUE(t.decode(codec_opus, as_string(c), true).empty()) << c.size();
    }
}

// reset starts GSM and Opus afresh; reset_codec resets the GSM decoder and
// asks Opus for error correction data once more.
TEST_F(transcoder_test, resets)
{
    const samples in = speech_like(800);
    transcoder coder;
    const bytes frames = bytes_of(coder.encode(codec_gsm, as_string(in)));
    ASSERT_EQ(frames.size(), 5u * 33);
    const bytes last(frames.end() - 33, frames.end());

    transcoder fresh;
    const samples cold = samples_of(fresh.decode(codec_gsm, as_string(last), true));
    for (int how = 0; how < 3; ++how) {
        transcoder t;
        const samples warm_up = samples_of(t.decode(codec_gsm, as_string(bytes(frames.begin(), frames.end() - 33)), true));
        ASSERT_EQ(warm_up.size(), 640u);
        if (how == 1)
            t.reset();
        if (how == 2)
            t.reset_codec(codec_gsm);
        const samples got = samples_of(t.decode(codec_gsm, as_string(last), true));
        if (how == 0)
            EXPECT_NE(got, cold);
        else
            EXPECT_EQ(got, cold) << how;
    }

    transcoder t;
    t.decode(codec_opus, as_string(bytes_of(coder.encode(codec_opus, as_string(slice(in, 0, 160))))), true);
    EXPECT_EQ(t.opus->fec_next, 0);
    t.reset_codec(codec_opus);
    EXPECT_EQ(t.opus->fec_next, 1);
    t.reset_codec(codec_pcmu);
    t.reset();
    EXPECT_EQ(t.opus->fec_next, 1);
}

// A copy is a fresh transcoder: nothing of the source's state comes along.
TEST_F(transcoder_test, copies_start_fresh)
{
    const samples in = speech_like(160);
    transcoder source;
    source.encode(codec_g722, as_string(in));
    source.encode(codec_gsm, as_string(slice(in, 0, 100)));
    const transcoder copy(source);
    EXPECT_EQ(copy.g722_last, 0);
    EXPECT_TRUE(copy.gsm_input.empty());
    EXPECT_NE(copy.opus, source.opus);
    EXPECT_EQ(copy.opus->refs, 1);

    transcoder fresh;
    transcoder c2(source);
    EXPECT_EQ(bytes_of(c2.encode(codec_g722, as_string(in))), bytes_of(fresh.encode(codec_g722, as_string(in))));
}

} // namespace

namespace {

// The Opus packets a bare libopus encoder (8000 Hz, mono, voice over IP)
// makes of the signal in 20 ms packets, with or without the complexity 1
// request.
std::vector<bytes> libopus_packets(const samples& in, bool complexity_one)
{
    int error = 0;
    OpusEncoder* e = opus_encoder_create(8000, 1, OPUS_APPLICATION_VOIP, &error);
    if (complexity_one)
        opus_encoder_ctl(e, OPUS_SET_COMPLEXITY(1));
    std::vector<bytes> out;
    for (size_t at = 0; at + 160 <= in.size(); at += 160) {
        unsigned char packet[512];
        const int n = opus_encode(e, in.data() + at, 160, packet, sizeof packet);
        out.push_back(bytes(packet, packet + (n > 0 ? n : 0)));
    }
    opus_encoder_destroy(e);
    return out;
}

std::vector<bytes> transcoder_packets(transcoder& t, const samples& in)
{
    std::vector<bytes> out;
    for (size_t at = 0; at + 160 <= in.size(); at += 160)
        out.push_back(bytes_of(t.encode(codec_opus, as_string(slice(in, at, 160)))));
    return out;
}

} // namespace

// The Opus encoder is made when first needed, in the state it would have
// had if made with the record: the ordinary constructor's reset
// re-initialises it (dropping the complexity request), a copy keeps the
// request until its first reset.
TEST_F(transcoder_test, opus_encoder_made_late_codes_as_one_made_at_once)
{
    const samples in = speech_like(1600);
    ASSERT_NE(libopus_packets(in, true), libopus_packets(in, false)) << "the complexity must show in the packets";

    transcoder ordinary;
    EXPECT_EQ(ordinary.opus->encoder, nullptr);
    EXPECT_EQ(transcoder_packets(ordinary, in), libopus_packets(in, false));

    const transcoder source;
    transcoder copy(source);
    EXPECT_EQ(transcoder_packets(copy, in), libopus_packets(in, true));
    copy.reset();
    EXPECT_EQ(transcoder_packets(copy, in), libopus_packets(in, false));

    transcoder copy_reset_before_use(source);
    copy_reset_before_use.reset();
    EXPECT_EQ(transcoder_packets(copy_reset_before_use, in), libopus_packets(in, false));
}

} // namespace transcoder_test_cpp

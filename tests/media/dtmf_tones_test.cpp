// The tone units against what sox was told to make: DTMF pairs and the fax
// calling tone for the detector, busy cadences and steady tones for the
// call-progress detector; and the generator's pairs and phases.
#include "media/dtmf_tones.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "callport/call_port.h"
#include "core/logging.h"
#include "bus/neighbours.h"
#include "media/wire_media.h"
#include "media_support.h"
#include "callport/rtp_support.h"
#include "support/log_capture.h"
#include "support/seam_override.h"

namespace dtmf_tones_test_cpp {

using namespace pbx;
using media_test::samples;

namespace {

// Samples of a sox "synth" effect at 8000 Hz, signed 16-bit, mono, at
// -10 dB; empty when sox cannot run.
samples synth(const std::string& effect)
{
    const peer::result r =
        peer::run("sox -n -r 8000 -e signed -b 16 -c 1 -t raw - synth " + effect + " vol 0.3 2>/dev/null", "");
    return r.ok ? media_test::samples_of(r.out) : samples();
}

samples silence(int n) { return samples(size_t(n), 0); }

void append(samples& to, const samples& more) { to.insert(to.end(), more.begin(), more.end()); }

std::string accepted(dtmf_detector& d, const samples& s)
{
    d.feed(s.data(), int32_t(s.size()), 512);
    return std::string(view_of(d.take_output()));
}

TEST(dtmf_detector, sox_keypad_pairs_give_their_key_once_with_the_pauses_around)
{
    struct case_ {
        const char* freqs;
        char key;
    };
    const case_ cases[] = {
        {"697 sine 1209", '1'}, {"697 sine 1336", '2'}, {"697 sine 1477", '3'}, {"697 sine 1633", 'A'},
        {"770 sine 1209", '4'}, {"770 sine 1336", '5'}, {"770 sine 1477", '6'}, {"770 sine 1633", 'B'},
        {"852 sine 1209", '7'}, {"852 sine 1336", '8'}, {"852 sine 1477", '9'}, {"852 sine 1633", 'C'},
        {"941 sine 1209", '*'}, {"941 sine 1336", '0'}, {"941 sine 1477", '#'}, {"941 sine 1633", 'D'},
    };
    for (const case_& c : cases) {
        const samples pressed = synth(std::string("0.2 sine ") + c.freqs);
        if (pressed.empty())
            GTEST_SKIP() << "sox did not run";
        samples s = silence(320);
        append(s, pressed);
        append(s, silence(320));
        append(s, pressed);
        dtmf_detector d;
        // Held 200 ms: once per press; the pause between is accepted as " ".
        EXPECT_EQ(accepted(d, s), std::string(" ") + c.key + " " + c.key) << c.freqs;
    }
}

TEST(dtmf_detector, decisions_on_single_blocks)
{
    struct case_ {
        const char* effect;
        char result;
    };
    const case_ cases[] = {
        {"0.02 sine 1100", 'F'},            // fax calling tone alone
        {"0.02 sine 1100 sine 697", '?'},   // with a row tone
        {"0.02 sine 697 sine 770", '?'},    // two rows
        {"0.02 sine 1209", '?'},            // one column alone
        {"0.02 sine 697 sine 1209", '1'},
    };
    for (const case_& c : cases) {
        const samples s = synth(c.effect);
        if (s.empty())
            GTEST_SKIP() << "sox did not run";
        ASSERT_EQ(s.size(), 160u);
        dtmf_detector d;
        for (int i = 0; i < 160; ++i)
            d.values[i] = s[size_t(i)] * 2;
        EXPECT_EQ(d.decide(), c.result) << c.effect;
    }
    // A block of zeros after a key: no tone, and every filter's power is
    // zero as the filters give it.
    const samples key = synth("0.02 sine 697 sine 1209");
    dtmf_detector d;
    for (int i = 0; i < 160; ++i)
        d.values[i] = key[size_t(i)] * 2;
    ASSERT_EQ(d.decide(), '1');
    for (int i = 0; i < 160; ++i)
        d.values[i] = 0;
    EXPECT_EQ(d.decide(), ' ');
    for (int f = 0; f < dtmf_detector::filters; ++f)
        EXPECT_EQ(d.powers[f], 0) << f;
    // Very quiet input is no tone.
    dtmf_detector quiet;
    for (int i = 0; i < 160; ++i)
        quiet.values[i] = (i % 2) ? 3 : -3;
    EXPECT_EQ(quiet.decide(), ' ');
}

TEST(dtmf_detector, a_tone_in_only_one_block_is_not_accepted)
{
    const samples press = synth("0.02 sine 770 sine 1336");
    if (press.empty())
        GTEST_SKIP() << "sox did not run";
    samples s = silence(480);
    append(s, press);  // block-aligned: exactly one 20 ms block
    append(s, silence(480));
    dtmf_detector d;
    // Only the silence before and after it is accepted.
    EXPECT_EQ(accepted(d, s), "  ");
    // A reset forgets the history and the collected values.
    d.feed(press.data(), 100, 512);
    d.reset();
    EXPECT_EQ(d.count, 0);
    EXPECT_EQ(std::string(d.results, 3), "???");
}

class tone_detector_test : public rtp_test::rtp_fixture {
protected:
    // The detector of a port with the port's settings, flag and log domain.
    static void feed(call_port& port, const int16_t* s, int32_t n)
    {
        port.tone_state.feed(s, n, port.tone_repeat_limit, port.tone_threshold, port.domain_id,
                             port.busy_tone_detected);
    }
    static char detect_tone(call_port& port) { return port.tone_state.detect_tone(port.tone_threshold, port.domain_id); }

    // Feeds s in 20 ms frames; the number of 80 ms blocks decided until
    // busy_tone_detected was set, -1 when it never was.
    static int blocks_until_busy(call_port& port, const samples& s)
    {
        for (size_t at = 0; at + 160 <= s.size(); at += 160) {
            feed(port, s.data() + at, 160);
            if (port.busy_tone_detected)
                return int((at + 160) / 640);
        }
        return -1;
    }
};

TEST_F(tone_detector_test, busy_cadences_and_constant_tones_from_sox)
{
    const samples busy_on = synth("0.5 sine 480 sine 620");
    const samples busy_on_long = synth("1 sine 480 sine 620");
    const samples steady = synth("5 sine 425");
    if (busy_on.empty() || steady.empty() || busy_on_long.empty())
        GTEST_SKIP() << "sox did not run";
    call_port& port = open_port("busy");
    port.tone_repeat_limit = 5;
    port.tone_threshold = 50;

    // 500 ms on, 500 ms off: set as the seventh tone segment begins (the
    // first segment does not count).
    samples cadence;
    for (int i = 0; i < 8; ++i) {
        append(cadence, busy_on);
        append(cadence, silence(4000));
    }
    const int at = blocks_until_busy(port, cadence);
    EXPECT_GE(at, (6 * 8000 + 1) / 640);
    EXPECT_LE(at, (6 * 8000 + 2 * 640) / 640 + 1);
    // Once set, further input is ignored.
    const tone_detector before = port.tone_state;
    feed(port, steady.data(), 640);
    EXPECT_EQ(port.tone_state.count, before.count);

    // 1 s segments are longer than a cadence allows.
    port.busy_tone_detected = false;
    port.tone_state.reset();
    samples slow;
    for (int i = 0; i < 10; ++i) {
        append(slow, busy_on_long);
        append(slow, silence(8000));
    }
    EXPECT_EQ(blocks_until_busy(port, slow), -1);

    // A steady 425 Hz tone: after 38 blocks of the same result.
    port.busy_tone_detected = false;
    port.tone_state.reset();
    EXPECT_EQ(blocks_until_busy(port, steady), 38);
    EXPECT_EQ(port.tone_state.last_result, '2');
}

TEST_F(tone_detector_test, classification_of_single_blocks_and_the_level_9_line)
{
    struct case_ {
        const char* effect;
        char result;
    };
    const case_ cases[] = {
        {"0.08 sine 350", '0'},  // loud enough to wrap 32-bit products
        {"0.08 sine 400", '1'}, {"0.08 sine 440", '3'},
        {"0.08 sine 480", 'n'}, {"0.08 sine 480 sine 620", 'd'}, {"0.08 sine 1000", 's'},
        {"0.08 sine 400 sine 440", 'n'},
    };
    call_port& port = open_port("classes");
    port.tone_threshold = 50;
    for (const case_& c : cases) {
        const samples s = synth(c.effect);
        if (s.empty())
            GTEST_SKIP() << "sox did not run";
        ASSERT_EQ(s.size(), 640u);
        for (int i = 0; i < 640; ++i)
            port.tone_state.values[i] = s[size_t(i)];
        EXPECT_EQ(detect_tone(port), c.result) << c.effect;
    }
    for (int i = 0; i < 640; ++i)
        port.tone_state.values[i] = 0;
    test_support::log_capture log(log_category_media, 9);
    EXPECT_EQ(detect_tone(port), 's');
    EXPECT_TRUE(log.has("9 Media: Tone 0000000 0 0 0")) << log.all();
}

TEST(dtmf_generator, pairs_are_continuous_across_frames_and_other_indices_are_silent)
{
    dtmf_generator g;
    for (int index : {12, 15, -1, 200}) {
        const shared_string frame = g.generate(index);
        EXPECT_EQ(frame.length(), 160);
        for (int16_t v : media_test::samples_of(frame))
            ASSERT_EQ(v, 0) << index;
    }
    // Two frames of "5" are one waveform: 770 + 1336 Hz from phase 0.
    samples two = media_test::samples_of(g.generate(5));
    append(two, media_test::samples_of(g.generate(5)));
    for (int n = 0; n < 160; ++n) {
        const int expected = int(2000 * std::sin(2 * M_PI * 5 * (n % 52) / 52.0)) +
                             int(2000 * std::sin(2 * M_PI * 1 * (n % 6) / 6.0));
        ASSERT_EQ(two[size_t(n)], expected) << n;
    }
    EXPECT_NEAR(media_test::amplitude_at(two, 769.23, 0, 160), 2000, 150);
    EXPECT_NEAR(media_test::amplitude_at(two, 1333.33, 0, 160), 2000, 150);
    // Another digit starts from phase 0; a reset does too.
    const samples one = media_test::samples_of(g.generate(1));
    EXPECT_EQ(one[0], 0);
    g.reset();
    EXPECT_EQ(media_test::samples_of(g.generate(1)), one);
}

TEST_F(tone_detector_test, the_send_path_tone_is_the_ports_generator)
{
    test_support::seam_override<message_bus_neighbours> saved_bus(bus_neighbours);
    wire_media();
    call_port& port = open_port("tone");
    port.send_inband_dtmf(5);
    port.send_inband_dtmf(5);
    ASSERT_EQ(rtp_test::sent.size(), 2u);
    samples heard;
    for (const rtp_test::sent_packet& p : rtp_test::sent) {
        transcoder t;
        append(heard, media_test::samples_of(t.decode(codec_pcmu, media_test::as_string(p.payload()), true)));
    }
    ASSERT_EQ(heard.size(), 320u);
    EXPECT_GT(media_test::amplitude_at(heard, 769.23, 0, 320), 1500);
    EXPECT_GT(media_test::amplitude_at(heard, 1333.33, 0, 320), 1500);
    // The phases went on from frame to frame; a reset restarts them.
    EXPECT_NE(port.dtmf_tone.low_phase, 0);
    port.dtmf_tone.reset();
    EXPECT_EQ(port.dtmf_tone.low_phase, 0);
    EXPECT_EQ(port.dtmf_tone.high_phase, 0);
}

} // namespace

} // namespace dtmf_tones_test_cpp

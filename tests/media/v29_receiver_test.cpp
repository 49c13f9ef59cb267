// The V.29 receiver: carrier detection, training and data, against
// spandsp's V.29 modulator (a real peer, linked into this test program
// only) and, for the faults a real modulator does not make, a small V.29
// modulator of the test's own written from ITU-T V.29.
#include "media/v29_receiver.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "support/log_capture.h"

extern "C" {
#include <spandsp.h>
}

namespace v29_receiver_test_cpp {

using namespace pbx;

namespace {

// The statuses reported, from the log lines.
std::vector<int> statuses(const test_support::log_capture& log)
{
    // The index gives the status: entry i stands for the value -1 - i, so CARRIER_DOWN is -1 and
    // TRAINING_FAILED is -5. Moving a name shifts the numbers the tests expect.
    static const char* names[] = {"CARRIER_DOWN", "CARRIER_UP", "TRAINING_IN_PROGRESS", "TRAINING_SUCCEEDED",
                                  "TRAINING_FAILED"};
    std::vector<int> out;
    for (const std::string& line : log.lines()) {
        for (int i = 0; i < 5; ++i)
            if (line == std::string("9 V28 status ") + names[i])
                out.push_back(-1 - i);
    }
    return out;
}

// rfind with start 0 can match only at the beginning of the line, which makes it a starts-with
// test.
bool has_prefix(const test_support::log_capture& log, const std::string& prefix)
{
    for (const std::string& line : log.lines())
        if (line.rfind(prefix, 0) == 0)
            return true;
    return false;
}

// Runs audio through the receiver in 80-sample blocks; the bits it
// delivered.
std::vector<int> run(v29_receiver& rx, const std::vector<int16_t>& audio)
{
    std::vector<int> bits;
    for (size_t at = 0; at < audio.size(); at += 80) {
        const int n = int(std::min<size_t>(80, audio.size() - at));
        rx.receive(audio.data() + at, n);
        for (int i = 0; i < rx.out_count; ++i)
            bits.push_back(rx.out_bit(i));
        // The bits are taken after each block and the count is cleared here, so no bit is
        // collected twice and the buffer has room for the next block.
        rx.out_count = 0;
    }
    return bits;
}

// ---- a test modulator from ITU-T V.29 ----

struct test_modulator {
    int rate = 9600;
    double carrier_hz = 1700.0;
    double amplitude = 1200.0; // per unit of the signal-point grid
    // Symbols to send before stopping (0: all of them).
    int stop_after = 0;

    // One complex point per symbol period, 2400 a second. training() and data() append to it in
    // call order, and audio() renders the whole list.
    std::vector<std::complex<double>> symbols;

    // Appends 48 silent symbols, 128 that alternate between the first two points of the rate's
    // row, and 384 drawn from the last two: 560 symbols, about 233 ms. It has to be called before
    // data().
    void training()
    {
        static const std::complex<double> a_b_c_d[3][4] = {
            {{-3, 0}, {3, -3}, {3, 0}, {-3, 3}}, // 9600
            {{-3, 0}, {1, -1}, {3, 0}, {-1, 1}}, // 7200
            {{0, -3}, {-3, 0}, {3, 0}, {0, 3}},  // 4800
        };
        const auto& p = a_b_c_d[rate == 9600 ? 0 : (rate == 7200 ? 1 : 2)];
        for (int i = 0; i < 48; ++i)
            symbols.push_back(0);
        for (int i = 0; i < 128; ++i)
            symbols.push_back(p[i & 1]);
        // A seven-bit register whose low bit picks the third or fourth point; the new top bit is
        // the XOR of the two lowest. From 0x2A it goes to 0x55, then 0x6A, so the choices begin 0,
        // 1, 0. A start value of zero would never leave zero.
        uint8_t reg = 0x2A;
        for (int i = 0; i < 384; ++i) {
            const int bit = reg & 1;
            reg = uint8_t((reg >> 1) | (((reg ^ (reg >> 1)) & 1) << 6));
            symbols.push_back(p[2 + bit]);
        }
    }

    // Scrambler history and carrier phase live outside data(), so several calls form one
    // continuous stream. Resetting either between calls would break the descrambling or the phase
    // differences at the joint.
    uint32_t scramble = 0;
    int phase = 0;
    void data(const std::vector<int>& bits)
    {
        // inverse of the phase-change table: bits (Q2 lowest) to steps
        static const int step_of_bits[8] = {1, 6, 2, 5, 0, 7, 3, 4};
        const int per = rate == 9600 ? 4 : 3;
        // Bits left over that do not fill a symbol are dropped, so callers pass multiples of 4 at
        // 9600 and of 3 at 7200.
        for (size_t at = 0; at + size_t(per) <= bits.size(); at += size_t(per)) {
            int q[4];
            for (int i = 0; i < per; ++i) {
                // Each bit is XORed with the scrambled bits sent 18 and 23 places earlier. Bit 0
                // of the history is the latest one, so those are bits 17 and 22.
                const int out = (bits[at + size_t(i)] ^ int(scramble >> 17) ^ int(scramble >> 22)) & 1;
                scramble = (scramble << 1) | uint32_t(out);
                q[i] = out;
            }
            // At four bits per symbol the first one selects the outer eight points; at three bits
            // only the inner eight are used. Scrambled bits 1,0,0,0 from phase 0 give step 1, so
            // index 1 + 8 and the point (3, 3).
            const int q1 = per == 4 ? q[0] : 0;
            const int* phase_bits = per == 4 ? q + 1 : q;
            phase = (phase + step_of_bits[phase_bits[0] | (phase_bits[1] << 1) | (phase_bits[2] << 2)]) & 7;
            static const std::complex<double> points[16] = {
                {3, 0}, {1, 1}, {0, 3}, {-1, 1}, {-3, 0}, {-1, -1}, {0, -3}, {1, -1},
                {5, 0}, {3, 3}, {0, 5}, {-3, 3}, {-5, 0}, {-3, -3}, {0, -5}, {3, -3}};
            symbols.push_back(points[phase + 8 * q1]);
        }
    }

    std::vector<int16_t> audio() const
    {
        const size_t count = stop_after > 0 ? size_t(stop_after) : symbols.size();
        const double sps = 8000.0 / 2400.0;
        // Eight extra symbol periods let the pulses of the last symbols die away before the audio
        // ends.
        const size_t samples = size_t(double(count + 8) * sps);
        std::vector<int16_t> out(samples);
        for (size_t n = 0; n < samples; ++n) {
            const double t = double(n) / sps; // in symbols
            std::complex<double> s = 0;
            const long k0 = long(std::floor(t)) - 4;
            // A sample sums the pulses of up to ten symbols around it; those further away are left
            // out as negligible.
            for (long k = k0; k <= k0 + 9; ++k) {
                if (k < 0 || size_t(k) >= count)
                    continue;
                const double x = t - double(k);
                // root-raised-cosine, roll-off 0.5
                double g;
                // The general formula divides zero by zero at x = 0 and x = ±0.5, so both places
                // use their limits. They do occur: samples are 0.3 symbol apart, so sample 10
                // falls on symbol 3 and sample 5 halfway between symbols 1 and 2.
                if (std::fabs(x) < 1e-9)
                    g = 1.0 - 0.5 + 2.0 / M_PI;
                else if (std::fabs(std::fabs(x) - 0.5) < 1e-9)
                    g = 0.5 / std::sqrt(2.0) * ((1 + 2 / M_PI) * std::sin(M_PI / 2) + (1 - 2 / M_PI) * std::cos(M_PI / 2));
                else
                    g = (std::sin(M_PI * x * 0.5) + 2.0 * x * std::cos(M_PI * x * 1.5)) / (M_PI * x * (1 - 4 * x * x));
                s += symbols[size_t(k)] * g;
            }
            const double w = 2.0 * M_PI * carrier_hz * double(n) / 8000.0;
            out[n] = int16_t(std::lround(amplitude * (s.real() * std::cos(w) - s.imag() * std::sin(w))));
        }
        return out;
    }
};

std::vector<int> pseudo_random_bits(int n, uint32_t seed)
{
    std::vector<int> bits;
    for (int i = 0; i < n; ++i) {
        // Fixed seeds make each run repeatable. The top bit is taken because the low bits of such
        // a generator repeat after very few steps.
        seed = seed * 1664525u + 1013904223u;
        bits.push_back(int(seed >> 31));
    }
    return bits;
}

struct spandsp_source {
    std::vector<int> bits;
    size_t next = 0;
};

// Called by the modulator for each bit it wants. The end-of-data status makes it wind down and
// stop by itself.
int spandsp_get_bit(void* user)
{
    auto* s = static_cast<spandsp_source*>(user);
    if (s->next >= s->bits.size())
        return SIG_STATUS_END_OF_DATA;
    return s->bits[s->next++];
}

// The position of needle in haystack, -1 when absent.
long find_bits(const std::vector<int>& haystack, const std::vector<int>& needle)
{
    if (needle.size() > haystack.size())
        return -1;
    for (size_t at = 0; at + needle.size() <= haystack.size(); ++at)
        if (std::equal(needle.begin(), needle.end(), haystack.begin() + long(at)))
            return long(at);
    return -1;
}

} // namespace

TEST(v29_receiver, silence_delivers_nothing)
{
    const test_support::log_capture log(log_category_media, 9);
    v29_receiver rx;
    rx.setup(9600);
    std::vector<int16_t> audio(8000, 0);
    // faint noise below the carrier threshold
    uint32_t seed = 5;
    for (int16_t& v : audio) {
        seed = seed * 1103515245u + 12345u;
        // The values run from -30 to 30.
        v = int16_t(int(seed >> 16) % 61 - 30);
    }
    EXPECT_TRUE(run(rx, audio).empty());
    EXPECT_TRUE(rx.last_status == 0 || rx.last_status == -1);
    EXPECT_TRUE(statuses(log).empty());
}

TEST(v29_receiver, setup_thresholds_and_other_rates)
{
    v29_receiver rx;
    rx.setup(9600);
    // The expected value truncates twice, before and after the factor 0.4, because the comparison
    // is exact. It comes to about 261,000.
    EXPECT_EQ(rx.carrier_on_power, int32_t(0.4 * int32_t(std::pow(10.0, -3.216) * 32767.0 * 32767.0)));
    // A refused rate is reported and leaves the current one in force.
    EXPECT_EQ(rx.restart(2400), -1);
    EXPECT_EQ(rx.bit_rate, 9600);
    rx.setup(14400);
    EXPECT_EQ(rx.bit_rate, 9600);
    EXPECT_EQ(rx.restart(7200), 0);
    EXPECT_EQ(rx.bit_rate, 7200);
}

// A carrier that stops within the training: up, then down, and no bits.
TEST(v29_receiver, carrier_drop_within_training)
{
    const test_support::log_capture log(log_category_media, 9);
    test_modulator tx;
    tx.training();
    // The carrier ends 100 symbols into the 384-symbol segment, so training has begun but cannot
    // complete.
    tx.stop_after = 48 + 128 + 100;
    std::vector<int16_t> audio = tx.audio();
    audio.resize(audio.size() + 4000, 0);
    v29_receiver rx;
    rx.setup(9600);
    EXPECT_TRUE(run(rx, audio).empty());
    const std::vector<int> s = statuses(log);
    // An assertion, because front() and back() need a non-empty vector. Further statuses between
    // up and down are allowed.
    ASSERT_GE(s.size(), 2u) << log.all();
    EXPECT_EQ(s.front(), -2);
    EXPECT_EQ(s.back(), -1);
    EXPECT_EQ(rx.last_status, -1);
}

// Our own modulator: a clean signal trains and gives the data bits; one
// 25 Hz off the carrier fails the training sequence.
TEST(v29_receiver, test_modulator_cases)
{
    struct case_ {
        int rate;
        double carrier;
        bool trains;
    } cases[] = {{9600, 1700, true}, {7200, 1700, true}, {9600, 1710, true}, {9600, 1725, false}, {9600, 1675, false}};
    for (const case_& c : cases) {
        const test_support::log_capture log(log_category_media, 9);
        test_modulator tx;
        tx.rate = c.rate;
        tx.carrier_hz = c.carrier;
        tx.training();
        // 48 symbols of scrambled ones go ahead of the data: 192 bits at 9600, 144 at 7200.
        tx.data(std::vector<int>(48 * (c.rate == 9600 ? 4 : 3), 1));
        const std::vector<int> sent = pseudo_random_bits(4800, 77);
        tx.data(sent);
        std::vector<int16_t> audio = tx.audio();
        audio.resize(audio.size() + 2000, 0);
        v29_receiver rx;
        rx.setup(c.rate);
        const std::vector<int> got = run(rx, audio);
        if (c.trains) {
            // The prefix test settles it: any mismatch figure is accepted, not just 0.
            EXPECT_TRUE(log.has("9 Training succeeded at " + std::to_string(c.rate) + "bps (constellation mismatch 0)") ||
                        has_prefix(log, "9 Training succeeded at " + std::to_string(c.rate) + "bps"))
                << c.rate << " " << c.carrier << "\n" << log.all();
            // The match may start anywhere, because other bits can surround the data. With 100
            // bits cut from each end, 4600 consecutive bits still have to arrive without an error.
            const std::vector<int> middle(sent.begin() + 100, sent.end() - 100);
            EXPECT_GE(find_bits(got, middle), 0) << c.rate << " " << c.carrier;
        } else {
            EXPECT_TRUE(log.has("9 Training failed (sequence failed)")) << c.carrier << "\n" << log.all();
            EXPECT_TRUE(got.empty());
        }
    }
}

// spandsp's V.29 modulator at 9600 and 7200: training, then scrambled data;
// the receiver reports carrier up, training, success and then, when the
// modulator stops, carrier down, and delivers the bits it was given.
TEST(v29_receiver, spandsp_modulator_trains_and_delivers_its_bits_real_peer)
{
    for (int rate : {9600, 7200}) {
        const test_support::log_capture log(log_category_media, 9);
        spandsp_source source;
        source.bits = pseudo_random_bits(9600 * 2, uint32_t(rate));
        // A null state makes spandsp allocate one, which v29_tx_free releases below. The modulator
        // keeps the pointer to source, so source must outlive it.
        v29_tx_state_t* tx = v29_tx_init(nullptr, rate, false, spandsp_get_bit, &source);
        ASSERT_NE(tx, nullptr);
        v29_tx_power(tx, -14.0f);
        std::vector<int16_t> audio(800, 0);
        int16_t block[80];
        // The limit of 2000 blocks, 20 seconds of audio, only keeps the loop finite; the data
        // lasts less than 3 seconds. A short block marks the end and its samples still count.
        for (int i = 0; i < 2000; ++i) {
            const int n = v29_tx(tx, block, 80);
            audio.insert(audio.end(), block, block + n);
            if (n < 80)
                break;
        }
        audio.resize(audio.size() + 1600, 0);
        v29_tx_free(tx);

        v29_receiver rx;
        rx.setup(rate);
        const std::vector<int> got = run(rx, audio);
        const std::vector<int> s = statuses(log);
        // The exact list is required: up, training, succeeded, down, each once and in this order.
        EXPECT_EQ(s, (std::vector<int>{-2, -3, -4, -1})) << rate << "\n" << log.all();
        EXPECT_TRUE(has_prefix(log, "9 Training succeeded at " + std::to_string(rate) + "bps (constellation mismatch "))
            << log.all();
        // Checked first because the loop below indexes got by the length of the source. The
        // comparison starts at bit 0, so nothing may be delivered ahead of the data.
        ASSERT_GE(got.size(), source.bits.size()) << rate;
        int wrong = 0;
        for (size_t i = 0; i < source.bits.size(); ++i)
            wrong += source.bits[i] != got[i];
        // Every bit at both rates (at 7200 a 16-point decision once took
        // noisy inner points for outer ones).
        EXPECT_EQ(wrong, 0) << rate;
    }
}

// More than 512 bits in one block: the excess is lost and logged.
TEST(v29_receiver, block_over_512_bits_overflows)
{
    const test_support::log_capture log(log_category_media, 9);
    test_modulator tx;
    tx.training();
    tx.data(std::vector<int>(48 * 4, 1));
    tx.data(pseudo_random_bits(4000, 3));
    const std::vector<int16_t> audio = tx.audio();
    v29_receiver rx;
    rx.setup(9600);
    // The whole signal goes in as one block. run() would not overflow, as 80 samples carry 24
    // symbols, or 96 bits, and it empties the buffer each time.
    rx.receive(audio.data(), int32_t(audio.size()));
    EXPECT_EQ(rx.out_count, 512);
    EXPECT_TRUE(log.has("0 V29 buffer overflow")) << log.all();
}

} // namespace v29_receiver_test_cpp

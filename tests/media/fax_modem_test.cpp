// The audio fax modem's T.30 procedure: what the caller hears after the
// start, the frames it sends and takes, its waits and the DCS settings.
#include "media/fax_modem.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "bus/queues.h"
#include "callport/call_port.h"
#include "media/hdlc.h"
#include "media/media_files.h"
#include "sip/name_addr.h"
#include "support/log_capture.h"

namespace fax_modem_test_cpp {

using namespace pbx;

namespace {

shared_string octets(std::initializer_list<int> list)
{
    shared_string s;
    for (int v : list)
        s.append(char(v));
    return s;
}

shared_string framed(shared_string frame)
{
    hdlc_append_fcs(frame);
    return frame;
}

std::vector<int16_t> samples_of(const shared_string& block)
{
    std::vector<int16_t> out(size_t(block.length() / 2));
    std::memcpy(out.data(), block.data(), out.size() * 2);
    return out;
}

// The amplitude of the tone at hz in a block (Goertzel).
double tone_amplitude(const std::vector<int16_t>& x, double hz)
{
    const double w = 2.0 * M_PI * hz / 8000.0;
    const double c = 2.0 * std::cos(w);
    double s1 = 0, s2 = 0;
    for (int16_t v : x) {
        const double s0 = v + c * s1 - s2;
        s2 = s1;
        s1 = s0;
    }
    const double power = s1 * s1 + s2 * s2 - c * s1 * s2;
    return 2.0 * std::sqrt(power) / double(x.size());
}

shared_string silence_block() { return shared_string(char(0), 160); }

class fax_modem_test : public testing::Test {
protected:
    void SetUp() override
    {
        media_files_reset();
        srv_run_mutex.lock("fax_modem_test", 1);
    }
    void TearDown() override
    {
        srv_run_mutex.unlock("fax_modem_test", 1);
        media_files_reset();
    }
    // Ticks until the state is reached (at most limit ticks); the ticks
    // taken, -1 when it was not reached.
    int tick_until(int32_t state, int limit)
    {
        for (int i = 0; i < limit; ++i) {
            if (modem.state == state)
                return i;
            modem.tick();
        }
        return modem.state == state ? limit : -1;
    }
    bool logged_prefix(const test_support::log_capture& log, const std::string& prefix)
    {
        for (const std::string& line : log.lines())
            if (line.rfind(prefix, 0) == 0)
                return true;
        return false;
    }

    fax_modem modem;
};

} // namespace

// 1 s silence, 3.3 s of 2100 Hz at 4554, 1 s silence, then the V.21 tones
// of flags, CSI and DIS; Goertzel filters on each 10 ms block.
TEST_F(fax_modem_test, answer_tone_sequence)
{
    const test_support::log_capture log(log_category_media, 9);
    modem.start("+49 30 1234", "/tmp/x.pdf", 0, 3);
    EXPECT_EQ(modem.state, 1);
    EXPECT_TRUE(log.has("7 Goto CED")) << log.all();

    enum kind { quiet, answer_tone, v21, other };
    std::vector<kind> blocks;
    int answer_samples = 0;
    for (int b = 0; b < 900; ++b) {
        const std::vector<int16_t> x = samples_of(modem.tick());
        ASSERT_EQ(x.size(), 80u);
        int nonzero = 0;
        for (int16_t v : x)
            nonzero += v != 0;
        const double a2100 = tone_amplitude(x, 2100);
        const double a1650 = tone_amplitude(x, 1650);
        const double a1850 = tone_amplitude(x, 1850);
        if (nonzero == 0) {
            blocks.push_back(quiet);
        } else if (nonzero == 80 && a2100 > 4400 && a2100 < 4700) {
            blocks.push_back(answer_tone);
            answer_samples += 80;
        } else if (a1650 + a1850 > 2000 && a2100 < 0.5 * (a1650 + a1850)) {
            blocks.push_back(v21);
        } else {
            blocks.push_back(other); // a block with a tone edge
            if (a2100 > 1000)
                answer_samples += nonzero;
        }
    }
    // Runs of block kinds, ignoring the single edge blocks.
    std::vector<std::pair<kind, int>> runs;
    for (kind k : blocks) {
        if (k == other)
            continue;
        if (runs.empty() || runs.back().first != k)
            runs.emplace_back(k, 0);
        ++runs.back().second;
    }
    ASSERT_GE(runs.size(), 5u);
    EXPECT_EQ(runs[0].first, quiet);
    EXPECT_NEAR(runs[0].second, 100, 1);
    EXPECT_EQ(runs[1].first, answer_tone);
    EXPECT_NEAR(answer_samples, 991 * 80 / 3, 30); // 991 symbol times
    EXPECT_EQ(runs[2].first, quiet);
    EXPECT_NEAR(runs[2].second, 100, 2);
    EXPECT_EQ(runs[3].first, v21);
    // 44 flags and CSI, 7 flags, DIS, 3 flags and two 0s: as many blocks as
    // a third of the symbols, but for the edge blocks.
    v21_modem symbols;
    symbols.send_frames(shared_string("\xFF\x03\x40" "         4321 03 94+", 23),
                        shared_string("\xFF\x13\x80\x00\x46\x78", 6));
    size_t first_v21 = 0;
    while (first_v21 < blocks.size() && blocks[first_v21] != v21)
        ++first_v21;
    size_t end_v21 = first_v21;
    while (end_v21 < blocks.size() && blocks[end_v21] != quiet)
        ++end_v21;
    EXPECT_NEAR(double(end_v21 - first_v21), symbols.tx_symbols.length() / 3.0, 2);
    EXPECT_EQ(runs[4].first, quiet);
    EXPECT_TRUE(log.has("7 Send CSI FF0340202020202020202020343332312030332039342B")) << log.all();
    EXPECT_TRUE(log.has("7 Send DIS FF1380004678")) << log.all();
    EXPECT_TRUE(log.has("9 Wait for DCS"));
    EXPECT_EQ(modem.state, 3);
}

// Without DCS the CSI and DIS come again 3 s after they end, without limit.
TEST_F(fax_modem_test, csi_and_dis_repeat_without_dcs)
{
    const test_support::log_capture log(log_category_media, 9);
    modem.start("1", "/tmp/x.pdf", 0, 3);
    ASSERT_GT(tick_until(3, 1000), 0);
    for (int round = 0; round < 5; ++round) {
        const int32_t deadline = modem.deadline;
        int waited = 0;
        while (modem.state == 3 && waited < 400) {
            modem.receive(silence_block());
            modem.tick();
            ++waited;
        }
        EXPECT_EQ(modem.state, 2) << round;
        EXPECT_EQ(waited, 301) << round; // deadline 24000 samples after the end
        EXPECT_GE(modem.sample_clock, deadline);
        ASSERT_GT(tick_until(3, 400), 0);
    }
    EXPECT_EQ(log.count("7 Send DIS FF1380004678"), 6);
}

// The rate and the coding from DCS; an unknown modem trains at 9600.
TEST_F(fax_modem_test, dcs_settings)
{
    struct case_ {
        uint8_t second_octet;
        int32_t rate;
        int32_t k;
        const char* logged;
    } cases[] = {
        {0x04 | 0x02, 9600, 0, nullptr},           // bits 11..14 = 1,0,0,0 (and bit 10)
        {0x0C, 7200, 0, nullptr},                  // 1,1,0,0
        {0x08, 9600, 0, "5 Unknown FAX modem 2"},  // 0,1,0,0
        {0x00, 9600, 0, "5 Unknown FAX modem 0"},
        {0x04 | 0x80, 9600, 4, "9 DCS: Two-dimensional coding"},
    };
    for (const case_& c : cases) {
        const test_support::log_capture log(log_category_media, 9);
        fax_modem m;
        m.start("1", "/tmp/x.pdf", 0, 3);
        m.state = 3;
        m.handle_frame(framed(octets({0xFF, 0x13, 0x83, 0x00, c.second_octet, 0x00})));
        EXPECT_EQ(m.state, 4);
        EXPECT_EQ(m.rate, c.rate) << int(c.second_octet);
        EXPECT_EQ(m.v29.bit_rate, c.rate);
        EXPECT_EQ(m.page.k, c.k);
        EXPECT_EQ(m.deadline, m.sample_clock + 24000);
        EXPECT_TRUE(log.has("6 FAX rate " + std::to_string(c.rate))) << log.all();
        if (c.logged) {
            EXPECT_TRUE(log.has(c.logged)) << log.all();
        }
        if (c.second_octet & 0x02) {
            EXPECT_TRUE(log.has("9 DCS: Receiver fax operation"));
        }
    }
}

// No training within 3 s of DCS: FTT (FCF octet 0x45), then waiting for
// DCS again.
TEST_F(fax_modem_test, no_training_sends_ftt)
{
    const test_support::log_capture log(log_category_media, 9);
    modem.start("1", "/tmp/x.pdf", 0, 3);
    ASSERT_GT(tick_until(3, 1000), 0);
    modem.handle_frame(framed(octets({0xFF, 0x13, 0x83, 0x00, 0x04, 0x00})));
    ASSERT_EQ(modem.state, 4);
    int ticks = 0;
    while (modem.state == 4 && ticks < 400) {
        const std::vector<int16_t> x = samples_of(modem.tick());
        for (int16_t v : x)
            ASSERT_EQ(v, 0); // the modem listens
        modem.receive(silence_block());
        ++ticks;
    }
    EXPECT_EQ(modem.state, 5);
    EXPECT_NEAR(ticks, 300, 1);
    EXPECT_TRUE(log.has("7 Port 3: Training failed")) << log.all();
    EXPECT_TRUE(log.has("7 Send FTT FF1345")) << log.all();
    EXPECT_GT(tick_until(3, 1000), 0);
}

// MPS closes the page and answers MCF, then waits for the next page; TSI
// names the sender; EOP closes the page, answers MCF and writes the
// document.
TEST_F(fax_modem_test, mps_and_eop)
{
    const test_support::log_capture log(log_category_media, 9);
    modem.start("1", "/tmp/fax-modem-test.pdf", 0, 3);
    modem.state = 3;
    modem.handle_frame(framed(octets({0xFF, 0x03, 0x43, ' ', ' ', '1', '2', ' ', '3', '+'})));
    EXPECT_EQ(modem.sender_id.equals("+321"), true) << std::string(modem.sender_id.data(), size_t(modem.sender_id.length()));
    EXPECT_TRUE(log.has("6 Sender +321")) << log.all();
    modem.handle_frame(framed(octets({0xFF, 0x13, 0x83, 0x00, 0x04, 0x00})));
    modem.state = 8;
    modem.handle_frame(framed(octets({0xFF, 0x13, 0x4F})));
    EXPECT_EQ(modem.state, 9);
    EXPECT_EQ(modem.page.page_count, 1);
    EXPECT_TRUE(log.has("7 Send MCF FF138C")) << log.all();
    ASSERT_GT(tick_until(7, 1000), 0);
    EXPECT_TRUE(log.has("9 Wait for page"));
    modem.state = 8;
    modem.handle_frame(framed(octets({0xFF, 0x13, 0x2F})));
    EXPECT_EQ(modem.state, 10);
    EXPECT_EQ(modem.page.page_count, 2);
    EXPECT_TRUE(log.has("4 Port 3: Successfully received 2 FAX pages from +321 (write to /tmp/fax-modem-test.pdf)"))
        << log.all();
    // another frame: logged, nothing changes
    modem.handle_frame(framed(octets({0xFF, 0x13, 0xFB})));
    EXPECT_TRUE(log.has("9 Received message FB")) << log.all();
    EXPECT_EQ(modem.state, 10);
    // a wrong control octet is not handled
    modem.state = 8;
    modem.handle_frame(framed(octets({0xFF, 0x23, 0x2F})));
    EXPECT_EQ(modem.state, 8);
    modem.reset();
    EXPECT_EQ(modem.state, 0);
    EXPECT_EQ(modem.page.page_count, 0);
}

// A fax received as audio starts the port's own fax modem with the port's
// number as its identity; the send clock's tick and the receive path reach
// it, and clearing the port turns it off.
TEST_F(fax_modem_test, the_port_runs_its_own_fax_modem)
{
    call_port port;
    port.domain_id = 7;
    port.port_index = 2;
    port.local_party = name_addr::from_text("<sip:1@pbx.example>");
    port.start_fax("/tmp/x.pdf", false);
    EXPECT_EQ(port.fax_modem_state.state, 1);
    EXPECT_TRUE(port.fax_modem_state.local_id.equals("1"));
    EXPECT_TRUE(port.fax_modem_state.file_name.equals("/tmp/x.pdf"));
    EXPECT_EQ(port.fax_modem_state.log_domain, 7);
    EXPECT_EQ(port.fax_modem_state.port, 2);
    const int32_t clock = port.fax_modem_state.sample_clock;
    EXPECT_EQ(port.fax_modem_state.tick().length(), 160);
    EXPECT_EQ(port.fax_modem_state.sample_clock, clock + 80);
    port.fax_modem_state.state = 3;
    port.fax_modem_state.receive(silence_block());
    EXPECT_NE(port.fax_modem_state.fsk.rx_phase[0], 0u); // the samples reached the demodulator
    port.fax_modem_state.reset();
    EXPECT_EQ(port.fax_modem_state.state, 0);
}

} // namespace fax_modem_test_cpp

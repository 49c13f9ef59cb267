// The audio fax modem against spandsp (Debian's libspandsp, linked into
// this test program only) as a real peer: its V.21 channel 2 modem with
// HDLC framing both ways, its V.29 modulator into our V.29 receiver, and
// its T.30 fax sender against our fax modem.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bus/queues.h"
#include "media/fax_modem.h"
#include "media/g711.h"
#include "media/hdlc.h"
#include "media/media_files.h"
#include "media/v21_modem.h"
#include "media/v29_receiver.h"
#include "support/fax_tiff.h"
#include "support/log_capture.h"

extern "C" {
#include <spandsp.h>
}

namespace fax_modem_spandsp_test_cpp {

using namespace pbx;

namespace {

std::string hex(const uint8_t* p, int n)
{
    static const char* digits = "0123456789ABCDEF";
    std::string out;
    for (int i = 0; i < n; ++i) {
        out += digits[p[i] >> 4];
        out += digits[p[i] & 15];
    }
    return out;
}
std::string hex(const shared_string& s) { return hex(reinterpret_cast<const uint8_t*>(s.data()), s.length()); }

struct received_frames {
    std::vector<std::string> good;
    int bad = 0;
};

void collect_frame(void* user, const uint8_t* frame, int len, int ok)
{
    auto* r = static_cast<received_frames*>(user);
    if (len <= 0)
        return; // a status report
    if (ok)
        r->good.push_back(hex(frame, len));
    else
        ++r->bad;
}

// Frames for spandsp's HDLC transmitter, one at a time as it asks.
struct frame_queue {
    hdlc_tx_state_t* hdlc = nullptr;
    std::vector<std::vector<uint8_t>> frames;
    size_t next = 0;
};

void next_frame(void* user)
{
    auto* q = static_cast<frame_queue*>(user);
    if (q->next < q->frames.size()) {
        const std::vector<uint8_t>& f = q->frames[q->next++];
        hdlc_tx_frame(q->hdlc, f.data(), f.size());
    }
}

} // namespace

// spandsp's V.21 channel 2 modulator sends HDLC frames (with its own flags
// and FCS) at -14 dBm0 with white noise 20 dB below: our demodulator finds
// the same frames with good FCS.
TEST(fax_modem, spandsp_v21_frames_reach_our_demodulator_real_peer)
{
    const std::vector<std::vector<uint8_t>> frames = {
        {0xFF, 0x03, 0x43, ' ', ' ', '4', '3', '2', '1'},               // TSI
        {0xFF, 0x13, 0x83, 0x00, 0x46, 0x78, 0x01, 0x02},               // DCS
        {0xFF, 0x13, 0x2F},                                             // EOP
        {0xFF, 0x13, 0xFF, 0xFE, 0x7E, 0x7E, 0x3F, 0x00, 0xF8, 0x1F},   // stuffing
    };
    frame_queue queue;
    queue.frames = frames;
    hdlc_tx_state_t* hdlc = hdlc_tx_init(nullptr, false, 2, false, next_frame, &queue);
    queue.hdlc = hdlc;
    fsk_tx_state_t* fsk = fsk_tx_init(nullptr, &preset_fsk_specs[FSK_V21CH2],
                                      reinterpret_cast<get_bit_func_t>(hdlc_tx_get_bit), hdlc);
    fsk_tx_power(fsk, -14.0f);
    awgn_state_t* noise = awgn_init_dbm0(nullptr, 1234567, -34.0f);
    ASSERT_TRUE(hdlc && fsk && noise);

    v21_modem ours;
    std::vector<std::string> got;
    std::vector<std::string> expected;
    int16_t amp[80];
    hdlc_tx_flags(hdlc, 40);
    for (const auto& f : frames) {
        shared_string with_fcs(reinterpret_cast<const char*>(f.data()), int(f.size()));
        hdlc_append_fcs(with_fcs);
        expected.push_back(hex(with_fcs));
    }
    // Silence with noise first, then the frames (about 2.5 s).
    for (int block = 0; block < 400; ++block) {
        if (block < 50)
            std::memset(amp, 0, sizeof amp);
        else
            fsk_tx(fsk, amp, 80);
        for (int16_t& v : amp) {
            ours.demodulate(int16_t(std::clamp(int(v) + int(awgn(noise)), -32768, 32767)));
            // (noise alone may make short frames with a bad FCS)
            if (!ours.rx_done.empty()) {
                if (hdlc_check(ours.rx_done) == hdlc_good_residue)
                    got.push_back(hex(ours.rx_done));
                ours.rx_done.clear();
            }
        }
    }
    EXPECT_EQ(got, expected);
    fsk_tx_free(fsk);
    hdlc_tx_free(hdlc);
    awgn_free(noise);
}

// Our answer: spandsp's V.21 demodulator and HDLC receiver read CSI and DIS
// with good FCS from what the fax modem sends.
TEST(fax_modem, spandsp_reads_our_csi_and_dis_real_peer)
{
    received_frames r;
    hdlc_rx_state_t* hdlc = hdlc_rx_init(nullptr, false, true, 5, collect_frame, &r);
    fsk_rx_state_t* fsk = fsk_rx_init(nullptr, &preset_fsk_specs[FSK_V21CH2], FSK_FRAME_MODE_SYNC,
                                      reinterpret_cast<put_bit_func_t>(hdlc_rx_put_bit), hdlc);
    ASSERT_TRUE(hdlc && fsk);
    fax_modem modem;
    modem.start("+49 30 1234", "/tmp/x.pdf", 0, 3);
    for (int block = 0; block < 900 && modem.state != 3; ++block) {
        const shared_string out = modem.tick();
        int16_t amp[80];
        std::memcpy(amp, out.data(), sizeof amp);
        fsk_rx(fsk, amp, 80);
    }
    // a little more: the last flags
    int16_t quiet[80] = {};
    for (int i = 0; i < 20; ++i)
        fsk_rx(fsk, quiet, 80);
    EXPECT_EQ(r.good, (std::vector<std::string>{
                          // CSI: the identity last character first, padded
                          "FF0340202020202020202020343332312030332039342B",
                          "FF1380004678",
                      }));
    EXPECT_EQ(r.bad, 0);
    fsk_rx_free(fsk);
    hdlc_rx_free(hdlc);
}

// ---- end to end: spandsp's fax sender against our fax modem ----

namespace {

// The page the sender sends: 1728 x 400 (fine), white with a black block
// over columns 200..899 and rows 100..299.
bool write_test_page(const std::string& file)
{
    fax_tiff::layout page;
    page.rows = 400;
    page.y_resolution = 196.0f;
    page.compression = COMPRESSION_CCITTFAX4;
    return fax_tiff::write(file, page, [](int, int x, int y) { return y >= 100 && y < 300 && x >= 200 && x < 900; });
}

struct sender_result {
    bool done = false;
    int code = -1;
};

void sender_phase_e(t30_state_t*, void* user, int completion_code)
{
    auto* r = static_cast<sender_result*>(user);
    r->done = true;
    r->code = completion_code;
}

// One 10 ms block through G.711 u-law both ways, as the call port's send
// and receive paths carry it.
void through_ulaw(int16_t* samples, int n)
{
    for (int i = 0; i < n; ++i)
        samples[i] = pbx::ulaw_to_linear(pbx::linear_to_ulaw(samples[i]));
}

std::string run_output(const std::string& command)
{
    std::string out;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe)
        return out;
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0)
        out.append(buffer, n);
    pclose(pipe);
    return out;
}

} // namespace

TEST(fax_modem, spandsp_fax_sender_sends_one_page_real_peer)
{
    char pattern[] = "/tmp/fax_modem_XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const std::string dir = pattern;
    const std::string tiff = dir + "/page.tif";
    ASSERT_TRUE(write_test_page(tiff));

    const test_support::log_capture log(log_category_media, 9);
    media_files_reset();
    srv_run_mutex.lock("fax_modem_spandsp_test", 1);

    fax_state_t* sender = fax_init(nullptr, true);
    ASSERT_NE(sender, nullptr);
    t30_state_t* t30 = fax_get_t30_state(sender);
    t30_set_tx_file(t30, tiff.c_str(), -1, -1);
    t30_set_tx_ident(t30, "+1 555 0100");
    t30_set_supported_modems(t30, T30_SUPPORT_V29);
    t30_set_ecm_capability(t30, false);
    sender_result result;
    t30_set_phase_e_handler(t30, sender_phase_e, &result);
    fax_set_transmit_on_idle(sender, true);

    fax_modem modem;
    const std::string pdf = dir + "/fax.pdf";
    modem.start("+49 30 1234", pdf.c_str(), 0, 5);
    // Simulated time: at most 3 minutes of audio.
    int blocks = 0;
    for (; blocks < 18000 && !(result.done && modem.state == 10); ++blocks) {
        const shared_string ours = modem.tick();
        int16_t to_sender[80];
        std::memcpy(to_sender, ours.data(), sizeof to_sender);
        through_ulaw(to_sender, 80);
        fax_rx(sender, to_sender, 80);

        int16_t from_sender[80] = {};
        fax_tx(sender, from_sender, 80);
        through_ulaw(from_sender, 80);
        const int32_t s = modem.state;
        if (s == 3 || s == 4 || s == 7 || s == 8)
            modem.receive(shared_string(reinterpret_cast<const char*>(from_sender), 160));
    }
    t30_stats_t stats;
    t30_get_transfer_statistics(t30, &stats);
    srv_run_mutex.unlock("fax_modem_spandsp_test", 1);
    fax_free(sender);

    EXPECT_TRUE(result.done) << log.all();
    EXPECT_EQ(result.code, T30_ERR_OK) << t30_completion_code_to_str(result.code);
    EXPECT_EQ(stats.pages_tx, 1);
    EXPECT_EQ(modem.state, 10) << log.all();
    EXPECT_EQ(modem.page.page_count, 1);
    // the training check and the page both trained the V.29 receiver
    int trained = 0, training_bits = 0;
    for (const std::string& line : log.lines()) {
        trained += line.rfind("9 Training succeeded at 9600bps", 0) == 0;
        training_bits += line.rfind("7 Port 5: Received ", 0) == 0 && line.find(" training bits") != std::string::npos;
    }
    EXPECT_EQ(trained, 2) << log.all();
    EXPECT_EQ(training_bits, 1) << log.all();
    EXPECT_TRUE(log.has("4 Port 5: Successfully received 1 FAX pages from +15550100 (write to " + pdf + ")"))
        << log.all();

    // poppler renders the page: the black block where the sender had it.
    std::ofstream(pdf, std::ios::binary)
        << std::string(modem.page.pdf_document().data(), size_t(modem.page.pdf_document().length()));
    media_files_reset();
    EXPECT_EQ(run_output("pdftoppm -gray -r 72 " + pdf + " " + dir + "/p 2>&1"), "");
    std::ifstream in(dir + "/p-1.pgm", std::ios::binary);
    std::string magic;
    int w = 0, h = 0, max = 0;
    in >> magic >> w >> h >> max;
    in.get();
    ASSERT_EQ(magic, "P5");
    std::vector<unsigned char> pixels(size_t(w) * size_t(h));
    in.read(reinterpret_cast<char*>(pixels.data()), std::streamsize(pixels.size()));
    // columns 200..899 of 1728 across the page width
    int black_inside = 0, black_outside = 0, rows_with_black = 0;
    for (int y = 0; y < h; ++y) {
        bool any = false;
        for (int x = 0; x < w; ++x) {
            if (pixels[size_t(y * w + x)] >= 128)
                continue;
            any = true;
            const double column = double(x) * 1728.0 / w;
            if (column > 210 && column < 890)
                ++black_inside;
            else if (column < 190 || column > 910)
                ++black_outside;
        }
        rows_with_black += any;
    }
    EXPECT_GT(black_inside, 0);
    EXPECT_EQ(black_outside, 0);
    EXPECT_GT(rows_with_black, 10);
    std::filesystem::remove_all(dir);
}

} // namespace fax_modem_spandsp_test_cpp

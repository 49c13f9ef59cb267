// A real fax sender end to end: Debian's spandsp T.38 terminal sends a
// one-page TIFF, its IFPs framed as UDPTL (with three redundant copies)
// over loopback, into a call port in fax mode. Simulated time runs both
// sides in step, 20 ms at a time; poppler renders the received PDF, which
// must show the sent page pixel for pixel.
#include <gtest/gtest.h>

#include <unistd.h>

#include <spandsp.h>

#include <cstdint>
#include <cstdio>
#include <deque>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bus/media_cmds_neighbours.h"
#include "bus/neighbours.h"
#include "bus/queues.h"
#include "callport/call_port.h"
#include "callport/wiring.h"
#include "callport/neighbours.h"
#include "core/encoding.h"
#include "core/text_of.h"
#include "core/time_ms.h"
#include "media/fax_receiver.h"
#include "media/media_files.h"
#include "media/wire_media.h"
#include "net/address.h"
#include "net/udp_socket.h"
#include "sip/neighbours.h"
#include "support/fax_tiff.h"
#include "support/run_peer.h"
#include "support/seam_override.h"

namespace fax_spandsp_test_cpp {

using namespace pbx;

namespace {

constexpr int page_width = fax_tiff::width;
constexpr int page_rows = fax_tiff::layout{}.rows;

// The test page: runs of many lengths, all-white rows, a solid band and
// single-pixel stripes.
bool black(int x, int y)
{
    if (y % 17 == 5)
        return false;
    if (y >= 60 && y < 66)
        return x >= 100 && x < 1600;
    if (y >= 90 && y < 94)
        return x % 4 < 2;
    return ((x / (3 + y % 29)) + y / 4) % 3 == 0;
}

bool write_tiff(const std::string& path)
{
    return fax_tiff::write(path, fax_tiff::layout{}, [](int, int x, int y) { return black(x, y); });
}

int64_t sim_ms = 0;
int64_t sim_clock() { return sim_ms * counter_frequency / 1000; }

// The sending terminal: spandsp's T.38 side, its UDPTL framing with up to
// three secondaries, and its loopback socket.
struct sender {
    t38_terminal_state_t* terminal = nullptr;
    udp_socket socket;
    int seq = 0;
    std::deque<std::string> history; // newest first
    int completion = -1;
    bool done = false;

    static int send_ifp(t38_core_state_t*, void* user, const uint8_t* buf, int len, int)
    {
        sender& s = *static_cast<sender*>(user);
        const std::string ifp(reinterpret_cast<const char*>(buf), size_t(len));
        std::string packet;
        packet += char(s.seq >> 8);
        packet += char(s.seq);
        packet += char(len);
        packet += ifp;
        packet += '\0';
        packet += char(s.history.size());
        for (const std::string& old : s.history)
            packet += char(old.size()) + old;
        s.history.push_front(ifp);
        if (s.history.size() > 3)
            s.history.pop_back();
        s.seq = (s.seq + 1) & 0xFFFF;
        s.socket.send(packet.data(), int(packet.size()));
        return 0;
    }
    static void phase_e(t30_state_t*, void* user, int code)
    {
        sender& s = *static_cast<sender*>(user);
        s.completion = code;
        s.done = true;
    }
};

// Our DIS (FF C8 01, FIF 00 76 1E) announces 1-D coding only. For the MR
// run the test sets the 2-D bit (bit 16: the last bit of the FIF's second
// octet as sent) on the DIS octet's way to spandsp, so that spandsp's 2-D
// coder feeds our MR decoder. frame: the HDLC octets of the frame so far.
void announce_2d(std::string& ifp, std::string& frame)
{
    if (ifp.size() < 3 || uint8_t(ifp[0]) != 0xC0 || ifp[1] != 1)
        return;
    const uint8_t field = uint8_t(ifp[2]);
    if (field == 0x80 && ifp.size() == 6) {
        if (frame == std::string("\xff\xc8\x01\x00", 4) && uint8_t(ifp[5]) == 0x76)
            ifp[5] = char(0x77);
        frame += ifp[5];
    } else if (field != 0x80) {
        frame.clear();
    }
}

std::string run_output(const std::string& command)
{
    const peer::result r = peer::run(command, "");
    return r.out;
}

// pdftoppm's gray bitmap of the page, width and height.
std::vector<uint8_t> read_pgm(const std::string& path, int& w, int& h)
{
    std::ifstream in(path, std::ios::binary);
    std::string magic;
    int max = 0;
    in >> magic >> w >> h >> max;
    in.get();
    std::vector<uint8_t> pixels(size_t(w) * size_t(h));
    in.read(reinterpret_cast<char*>(pixels.data()), std::streamsize(pixels.size()));
    return magic == "P5" && in ? pixels : std::vector<uint8_t>();
}

class fax_spandsp : public testing::TestWithParam<int> {
protected:
    void SetUp() override
    {
        fax_clock = sim_clock;
        sim_ms = 1000;
        srv_run_mutex.lock("fax_spandsp", 1);
        media_files_reset();
        wire_media();
        wire_port_media();
        char pattern[] = "/tmp/fax_spandsp_XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir_ = pattern;
    }
    void TearDown() override
    {
        media_files_reset();
        srv_run_mutex.unlock("fax_spandsp", 1);
        std::filesystem::remove_all(dir_);
    }

    std::string dir_;

private:
    test_support::seam_override<callport_services> saved_callport_{callport_neighbours};
    test_support::seam_override<media_command_services> saved_cmds_{media_cmd_neighbours};
    test_support::seam_override<message_bus_neighbours> saved_bus_{bus_neighbours};
    test_support::seam_override<sip_core_neighbours> saved_sip_{sip_neighbours};
    test_support::seam_override<decltype(fax_clock)> saved_clock_{fax_clock};
};

} // namespace

// Parameter: spandsp's compressions, 1-D only (MH) or 1-D and 2-D (MR).
TEST_P(fax_spandsp, spandsp_sends_a_page_that_poppler_renders_pixel_exact_real_peer)
{
    const bool mr = GetParam() != 0;
    ASSERT_TRUE(write_tiff(dir_ + "/page.tif"));
    const shared_string loopback = ip_text_to_bytes("127.0.0.1");

    // The port in fax mode, its T.38 socket on loopback.
    call_port port;
    port.port_index = 3;
    ASSERT_TRUE(port.t38_socket4.open(0, loopback, true));
    port.fax.reset();
    port.fax.port = 3;
    port.fax.local_id = "+49 30 1234";
    port.fax.file_name = "fax-e2e.pdf";

    sender s;
    ASSERT_TRUE(s.socket.open(0, loopback, true));
    s.socket.destination = address_port(loopback, port.t38_socket4.bound.port);
    // The destination the SDP would have given.
    port.set_t38_destination(address_port(loopback, s.socket.bound.port));

    s.terminal = t38_terminal_init(nullptr, 1, sender::send_ifp, &s);
    ASSERT_NE(s.terminal, nullptr);
    t38_core_state_t* core = t38_terminal_get_t38_core_state(s.terminal);
    t38_set_t38_version(core, 0);
    t38_set_data_rate_management_method(core, T38_DATA_RATE_MANAGEMENT_TRANSFERRED_TCF);
    t38_set_fastest_image_data_rate(core, 14400);
    t38_terminal_set_config(s.terminal, 0);
    t38_terminal_set_tep_mode(s.terminal, 0);
    t38_terminal_set_fill_bit_removal(s.terminal, 0);
    t30_state_t* t30 = t38_terminal_get_t30_state(s.terminal);
    t30_set_tx_ident(t30, "+1 555 0100");
    t30_set_ecm_capability(t30, 0);
    t30_set_supported_modems(t30, T30_SUPPORT_V27TER | T30_SUPPORT_V29);
    t30_set_supported_compressions(t30, T30_SUPPORT_T4_1D_COMPRESSION | (mr ? T30_SUPPORT_T4_2D_COMPRESSION : 0));
    t30_set_tx_file(t30, (dir_ + "/page.tif").c_str(), -1, -1);
    t30_set_phase_e_handler(t30, sender::phase_e, &s);

    char buffer[udp_socket::max_datagram];
    std::string frame;
    int last_seq = -1;
    // At most 90 s of fax time; the exchange takes about 15.
    int after_done = 0;
    for (int step = 0; step < 4500 && after_done < 100; ++step) {
        t38_terminal_send_timeout(s.terminal, 160);
        shared_string data;
        address_port from;
        while (port.t38_socket4.receive(data, from, buffer, sizeof buffer, false) && !data.empty()) {
            port.receive_t38(data, from, sim_clock());
            data.clear();
        }
        port.produce_rtp();
        while (s.socket.receive(data, from, buffer, sizeof buffer, false) && !data.empty()) {
            // The primary IFP is enough on loopback.
            const int length = uint8_t(data.at(2));
            if (data.length() >= 3 + length) {
                const uint16_t seq = uint16_t((uint8_t(data.at(0)) << 8) | uint8_t(data.at(1)));
                std::string ifp(data.data() + 3, size_t(length));
                // The port repeats its last packet while it has nothing new.
                if (mr && seq != last_seq)
                    announce_2d(ifp, frame);
                last_seq = seq;
                t38_core_rx_ifp_packet(core, reinterpret_cast<const uint8_t*>(ifp.data()), length, seq);
            }
            data.clear();
        }
        sim_ms += 20;
        if (s.done)
            ++after_done;
    }
    ASSERT_TRUE(s.done) << "spandsp did not finish; our state " << port.fax.state;
    EXPECT_EQ(s.completion, T30_ERR_OK) << t30_completion_code_to_str(s.completion);
    EXPECT_EQ(text_of(port.fax.remote_id), "+1 555 0100");
    t38_terminal_free(s.terminal);

    // The document as the port queued it for writing.
    std::string pdf;
    for (const media_request& r : media_requests)
        if (text_of(r.file_name) == "fax-e2e.pdf")
            pdf += text_of(r.data);
    ASSERT_FALSE(pdf.empty());
    const size_t image = pdf.find("/Subtype /Image");
    ASSERT_NE(image, std::string::npos);
    SCOPED_TRACE(pdf.substr(image, 200));
    EXPECT_NE(pdf.find(mr ? "/K 4" : "/K 0"), std::string::npos);
    EXPECT_NE(pdf.find("/Rows " + std::to_string(page_rows)), std::string::npos);
    const std::string file = dir_ + "/fax.pdf";
    std::ofstream(file, std::ios::binary) << pdf;

    const std::string info = run_output("pdfinfo " + file + " 2>&1");
    const size_t pages = info.find("Pages:");
    ASSERT_NE(pages, std::string::npos) << info;
    EXPECT_EQ(std::stoi(info.substr(pages + 6)), 1);

    // The image spans 610.56 pt for 1728 pixels and 794.88 pt for its rows
    // from the top of the page: at 72 * 1728 / 610.56 dpi each column is
    // one device pixel, each row about 18.7 device rows.
    const double dpi = 72.0 * page_width / 610.56;
    char resolution[32];
    std::snprintf(resolution, sizeof resolution, "%.6f", dpi);
    EXPECT_EQ(run_output("pdftoppm -gray -aa no -aaVector no -r " + std::string(resolution) + " " + file + " " +
                         dir_ + "/p 2>&1"),
              "");
    int w = 0, h = 0;
    const std::vector<uint8_t> pixels = read_pgm(dir_ + "/p-1.pgm", w, h);
    ASSERT_FALSE(pixels.empty());
    ASSERT_GE(w, page_width);
    const double row_height = 794.88 * dpi / 72.0 / page_rows;
    int wrong = 0;
    for (int y = 0; y < page_rows; ++y) {
        const int dy = int((y + 0.5) * row_height);
        ASSERT_LT(dy, h);
        for (int x = 0; x < page_width; ++x)
            wrong += black(x, y) != (pixels[size_t(dy) * size_t(w) + size_t(x)] < 128);
    }
    EXPECT_EQ(wrong, 0);
}

INSTANTIATE_TEST_SUITE_P(mh_and_mr, fax_spandsp, testing::Values(0, 1),
                         [](const testing::TestParamInfo<int>& info) { return info.param ? "mr" : "mh"; });

} // namespace fax_spandsp_test_cpp

// The V.21 modem of the audio fax: its symbols, tone generator, FSK
// demodulator and HDLC receiver (flags, stuffing, aborts, the frame cap
// and the repair of damaged frames).
#include "media/v21_modem.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "media/hdlc.h"
#include "support/log_capture.h"

namespace v21_modem_test_cpp {

using namespace pbx;

namespace {

shared_string octets(std::initializer_list<int> list)
{
    shared_string s;
    for (int v : list)
        s.append(char(v));
    return s;
}

std::string hex(const shared_string& s)
{
    static const char* digits = "0123456789ABCDEF";
    std::string out;
    for (int i = 0; i < s.length(); ++i) {
        out += digits[uint8_t(s.at(i)) >> 4];
        out += digits[uint8_t(s.at(i)) & 15];
    }
    return out;
}

// Every frame the receiver hands on while the bits of a symbol string
// ('0'/'1') go through it.
std::vector<std::string> frames_of_bits(v21_modem& rx, const std::string& bits)
{
    std::vector<std::string> out;
    for (char c : bits) {
        rx.hdlc_bit(c == '1');
        if (!rx.rx_done.empty()) {
            out.push_back(hex(rx.rx_done));
            rx.rx_done.clear();
        }
    }
    return out;
}

std::string symbols_of_frame(const shared_string& frame)
{
    v21_modem tx;
    tx.send_frame(frame);
    return std::string(tx.tx_symbols.data(), size_t(tx.tx_symbols.length()));
}

std::string with_fcs(shared_string frame)
{
    hdlc_append_fcs(frame);
    return hex(frame);
}

} // namespace

// Flags up to 350 symbols, the frame least significant bit first with a 0
// after five 1s, 3 flags and two 0s; two frames have 7 flags between them.
TEST(v21_modem, frame_symbols)
{
    const shared_string dis = octets({0xFF, 0x13, 0x80, 0x00, 0x46, 0x78});
    const std::string one = symbols_of_frame(dis);
    std::string flags;
    for (int i = 0; i < 44; ++i)
        flags += "01111110";
    ASSERT_EQ(one.substr(0, 352), flags);
    // FF then 13 (11001000 on the line): a 0 after each five 1s.
    EXPECT_EQ(one.substr(352, 18), "111110111110001000");
    EXPECT_EQ(one.substr(one.size() - 26), "011111100111111001111110" "00");

    v21_modem tx;
    const shared_string csi = octets({0xFF, 0x03, 0x40, 0x20});
    tx.send_frames(csi, dis);
    const std::string two(tx.tx_symbols.data(), size_t(tx.tx_symbols.length()));
    v21_modem rx;
    EXPECT_EQ(frames_of_bits(rx, two), (std::vector<std::string>{with_fcs(csi), with_fcs(dis)}));
}

TEST(v21_modem, hdlc_receiver_cases)
{
    const test_support::log_capture log(log_category_media, 9);
    const shared_string cfr = octets({0xFF, 0x13, 0x84});
    shared_string one_flip = cfr;
    hdlc_append_fcs(one_flip);
    shared_string three_flips = one_flip;
    one_flip.set_at(2, char(0x84 ^ 0x10));
    three_flips.set_at(1, char(0x13 ^ 0x01));
    three_flips.set_at(2, char(0x84 ^ 0x22));

    struct case_ {
        const char* name;
        std::string bits;
        std::vector<std::string> frames;
        const char* logged;
    };
    // Bits of a frame that already holds its (possibly damaged) FCS.
    auto bits_of = [](const shared_string& frame) {
        std::string out;
        int ones = 0;
        for (int i = 0; i < frame.length(); ++i)
            for (int b = 0; b < 8; ++b) {
                const bool bit = (uint8_t(frame.at(i)) >> b) & 1;
                out += bit ? '1' : '0';
                ones = bit ? ones + 1 : 0;
                if (ones == 5) {
                    out += '0';
                    ones = 0;
                }
            }
        return out;
    };
    const std::string flag = "01111110";
    shared_string good = cfr;
    hdlc_append_fcs(good);
    const case_ cases[] = {
        {"good", flag + bits_of(good) + flag, {hex(good)}, "8 Received V.21 HDLC FF1384EA7D"},
        {"one flip repaired", flag + bits_of(one_flip) + flag, {hex(good)}, "8 Received V.21 HDLC FF1384EA7D"},
        {"three flips handed on", flag + bits_of(three_flips) + flag, {hex(three_flips)},
         "9 V.21 HDLC CRC mismatch FF12A6EA7D"},
        // eleven 1s and a 0 abort the frame but keep its octets (FF 13):
        // the next octets continue it
        {"abort keeps octets",
         flag + bits_of(good.left(2)) + "111111111110" + bits_of(good.substr(2, 3)) + flag, {hex(good)},
         "8 Received V.21 HDLC FF1384EA7D"},
        // flags alone hand on nothing
        {"flags only", flag + flag + flag, {}, nullptr},
    };
    for (const case_& c : cases) {
        log.clear();
        v21_modem rx;
        if (std::string(c.name) == "abort keeps octets") {
            const std::string before_abort = flag + bits_of(good.left(2)) + "111111111110";
            EXPECT_TRUE(frames_of_bits(rx, before_abort).empty());
            EXPECT_EQ(hex(rx.rx_frame), "FF13");
            rx = v21_modem();
        }
        EXPECT_EQ(frames_of_bits(rx, c.bits), c.frames) << c.name;
        if (c.logged) {
            EXPECT_TRUE(log.has(c.logged)) << c.name << "\n" << log.all();
        }
    }
}

// Noise without flags: the frame never grows past the cap; the overlong
// frame is logged, dropped at the next flag, and the next frame is whole.
TEST(v21_modem, overlong_frame_is_aborted)
{
    const test_support::log_capture log(log_category_media, 9);
    v21_modem rx;
    std::string noise = "01111110";
    uint32_t seed = 1;
    for (int i = 0; i < 8 * 2000; ++i) {
        seed = seed * 1103515245u + 12345u;
        const bool bit = (seed >> 16) & 1;
        // never six 1s in a row
        noise += (bit && noise.size() >= 5 && noise.substr(noise.size() - 5) == "11111") ? '0' : (bit ? '1' : '0');
    }
    for (char c : noise) {
        rx.hdlc_bit(c == '1');
        ASSERT_LE(rx.rx_frame.length(), v21_frame_limit);
    }
    int aborted = 0;
    for (const std::string& line : log.lines())
        aborted += line.rfind("5 V.21 HDLC frame longer than 260 octets aborted", 0) == 0;
    EXPECT_GE(aborted, 1) << log.all();
    const shared_string cfr = octets({0xFF, 0x13, 0x84});
    const std::string next = symbols_of_frame(cfr);
    EXPECT_EQ(frames_of_bits(rx, next), std::vector<std::string>{with_fcs(cfr)});
}

// Our generator through our demodulator, with the answer tone and silence
// first (the receive side of a V.21 frame is tested against a real
// modulator in the fax modem's tests).
TEST(v21_modem, own_tones_demodulate)
{
    v21_modem tx;
    const shared_string csi = octets({0xFF, 0x03, 0x40, '1', '2', '3'});
    const shared_string dis = octets({0xFF, 0x13, 0x80, 0x00, 0x46, 0x78});
    tx.send_frames(csi, dis);
    v21_modem rx;
    std::vector<std::string> got;
    for (int n = 0; n < 8000 * 3; ++n) {
        rx.demodulate(tx.modulate());
        if (!rx.rx_done.empty()) {
            got.push_back(hex(rx.rx_done));
            rx.rx_done.clear();
        }
    }
    EXPECT_EQ(got, (std::vector<std::string>{with_fcs(csi), with_fcs(dis)}));
    EXPECT_FALSE(tx.symbols_left());
}

} // namespace v21_modem_test_cpp

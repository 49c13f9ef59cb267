// The T.30 receiver over T.38: its timeline, the frames it sends, the
// frames it takes, and the UDPTL framing both ways.
#include "media/fax_receiver.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <string>
#include <vector>

#include "bus/queues.h"
#include "core/logging.h"
#include "core/time_ms.h"
#include "media/media_files.h"
#include "callport/pcap_capture.h"
#include "core/encoding.h"
#include "support/run_peer.h"
#include "support/seam_override.h"

namespace fax_receiver_test_cpp {

using namespace pbx;

namespace {

std::string text_of(const shared_string& s) { return std::string(s.data(), size_t(s.length())); }

shared_string bytes(std::initializer_list<int> values)
{
    shared_string out;
    // Each value is narrowed to one octet, so callers can write 0xFF or 0xC8 without casts, where
    // a braced list of char would reject them.
    for (int v : values)
        out.append(char(v));
    return out;
}

// Time in ticks, which moves only when a test adds to it. Timeouts therefore never expire by
// themselves, however often tick() is called.
int64_t fake_now = 1;
int64_t fake_clock() { return fake_now; }

// Gives each test a freshly reset receiver on port 7, a hand-driven clock and an empty log at full
// media level. srv_run_mutex is held from SetUp to TearDown, so the receiver's methods run with it
// locked throughout the test body.
class fax_receiver_test : public testing::Test {
protected:
    void SetUp() override
    {
        fax_clock = fake_clock;
        fake_now = 1000;
        logging_on = true;
        global_log.levels[log_category_media] = 9;
        log_set_length(10000);
        // Clearing comes after logging is set up and before the test body, so that logged_line()
        // cannot match a line left by an earlier test.
        clear_log();
        media_files_reset();
        srv_run_mutex.lock("fax_receiver_test", 1);
        fax.reset();
        fax.port = 7;
        fax.local_id = "+49 30 1234";
        fax.file_name = "fax-1.pdf";
    }
    void TearDown() override
    {
        srv_run_mutex.unlock("fax_receiver_test", 1);
        media_files_reset();
        logging_on = false;
    }

    // Copies the texts while log_lock is held, so that callers can compare and count lines after
    // it is released.
    std::vector<std::string> logged()
    {
        std::vector<std::string> out;
        log_lock.lock("test", 1);
        for (const log_message& m : global_log.messages)
            out.push_back(text_of(m.text));
        log_lock.unlock("test", 2);
        return out;
    }
    bool logged_line(const std::string& text)
    {
        for (const std::string& line : logged())
            if (line == text)
                return true;
        return false;
    }

    // An HDLC frame handed in as the IFP decoder would: its octets, then a
    // frame end.
    void frame(std::initializer_list<int> values) { fax.receive_hdlc(bytes(values), true); }

    // Members are constructed before SetUp runs, so this one is handed fax_clock before fake_clock
    // replaces it.
    test_support::seam_override<decltype(fax_clock)> saved_clock{fax_clock};
    fax_receiver fax;
};

// The primary IFP of a UDPTL packet.
std::string primary_of(const shared_string& packet)
{
    // A packet starts with two sequence octets and one length octet, then the IFP. For 00 00 01 00
    // 00 00 the length is 1 and the result is the single octet 00. The packet must not be empty,
    // so callers pass only ticks that sent something.
    return text_of(packet.substr(3, uint8_t(packet.at(2))));
}

} // namespace

TEST_F(fax_receiver_test, timeline_sends_no_signal_then_preamble_then_csi)
{
    std::vector<shared_string> sent;
    for (int i = 0; i < 30; ++i)
        sent.push_back(fax.tick());
    EXPECT_TRUE(sent[0].empty());
    EXPECT_TRUE(sent[19].empty());
    // The explicit length of 6 keeps the zero octets, since a string built from the bare literal
    // would end at the first of them.
    EXPECT_EQ(text_of(sent[20]), std::string("\x00\x00\x01\x00\x00\x00", 6)); // seq 0, no-signal, no redundancy
    EXPECT_TRUE(sent[21].empty());
    EXPECT_EQ(fax.state, fax_send_dis);

    std::vector<shared_string> dis;
    // Index 62 is the last one checked: the preamble at 10 plus 52 ticks, hence 63 calls.
    for (int i = 0; i < 63; ++i)
        dis.push_back(fax.tick());
    for (int i = 0; i < 10; ++i)
        EXPECT_TRUE(dis[size_t(i)].empty()) << i;
    EXPECT_EQ(primary_of(dis[10]), std::string("\x06"));
    // Three octets of sequence and length, one of primary IFP, two for the recovery kind and the
    // secondary count, then the secondary's length and its one octet: 8 in all.
    EXPECT_EQ(dis[10].length(), 3 + 1 + 2 + 2); // with the no-signal as secondary
    EXPECT_TRUE(dis[11].empty());
    EXPECT_TRUE(dis[61].empty());
    // CSI's first octet 52 ticks after the preamble indicator.
    EXPECT_EQ(primary_of(dis[62]), std::string("\xC0\x01\x80\x00\x00\xFF", 6));
}

TEST_F(fax_receiver_test, csi_and_dis_frames_go_out_in_order)
{
    std::string hdlc;
    int frame_ends = 0;
    shared_string last;
    // The bound of 2000 ticks ends the loop even if the state is never reached; the expectation
    // after the loop then fails.
    for (int i = 0; i < 2000 && fax.state != fax_receive_dcs; ++i) {
        const shared_string packet = fax.tick();
        // tick() can hand out the same packet again, which must not be counted twice. Equal octets
        // in a row, such as the padding spaces, still count separately because their packets
        // differ in sequence number.
        if (packet.empty() || packet.equals(last))
            continue;
        last = packet;
        const std::string ifp = primary_of(packet);
        if (ifp.size() == 6 && ifp.compare(0, 3, "\xC0\x01\x80", 3) == 0)
            hdlc += ifp[5];
        else if (ifp == std::string("\xC0\x01\x20", 3) || ifp == std::string("\xC0\x01\x40", 3))
            frame_ends += ifp[2] == 0x40 ? 10 : 1;
    }
    EXPECT_EQ(fax.state, fax_receive_dcs);
    EXPECT_EQ(frame_ends, 11); // FCS-OK after CSI, FCS-OK-sig-end after DIS
    // "+49 30 1234" padded to 20, reversed, each octet bit-reversed.
    std::string csi = "\xFF\xC0\x02";
    const std::string id = "+49 30 1234         ";
    // The last character goes first. A padding space, 0x20, becomes 0x04, and the leading "+",
    // 0x2B, becomes 0xD4 and ends the frame.
    for (int i = 19; i >= 0; --i) {
        uint8_t v = uint8_t(id[size_t(i)]), r = 0;
        for (int b = 0; b < 8; ++b)
            if (v & (1 << b))
                r = uint8_t(r | (0x80 >> b));
        csi += char(r);
    }
    EXPECT_EQ(hdlc, csi + std::string("\xFF\xC8\x01\x00\x76\x1E", 6));
}

TEST_F(fax_receiver_test, dcs_timeouts_resend_dis_three_times_then_fail)
{
    fax.set_state(fax_receive_dcs);
    for (int round = 1; round <= 4; ++round) {
        // One tick more than five seconds puts the clock past the limit and not just on it.
        fake_now += ticks_from_seconds(5) + 1;
        const shared_string packet = fax.tick();
        if (round < 4) {
            EXPECT_EQ(fax.state, fax_send_dis) << round;
            // Skips the sending of DIS and waits again. The count of attempts must survive this
            // set_state call, or the fourth round would not fail.
            fax.set_state(fax_receive_dcs);
        } else {
            EXPECT_TRUE(packet.empty());
            EXPECT_EQ(fax.state, fax_failed);
            EXPECT_TRUE(fax.tick().empty());
        }
    }
    EXPECT_TRUE(logged_line("Port 7: Receiving FAX failed"));
}

TEST_F(fax_receiver_test, frames_move_the_states)
{
    // A short DCS: receive_training without page set-up.
    frame({0xFF, 0xC8, 0xC1, 0x00});
    EXPECT_EQ(fax.state, fax_receive_training);
    EXPECT_TRUE(fax.coding_line.empty());
    // A full DCS with two-dimensional coding sets K = 4.
    frame({0x12, 0xFF, 0xC8, 0xC1, 0x00, 0x47, 0x00});
    EXPECT_TRUE(logged_line("Port 7: Dropping first HDLC bytes 12ffc8c1004700"));
    // The information field is 00 47 00. The last bit of its second octet, 0x47, is set, and that
    // bit selects two-dimensional coding.
    EXPECT_EQ(fax.k, 4);
    EXPECT_EQ(fax.coding_line.size(), 1728u);
    // TSI: reversed, bit-reversed, trimmed.
    shared_string tsi = bytes({0xFF, 0xC0, 0xC2});
    // Spaces on both sides show that trimming works at either end, while the space inside the
    // number stays.
    const std::string id = "  555 1212          ";
    for (int i = 19; i >= 0; --i) {
        uint8_t v = uint8_t(id[size_t(i)]), r = 0;
        for (int b = 0; b < 8; ++b)
            if (v & (1 << b))
                r = uint8_t(r | (0x80 >> b));
        tsi.append(char(r));
    }
    fax.receive_hdlc(tsi, true);
    EXPECT_EQ(text_of(fax.remote_id), "555 1212");
    // Training ends: CFR.
    fax.t4_end(bytes({0, 0, 0}));
    EXPECT_EQ(fax.state, fax_send_cfr);
    // MPS in any state: MCF.
    fax.set_state(fax_idle);
    frame({0xFF, 0xC8, 0xF2});
    EXPECT_EQ(fax.state, fax_send_mcf);
    // Two EOPs write the document once.
    fax.set_state(fax_receive_next);
    frame({0xFF, 0xC8, 0xF4});
    frame({0xFF, 0xC8, 0xF4});
    EXPECT_EQ(fax.state, fax_send_mcf);
    ASSERT_EQ(media_requests.size(), 1u);
    // A single request both creates and finishes the file. The repeated EOP is still answered with
    // MCF, as a sender that missed the first answer needs, but it queues nothing more.
    EXPECT_TRUE(media_requests[0].create && media_requests[0].finish);
    EXPECT_TRUE(logged_line("Port 7: Successfully received 0 FAX pages from 555 1212 (write to fax-1.pdf)"));
}

TEST_F(fax_receiver_test, udptl_sending_carries_up_to_three_secondaries)
{
    // Sequence numbers 0 to 4 carry the octets 10 to 14 (hex). The last packet repeats 13, 12 and
    // 11, and 10 has already dropped out of the history.
    for (int i = 0; i < 5; ++i)
        fax.send_hdlc_field(bytes({0x80, 0, 0, 0x10 + i}));
    const std::string p = text_of(fax.out_packet);
    // Sequence 4, primary, then 3 secondaries newest first.
    const std::string ifp = std::string("\x06\xC0\x01\x80\x00\x00", 6);
    EXPECT_EQ(p, std::string("\x00\x04", 2) + ifp + "\x14" + std::string("\x00\x03", 2) + ifp + "\x13" + ifp +
                     "\x12" + ifp + "\x11");
    // After a reset numbering starts again at 0 and no old IFP is repeated, as the zero count in
    // the next packet shows.
    fax.reset();
    fax.send_hdlc_field(bytes({0x40}));
    EXPECT_EQ(text_of(fax.out_packet), std::string("\x00\x00\x03\xC0\x01\x40\x00\x00", 8));
    fax.send_indicator(3);
    // Indicator 3 is sent as 06, its value shifted left by one bit. The field sent just before
    // follows as the only secondary.
    EXPECT_EQ(text_of(fax.out_packet), std::string("\x00\x01\x01\x06\x00\x01\x03\xC0\x01\x40", 10));
}

namespace {

// A UDPTL packet of the sequence with an HDLC octet as primary and the
// octets of the earlier sequence numbers as secondaries (newest first).
shared_string udptl(int sequence, int octet, std::initializer_list<int> earlier)
{
    // The leading 6 is the length octet, so the result can be appended as it stands, both as
    // primary and as secondary.
    auto ifp = [](int v) { return bytes({6, 0xC0, 0x01, 0x80, 0x00, 0x00, v}); };
    shared_string p = bytes({sequence >> 8, sequence & 0xFF});
    p.append(ifp(octet));
    p.append(bytes({0, int(earlier.size())}));
    for (int v : earlier)
        p.append(ifp(v));
    return p;
}

} // namespace

TEST_F(fax_receiver_test, udptl_receiving_fills_gaps_from_redundancy_and_drops_old)
{
    EXPECT_TRUE(fax.receive_udptl(udptl(0, 0xA0, {})));
    // 2 before 1: the secondary copy of 1 first, then 2.
    EXPECT_TRUE(fax.receive_udptl(udptl(2, 0xA2, {0xA1, 0xA0})));
    EXPECT_TRUE(logged_line("Port 7: Received packet with wrong sequence number (2 != 1)"));
    const size_t lines = logged().size();
    EXPECT_TRUE(fax.receive_udptl(udptl(1, 0xEE, {0xA0})));
    // The late packet is accepted but changes nothing: no log line is added, and its octet EE is
    // absent from the buffer checked next.
    EXPECT_EQ(logged().size(), lines);
    EXPECT_EQ(text_of(fax.hdlc_buffer), "\xA0\xA1\xA2");
    EXPECT_EQ(fax.rx_seq, 3);
    // Eight secondaries: ignored whole.
    EXPECT_TRUE(fax.receive_udptl(udptl(3, 0xA3, {1, 2, 3, 4, 5, 6, 7, 8})));
    // The expected number stays at 3, so the primary of that packet was not taken either.
    EXPECT_EQ(fax.rx_seq, 3);
    // RTP-looking packets are refused.
    EXPECT_FALSE(fax.receive_udptl(bytes({0x80, 0, 0, 3, 0, 0, 0, 0, 0, 0, 0, 0, 0})));
    // The first two octets read as sequence number 0x8000. That is far from the expected 3, but
    // only 256 ahead of 0x7F00, so the same packet now passes as UDPTL.
    fax.rx_seq = 0x7F00;
    EXPECT_TRUE(fax.receive_udptl(bytes({0x80, 0, 0, 3, 0, 0, 0, 0, 0, 0, 0, 0, 0})));
}

TEST_F(fax_receiver_test, hdlc_buffer_stays_bounded_without_frame_end)
{
    // A hundred chunks of 100 octets offer 10000 octets, and the buffer stops exactly at its
    // limit.
    const shared_string chunk(char(0x55), 100);
    for (int i = 0; i < 100; ++i)
        fax.receive_hdlc(chunk, false);
    EXPECT_EQ(fax.hdlc_buffer.length(), hdlc_buffer_limit);
    // A frame end without data closes the oversized frame and empties the buffer, so the MPS that
    // follows is read as a frame of its own.
    fax.receive_hdlc(shared_string(), true);
    EXPECT_TRUE(fax.hdlc_buffer.empty());
    frame({0xFF, 0xC8, 0xF2});
    EXPECT_EQ(fax.state, fax_send_mcf);
}

// tshark reads every packet of the receiver's CSI and DIS as UDPTL with
// T.38 version 0 (tshark names the UDPTL dissector "t38"): indicators, HDLC data and frame ends, primary and
// secondary IFPs, without a malformed or error mark.
TEST_F(fax_receiver_test, tshark_dissects_our_udptl_real_peer)
{
    // The pcap file header in little-endian order: magic number, version 2.4, a snap length of
    // 65535 and link type 1, Ethernet.
    std::string file("\xd4\xc3\xb2\xa1\x02\x00\x04\x00\x00\x00\x00\x00\x00\x00\x00\x00\xff\xff\x00\x00\x01\x00\x00\x00",
                     24);
    // Source port 4001 must match the udp.port==4001 rule in the tshark command, which selects the
    // dissector.
    const address_port from(ip_text_to_bytes("127.0.0.1"), 4001);
    const address_port to(ip_text_to_bytes("127.0.0.1"), 5002);
    shared_string last;
    int packets = 0;
    for (int i = 0; i < 2000 && fax.state != fax_receive_dcs; ++i) {
        const shared_string packet = fax.tick();
        if (packet.empty() || packet.equals(last))
            continue;
        last = packet;
        const std::string frame = text_of(pcap_frame(packet, from, to));
        std::string record(16, '\0');
        record[0] = char(packets);
        // Writes the captured length at offset 8 and the original length at offset 12, both
        // little-endian and equal because no frame is cut short.
        for (int i2 = 0; i2 < 2; ++i2)
            for (int b = 0; b < 4; ++b)
                record[size_t(8 + 4 * i2 + b)] = char(frame.size() >> (8 * b));
        file += record + frame;
        ++packets;
    }
    // CSI has 23 octets and DIS 6, one packet for each; two indicators and two frame ends make 33.
    ASSERT_GT(packets, 30);
    char path[] = "/tmp/pbx_udptl_XXXXXX";
    const int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    close(fd);
    // The temporary stream is destroyed at the end of this statement, which flushes the file
    // before tshark opens it.
    std::ofstream(path, std::ios::binary) << file;
    const peer::result r = peer::run(std::string("tshark -n -r ") + path + " -d udp.port==4001,t38 -V 2>&1", "");
    // Removed before the assertions, so that a failing one leaves no file behind.
    unlink(path);
    ASSERT_TRUE(r.ok) << r.out;
    for (const char* part : {"no-signal", "v21-preamble", "hdlc-data", "hdlc-fcs-OK", "hdlc-fcs-OK-sig-end",
                             "secondary-ifp-packets item", "primary-ifp-packet", "t30-data: v21", "field-data: ff"})
        EXPECT_NE(r.out.find(part), std::string::npos) << part << "\n" << r.out.substr(0, 8000);
    for (const char* bad : {"Malformed", "Expert Info (Error", "Expert Info (Warning"})
        EXPECT_EQ(r.out.find(bad), std::string::npos) << bad << "\n" << r.out.substr(0, 6000);
}

TEST(fax_receiver, offered_faxes_never_overwrite_an_existing_file)
{
    char pattern[] = "/tmp/fax_names_XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const std::string saved = std::filesystem::current_path();
    // File names are checked relative to the working directory, so an empty one keeps existing
    // files from affecting the result.
    std::filesystem::current_path(pattern);
    const std::string first = text_of(next_fax_file_name());
    // The offset 4 skips "fax-", and atoi stops at the dot. Starting from whatever number comes
    // first avoids assuming that no name was handed out earlier in this process.
    const int n = std::atoi(first.c_str() + 4);
    EXPECT_EQ(first, "fax-" + std::to_string(n) + ".pdf");
    // The next two names exist (an earlier run's faxes): they are skipped.
    std::ofstream("fax-" + std::to_string(n + 1) + ".pdf") << "old";
    std::ofstream("fax-" + std::to_string(n + 2) + ".pdf") << "old";
    EXPECT_EQ(text_of(next_fax_file_name()), "fax-" + std::to_string(n + 3) + ".pdf");
    // Leaves the temporary directory before it is deleted, so that the process does not keep a
    // working directory that is gone.
    std::filesystem::current_path(saved);
    std::filesystem::remove_all(pattern);
}

} // namespace fax_receiver_test_cpp

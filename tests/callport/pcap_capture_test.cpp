// Packet capture: ports joining one capture file, held SIP messages, the
// record times, the synthetic frames and their checksums; tshark reads the
// file we write.
#include "callport/pcap_capture.h"
#include "callport/wiring.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "bus/catalogue.h"
#include "bus/dispatch.h"
#include "bus/neighbours.h"
#include "bus/queues.h"
#include "bus/sip_packets.h"
#include "bus/tlv.h"
#include "callport/call_port.h"
#include "callport/port_table.h"
#include "core/logging.h"
#include "media/media_files.h"
#include "callport/secure_media.h"
#include "rtp_support.h"
#include "support/log_capture.h"
#include "support/run_peer.h"
#include "support/seam_override.h"
#include "sip/neighbours.h"

namespace pcap_capture_test_cpp {

using namespace pbx;
using namespace rtp_test;

namespace {

int64_t pcap_now = 0;
int64_t fake_pcap_counter() { return pcap_now; }
int64_t fake_pcap_wall() { return 1'700'000'000'000; }

uint32_t le32(const std::string& s, size_t at)
{
    return uint32_t(uint8_t(s[at])) | uint32_t(uint8_t(s[at + 1])) << 8 | uint32_t(uint8_t(s[at + 2])) << 16 |
           uint32_t(uint8_t(s[at + 3])) << 24;
}

struct record {
    uint32_t seconds, micros, captured, wire;
    std::string frame;
};

// The writes queued for a file, joined; create and finish seen.
struct written {
    std::string bytes;
    bool created = false;
    bool finished = false;
};

written writes_of(const std::string& name)
{
    written w;
    for (const media_request& r : media_requests)
        if (r.type == media_request_write && text_of(r.file_name) == name) {
            w.bytes += text_of(r.data);
            w.created |= r.create;
            w.finished |= r.finish;
        }
    return w;
}

std::vector<record> records_of(const std::string& file)
{
    std::vector<record> out;
    for (size_t at = 24; at + 16 <= file.size();) {
        record r{le32(file, at), le32(file, at + 4), le32(file, at + 8), le32(file, at + 12), ""};
        r.frame = file.substr(at + 16, r.captured);
        out.push_back(r);
        at += 16 + r.captured;
    }
    return out;
}

address_port ap(const char* address, int port) { return address_port(ip_text_to_bytes(address), port); }

class pcap_capture_test : public rtp_fixture {
protected:
    void SetUp() override
    {
        rtp_fixture::SetUp();
        wire_port_media();
        pcap_counter = fake_pcap_counter;
        pcap_wall_clock = fake_pcap_wall;
        pcap_now = 50 * counter_frequency;
        media_requests.clear();
        pcap_captures.clear();
    }
    void TearDown() override
    {
        for (call_port& p : port_table)
            p.pcap_pending.clear();
        pcap_captures.clear();
        media_requests.clear();
        rtp_fixture::TearDown();
    }

private:
    test_support::seam_override<int64_t (*)()> saved_counter_{pcap_counter};
    test_support::seam_override<int64_t (*)()> saved_wall_{pcap_wall_clock};
};

} // namespace

TEST_F(pcap_capture_test, ports_join_one_file_named_by_the_capture_id)
{
    test_support::log_capture log(log_category_sip, 8);
    call_port& a = open_port("p1");
    call_port& b = open_port("p2");
    a.start_pcap(7, str("b"));
    b.start_pcap(7, str("b"));
    EXPECT_EQ(log.count("8 Port " + std::to_string(a.port_index) + ": Start PCAP for 7"), 1) << log.all();
    EXPECT_EQ(log.count("8 Port " + std::to_string(b.port_index) + ": Join PCAP for 7"), 1) << log.all();
    ASSERT_EQ(pcap_captures.size(), 1u);
    EXPECT_EQ(text_of(pcap_captures[7].writer.file_name), "b-0007.pcap");
    a.pcap_packet(str("one"), ap("10.0.0.1", 1), ap("10.0.0.2", 2));
    b.pcap_packet(str("two"), ap("10.0.0.2", 2), ap("10.0.0.1", 1));
    a.stop_pcap();
    EXPECT_TRUE(media_requests.empty()); // b still writes
    b.stop_pcap();
    const written w = writes_of("b-0007.pcap");
    EXPECT_TRUE(w.created);
    EXPECT_TRUE(w.finished);
    EXPECT_EQ(records_of(w.bytes).size(), 2u);
    EXPECT_TRUE(pcap_captures.empty());

    call_port& c = open_port("p3");
    c.start_pcap(300, str("/var/cap/b"));
    EXPECT_EQ(text_of(pcap_captures[300].writer.file_name), "/var/cap/b-012c.pcap");
    c.start_pcap(0, str("b"));
    EXPECT_TRUE(pcap_captures.empty());
}

TEST_F(pcap_capture_test, held_sip_first_with_its_time_and_unique_times)
{
    call_port& a = open_port("h1");
    a.pcap_sip_packet(str("INVITE sip:x SIP/2.0\r\n\r\n"), ap("192.0.2.1", 5060), ap("192.0.2.2", 5060));
    pcap_now += 2 * counter_frequency;
    a.start_pcap(9, str("h"));
    a.pcap_rtp_packet(str("rtp-1"), ap("192.0.2.2", 4000), ap("192.0.2.1", 5000), pcap_now);
    a.pcap_rtp_packet(str("rtp-2"), ap("192.0.2.2", 4000), ap("192.0.2.1", 5000), pcap_now);
    // An empty address is not kept.
    a.pcap_rtp_packet(str("lost"), address_port(), ap("192.0.2.1", 5000), pcap_now);
    a.clear();
    const std::vector<record> r = records_of(writes_of("h-0009.pcap").bytes);
    ASSERT_EQ(r.size(), 3u);
    EXPECT_NE(r[0].frame.find("INVITE"), std::string::npos);
    // The capture's clock starts with its first packet, the INVITE.
    EXPECT_EQ(r[0].seconds, 1'700'000'000u);
    EXPECT_EQ(r[0].micros, 0u);
    EXPECT_EQ(r[1].seconds, 1'700'000'002u);
    EXPECT_EQ(r[1].micros, 0u);
    EXPECT_EQ(r[2].micros, 1u);
    EXPECT_NE(r[2].frame.find("rtp-2"), std::string::npos);
}

TEST_F(pcap_capture_test, frames_and_checksums)
{
    const std::string payload(172, '\x33');
    struct case_ {
        const char* from;
        const char* to;
        size_t captured;
    } cases[] = {{"192.0.2.1", "192.0.2.2", 214}, {"2001:db8::1", "2001:db8::2", 234}};
    for (const case_& k : cases) {
        const std::string f = text_of(pcap_frame(str(payload), ap(k.from, 4000), ap(k.to, 5000)));
        ASSERT_EQ(f.size(), k.captured) << k.from;
        EXPECT_EQ(f.substr(f.size() - 172), payload);
        if (k.captured == 214) {
            EXPECT_EQ(uint8_t(f[12]), 0x08);
            // The header checksum verifies; the UDP checksum is 0.
            EXPECT_EQ(ip_checksum(ip_word_sum(f.data() + 14, 20)), 0xFFFF);
            EXPECT_EQ(f.substr(40, 2), std::string(2, '\0'));
        } else {
            EXPECT_EQ(uint8_t(f[13]), 0xdd);
            EXPECT_NE(f.substr(60, 2), std::string(2, '\0'));
        }
    }
    EXPECT_EQ(ip_word_sum("\x01\x02\x03", 3), 0x0102u + 0x0300u);
    // A sum that folds to ffff complements to 0, written as ffff.
    EXPECT_EQ(ip_checksum(0x1FFFE), 0xFFFF);
}

// tshark reads our file with UDP checksums checked and decodes SIP, RTP,
// RTCP and STUN.
TEST_F(pcap_capture_test, tshark_reads_the_capture_real_peer)
{
    call_port& a = open_port("t1");
    a.pcap_sip_packet(str("INVITE sip:bob@example.org SIP/2.0\r\nVia: SIP/2.0/UDP 192.0.2.1:5060;branch=z9hG4bK1\r\n"
                          "From: <sip:alice@example.org>;tag=1\r\nTo: <sip:bob@example.org>\r\nCall-ID: t1\r\n"
                          "CSeq: 1 INVITE\r\nMax-Forwards: 70\r\nContent-Length: 0\r\n\r\n"),
                      ap("2001:db8::1", 5060), ap("2001:db8::2", 5060));
    a.start_pcap(1, str("/tmp/pbx_capture_test"));
    std::string rtp(12, '\0');
    rtp[0] = char(0x80);
    rtp[3] = 1;
    rtp += std::string(160, '\xff');
    std::string rtcp("\x81\xcb\x00\x01\x11\x22\x33\x44", 8);
    std::string stun = std::string("\x00\x01\x00\x00\x21\x12\xa4\x42", 8) + "transactionX";
    for (const char* from : {"2001:db8::1", "192.0.2.1"}) {
        const char* to = std::string(from).find(':') != std::string::npos ? "2001:db8::2" : "192.0.2.2";
        pcap_now += counter_frequency / 50;
        a.pcap_packet(str(rtp), ap(from, 40000), ap(to, 40010));
        a.pcap_packet(str(rtcp), ap(from, 40001), ap(to, 40011));
        a.pcap_packet(str(stun), ap(from, 40020), ap(to, 40021));
    }
    a.clear();
    const written w = writes_of("/tmp/pbx_capture_test-0001.pcap");
    ASSERT_TRUE(w.finished);
    char path[] = "/tmp/pbx_pcap_XXXXXX";
    const int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    close(fd);
    std::ofstream(path, std::ios::binary) << w.bytes;
    const peer::result r =
        peer::run(std::string("tshark -n -r ") + path +
                      " -o udp.check_checksum:TRUE -d udp.port==40000,rtp -d udp.port==40001,rtcp -d udp.port==40020,stun"
                      " -T fields -e frame.protocols -e udp.checksum.status 2>&1",
                  "");
    unlink(path);
    ASSERT_TRUE(r.ok) << r.out;
    for (const char* part : {"ipv6:udp:sip", "ip:udp:rtp", "ipv6:udp:rtp", "ip:udp:rtcp", "ipv6:udp:rtcp",
                             "ipv6:udp:stun", "ip:udp:stun"})
        EXPECT_NE(r.out.find(part), std::string::npos) << part << "\n" << r.out;
    EXPECT_EQ(r.out.find("Bad"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("Malformed"), std::string::npos) << r.out;
    // IPv6 checksums verify ("Good" is status 1).
    EXPECT_NE(r.out.find("\t1"), std::string::npos) << r.out;
}

// The capture messages of the bus, handled as the program wires them.
class pcap_capture_wired : public pcap_capture_test {
protected:
    void SetUp() override
    {
        pcap_capture_test::SetUp();
        wire_callport();
        wire_port_media();
    }

private:
    test_support::seam_override<message_bus_neighbours> saved_bus_{bus_neighbours};
    test_support::seam_override<sip_core_neighbours> saved_sip_{sip_neighbours};
    test_support::seam_override<decltype(bus_handlers.to_server)> saved_srv_{bus_handlers.to_server};
};

TEST_F(pcap_capture_wired, captured_packets_reach_only_the_ports_in_use)
{
    EXPECT_EQ(bus_handlers.to_server[to_server::capture_packet], &soap_capture_packet);
    EXPECT_EQ(sip_neighbours.pcap_sip_packet, &pcap_port_sip_packet);
    call_port& a = open_port("c1");
    const int32_t free_slot = a.port_index + 1;
    const address_port local = ap("10.0.0.1", 5060), remote = ap("192.0.2.7", 5062);
    post_packet_capture(a.port_index, str("BYE sip:x SIP/2.0"), local, remote);
    post_packet_capture(free_slot, str("free slot"), local, remote);
    post_packet_capture(1024, str("ignored"), local, remote);
    post_packet_capture(-1, str("ignored"), local, remote);
    pbxsrv_post(tlv_encode(to_server::capture_packet, tlv_encode(73, str("no port"))));
    pbxsrv_soap();
    // Without a capture the port holds the message until one starts.
    ASSERT_EQ(a.pcap_pending.size(), 1u);
    EXPECT_EQ(text_of(a.pcap_pending[0].packet), "BYE sip:x SIP/2.0");
    EXPECT_TRUE(a.pcap_pending[0].source == local);
    EXPECT_TRUE(a.pcap_pending[0].destination == remote);
    for (const call_port& p : port_table) {
        if (&p != &a) {
            EXPECT_TRUE(p.pcap_pending.empty()) << p.port_index;
        }
    }
}

TEST_F(pcap_capture_wired, set_pcap_starts_the_capture_of_the_port_its_reference_names)
{
    EXPECT_EQ(bus_handlers.to_server[to_server::set_pcap], &soap_set_pcap);
    call_port& a = open_port("s1");
    call_port& b = open_port("s2");
    struct case_ {
        const char* name;
        std::string reference;
        int32_t row; // 0: the control half's message without a row
        const char* path;
        std::vector<int32_t> members; // of capture 7
    };
    const case_ cases[] = {
        {"by port number", std::to_string(a.port_index), 7, "pcap/20240309/0705", {a.port_index}},
        {"by Call-ID, joining", "s2", 7, "pcap/20240309/0705", {a.port_index, b.port_index}},
        {"a free slot", std::to_string(b.port_index + 1), 9, "x", {a.port_index, b.port_index}},
        {"no row: the port leaves", std::to_string(a.port_index), 0, "", {b.port_index}},
    };
    for (const case_& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.row > 0) {
            // Message 70 as the control half builds it for a call object row.
            tlv_builder m;
            m.add(tag_reference, str(c.reference));
            m.add_int(tag_pcap_call_row, c.row);
            m.add(tag_pcap_path, str(c.path));
            pbxsrv_post(m.message(to_server::set_pcap));
        } else {
            post_set_pcap(str(c.reference), 0);
        }
        pbxsrv_soap();
        ASSERT_EQ(pcap_captures.count(7), 1u);
        EXPECT_EQ(text_of(pcap_captures[7].writer.file_name), "pcap/20240309/0705-0007.pcap");
        EXPECT_EQ(std::vector<int32_t>(pcap_captures[7].members.begin(), pcap_captures[7].members.end()), c.members);
        EXPECT_EQ(pcap_captures.count(9), 0u);
    }
    EXPECT_EQ(a.pcap_id, 0);
    EXPECT_EQ(b.pcap_id, 7);
}

} // namespace pcap_capture_test_cpp

// RTCP of call ports: the report timer, the compound report and its RFC
// values, the BYE, the relay keep-alive, received reports and SRTCP;
// tshark dissects what we send.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "callport/call_port.h"
#include "callport/wiring.h"
#include "callport/neighbours.h"
#include "core/encoding.h"
#include "core/logging.h"
#include "callport/pcap_capture.h"
#include "callport/secure_media.h"
#include "rtp_support.h"
#include "sip/neighbours.h"
#include "support/log_capture.h"
#include "support/run_peer.h"
#include "support/seam_override.h"

namespace rtcp_test_cpp {

using namespace pbx;
using namespace rtp_test;

namespace {

// Wall clock in milliseconds. It is a global because the clock seam is a plain function pointer
// and cannot carry state of its own.
int64_t wall_now = 0;
int64_t fake_wall() { return wall_now; }

// Reads four bytes in network order. The casts to uint8_t matter because char may be signed, and a
// byte such as 0xAA would otherwise spill ones into the higher bytes. The caller must make sure
// that at + 3 lies inside the string.
uint32_t u32(const std::string& s, size_t at)
{
    return uint32_t(uint8_t(s[at])) << 24 | uint32_t(uint8_t(s[at + 1])) << 16 | uint32_t(uint8_t(s[at + 2])) << 8 |
           uint8_t(s[at + 3]);
}

std::string hex(const std::string& s) { return text_of(hex_encode(str(s), false)); }

// The packets of a compound: (type, bytes).
std::vector<std::pair<int, std::string>> split(const std::string& compound)
{
    std::vector<std::pair<int, std::string>> out;
    for (size_t at = 0; at + 4 <= compound.size();) {
        // The length field counts 32-bit words minus one: a value of 6 means (6 + 1) * 4 = 28
        // bytes. The size is thus at least 4, so the loop moves on even for a length of zero.
        const size_t size = (size_t(uint8_t(compound[at + 2]) << 8 | uint8_t(compound[at + 3])) + 1) * 4;
        out.push_back({uint8_t(compound[at + 1]), compound.substr(at, size)});
        at += size;
    }
    return out;
}

// Builds an RTP packet with a 12-byte header: version 2, payload type 0, and all numbers in
// network order. The 160 payload bytes match 20 ms at 8 kHz, which is why the callers advance the
// timestamp by 160 per packet.
std::string rtp(uint16_t seq, uint32_t ts, uint32_t ssrc)
{
    std::string p(12, '\0');
    p[0] = char(0x80);
    p[2] = char(seq >> 8);
    p[3] = char(seq);
    for (int i = 0; i < 4; ++i) {
        p[size_t(4 + i)] = char(ts >> (24 - 8 * i));
        p[size_t(8 + i)] = char(ssrc >> (24 - 8 * i));
    }
    return p + std::string(160, '\x7f');
}

class rtcp : public rtp_fixture {
protected:
    void SetUp() override
    {
        // The base sets up first; the assignments below then put the media wiring, the agent name
        // and the clock in place for RTCP.
        rtp_fixture::SetUp();
        wire_port_media();
        sip_neighbours.user_agent = [] { return shared_string("telmond-test"); };
        rtcp_wall_clock = fake_wall;
        // A fixed start of 1,700,000,000 seconds makes the NTP time in the sender report
        // predictable.
        wall_now = 1'700'000'000'000;
    }
    void TearDown() override
    {
        // Captures are global, so they are dropped before the base takes down the rest.
        pcap_captures.clear();
        rtp_fixture::TearDown();
    }

    // Opens a port that is ready to report: it has a destination, a name and a remote stream. A
    // test that wants silence clears rx_ssrc again.
    static call_port& reporting_port(const std::string& name)
    {
        call_port& port = open_port(name);
        port.rtcp_destination = address_port(ip_text_to_bytes("127.0.0.1"), 4001);
        port.rtcp_cname = str("alice@example.org");
        // The same four bytes as the 0xAABBCCDD passed to rtp, so packets built there belong to
        // the known stream.
        port.rx_ssrc = str("\xAA\xBB\xCC\xDD");
        return port;
    }

    // The RTCP packets sent (to port 4001).
    static std::vector<std::string> reports()
    {
        // Goes through everything sent so far and does not empty the list. Tests clear it
        // themselves before they look at a further report.
        std::vector<std::string> out;
        for (const sent_packet& p : sent)
            if (p.to.port == 4001)
                out.push_back(p.bytes);
        return out;
    }

private:
    // Members are constructed before SetUp runs, so both overrides see the seams as they were
    // before the fixture assigns its own functions.
    test_support::seam_override<sip_core_neighbours> saved_sip_{sip_neighbours};
    test_support::seam_override<int64_t (*)()> saved_wall_{rtcp_wall_clock};
};

} // namespace

TEST_F(rtcp, timer_sends_the_first_report_after_100_ms_then_every_5_s)
{
    call_port& port = reporting_port("t1");
    port.start_sending();
    // Asserted because the next line follows the timer's position, which is meaningful just while
    // the timer is armed.
    ASSERT_TRUE(port.rtcp_timer.armed());
    EXPECT_EQ(port.rtcp_timer.position->first - fake_now, ms_ticks(100));
    // Moves the clock exactly to the expiry and then calls the handler by hand, as no timer loop
    // runs in this test.
    fake_now = port.rtcp_timer.position->first;
    call_port::rtcp_timer_expired(port.port_index);
    EXPECT_EQ(reports().size(), 1u);
    EXPECT_EQ(port.rtcp_timer.position->first - fake_now, ms_ticks(5000));

    // No report while nothing is received, T.38 goes elsewhere or
    // pass-through destinations exist; the timer runs on.
    struct case_ {
        const char* name;
        // A plain function pointer is enough since the lambdas capture nothing. Each one applies a
        // single reason for silence to a fresh port.
        void (*set)(call_port&);
    } quiet[] = {
        {"no stream", [](call_port& p) { p.rx_ssrc.clear(); }},
        {"t38", [](call_port& p) { p.t38_destination = address_port(ip_text_to_bytes("127.0.0.1"), 7000); }},
        {"pass-through", [](call_port& p) { p.pt_destinations[1]; }},
    };
    for (const case_& k : quiet) {
        call_port& q = reporting_port(std::string("q") + k.name);
        k.set(q);
        // The list is shared by all ports, so the report of the first port would otherwise be
        // counted here.
        sent.clear();
        call_port::rtcp_timer_expired(q.port_index);
        EXPECT_TRUE(reports().empty()) << k.name;
        // Staying armed is what lets reports begin later, once the reason for the silence is gone.
        EXPECT_TRUE(q.rtcp_timer.armed()) << k.name;
    }
    // An index outside the table ends the chain.
    call_port::rtcp_timer_expired(1024);
}

TEST_F(rtcp, compound_is_sender_report_source_description_and_xr)
{
    call_port& port = reporting_port("c1");
    // Asks for two extended blocks, which appear as the third packet of the compound.
    port.rx_stats.parse_xr_attribute(str("voip-metrics stat-summary"));
    port.tx_packets = 50;
    port.tx_octets = 8000;
    port.tx_timestamp = 123456;
    // Ten packets, 100 to 109, without a gap. Arrival times grow by 20 ms and timestamps by 160,
    // so both run at the same pace.
    for (uint16_t s = 100; s < 110; ++s)
        port.receive_rtp(str(rtp(s, s * 160u, 0xAABBCCDD)), address_port(ip_text_to_bytes("127.0.0.1"), 5004),
                         fake_now + ms_ticks(20) * s);
    port.send_rtcp_report();
    ASSERT_EQ(reports().size(), 1u);
    const auto parts = split(reports()[0]);
    // Asserted since the parts are indexed below.
    ASSERT_EQ(parts.size(), 3u);
    const std::string& sr = parts[0].second;
    // The top bits hold version 2 and the low five bits the number of report blocks, here one.
    EXPECT_EQ(uint8_t(sr[0]), 0x81);
    EXPECT_EQ(parts[0].first, 200);
    // 28 bytes of sender report plus 24 bytes for the one report block.
    EXPECT_EQ(sr.size(), 52u);
    EXPECT_EQ(u32(sr, 4), 0x11223344u);
    // NTP counts from 1900 and Unix time from 1970, hence the added 2208988800 seconds. The sum of
    // 3,908,988,800 still fits in 32 unsigned bits.
    EXPECT_EQ(u32(sr, 8), uint32_t(1'700'000'000 + 2208988800u));
    EXPECT_EQ(u32(sr, 16), 123456u);
    EXPECT_EQ(u32(sr, 20), 50u);
    EXPECT_EQ(u32(sr, 24), 8000u);
    EXPECT_EQ(u32(sr, 28), 0xAABBCCDDu);
    EXPECT_EQ(u32(sr, 32), 0u); // nothing lost
    // The highest sequence number received. The upper half is zero because the number has not
    // wrapped.
    EXPECT_EQ(u32(sr, 36), 109u);

    const std::string& sdes = parts[1].second;
    EXPECT_EQ(parts[1].first, 202);
    EXPECT_EQ(uint8_t(sdes[0]) & 0x1F, 1);
    // Each item is a type byte, a length byte and the text: 0x11 is 17 for the name, 0x0c is 12
    // for the agent. The literals are split because an "a" directly after \x11 would be read as a
    // further hex digit.
    const std::string items = std::string("\x01\x11", 2) + "alice@example.org" + std::string("\x06\x0c", 2) + "telmond-test";
    EXPECT_EQ(sdes.substr(8, items.size()), items);
    EXPECT_EQ(sdes.substr(8 + items.size()), std::string(sdes.size() - 8 - items.size(), '\0'));
    // At least one zero byte has to end the item list, besides any needed for alignment.
    EXPECT_GE(sdes.size() - 8 - items.size(), 1u);

    EXPECT_EQ(parts[2].first, 207);
    const std::string& xr = parts[2].second;
    EXPECT_EQ(uint8_t(xr[8]), 6);
    // The statistics block takes 40 bytes, so the metrics block begins at 8 + 40 = 48.
    EXPECT_EQ(uint8_t(xr[8 + 40]), 7);
    // The port keeps the metrics block as it was sent, all 36 bytes, for its later text output.
    EXPECT_EQ(text_of(port.local_vq_block), xr.substr(48, 36));

    // SDES items end on a word boundary: four zero bytes follow; a name
    // longer than 255 bytes is cut to its length byte's reach.
    struct case_ {
        std::string cname;
        size_t zeros;
    } pads[] = {{"ab", 4}, {std::string(300, 'n'), 3}};
    // A two-byte agent name makes the sizes in the cases easy to work out.
    sip_neighbours.user_agent = [] { return shared_string("ua"); };
    for (const case_& k : pads) {
        sent.clear();
        port.rtcp_cname = str(k.cname);
        port.send_rtcp_report();
        const std::string s = split(reports().at(0))[1].second;
        // Header and SSRC take 8 bytes, and each item adds 2 to its text. For "ab" that is 8 + 2 +
        // 2 + 2 + 2 = 16, already aligned, so a full word of four zeros follows. For 300 bytes cut
        // to 255 it is 269, and three zeros lead to 272.
        const size_t used = 8 + 2 + std::min<size_t>(k.cname.size(), 255) + 2 + 2;
        EXPECT_EQ(s.size() - used, k.zeros) << k.cname.size();
        EXPECT_EQ(uint8_t(s[9]), std::min<size_t>(k.cname.size(), 255));
    }
}

// Loss from sequence numbers, jitter in timestamp units, DLSR past 32 s.
TEST_F(rtcp, report_block_carries_rfc_values)
{
    call_port& port = reporting_port("v1");
    port.symmetric_rtp = false;
    // Set to the same 10 as the real loss would be wrong to add, so a mix-up would show as 20 in
    // the cumulative count.
    port.underrun_count = 10; // send-side underruns are no loss
    const address_port from(ip_text_to_bytes("127.0.0.1"), 5004);
    for (uint16_t s = 0; s < 100; ++s)
        if (s % 10 != 3) { // 10 of 100 lost
            port.receive_rtp(str(rtp(uint16_t(60000 + s), s * 160u, 0xAABBCCDD)), from, fake_now + ms_ticks(20) * s);
        }
    // Overwrites the measured jitter with a known value after the packets are in, since receiving
    // them updates it.
    port.rx_stats.jitter = 40; // 1/8000 s
    // A sender report of the stream arrived 40 s ago.
    std::string peer_sr(28, '\0');
    // A minimal sender report without blocks: type 200 and length 6, which is 28 bytes. Bytes 10
    // to 13 are the middle of the NTP time, the part a receiver sends back.
    peer_sr[0] = char(0x80);
    peer_sr[1] = char(200);
    peer_sr[3] = 6;
    peer_sr.replace(4, 4, "\xAA\xBB\xCC\xDD");
    peer_sr.replace(10, 4, "\x12\x34\x56\x78");
    // Forgets any learned source, so that the report from port 5005 is accepted.
    port.rtcp_source = address_port();
    port.receive_rtcp(str(peer_sr), address_port(ip_text_to_bytes("127.0.0.1"), 5005), fake_now);
    // Forty seconds in units of 1/65536 s, computed as 40000 * 65536 before dividing, is
    // 2,621,440,000 and exceeds a signed 32-bit number. A shorter delay would not reach that
    // limit.
    wall_now += 40'000;
    port.send_rtcp_report();
    const std::string sr = split(reports().at(0)).at(0).second;
    // The fraction is in 1/256 steps: 10 * 256 / 100 gives 25 after truncation.
    EXPECT_EQ(uint8_t(sr[32]), 10 * 256 / 100);
    // The lower 24 bits hold the total lost since the start, next to the fraction in the top byte.
    EXPECT_EQ(u32(sr, 32) & 0xFFFFFF, 10u);
    EXPECT_EQ(u32(sr, 36), 60099u);
    EXPECT_EQ(u32(sr, 40), 40u);
    EXPECT_EQ(u32(sr, 44), 0x12345678u);
    EXPECT_EQ(u32(sr, 48), 40u * 65536u);

    // The next report counts the fraction since this one.
    sent.clear();
    port.send_rtcp_report();
    // No packet arrived between the two reports, so nothing was expected and nothing lost in this
    // interval.
    EXPECT_EQ(uint8_t(split(reports().at(0)).at(0).second[32]), 0);

    // Opus: jitter in 48 kHz units; the peer's jitter kept in ms.
    port.rx_codec = codec_opus;
    port.send_codec = codec_opus;
    sent.clear();
    port.send_rtcp_report();
    // The stored 40 units at 8 kHz are 5 ms, and 5 ms at 48 kHz are 240 units.
    EXPECT_EQ(u32(split(reports().at(0)).at(0).second, 40), 240u);
    // Adds one 24-byte report block. The count bits become 1 and the length 12, as (12 + 1) * 4 is
    // 52 bytes.
    std::string with_block = peer_sr + std::string(24, '\0');
    with_block[0] = char(0x81);
    with_block[3] = 12;
    // The block must name the port's own SSRC, as it describes how the peer receives this stream.
    with_block.replace(28, 4, "\x11\x22\x33\x44");
    with_block[28 + 15] = char(96); // 96 units at 48 kHz = 2 ms
    port.receive_rtcp(str(with_block), address_port(ip_text_to_bytes("127.0.0.1"), 5005), fake_now);
    EXPECT_EQ(port.remote_jitter, 2);
}

// The report lines of a port: its own last VoIP metrics block with the
// receive jitter in ms (8 kHz units rounded), the remote's block with the
// jitter it reported, nothing for a remote that sent no block.
TEST_F(rtcp, metrics_text_of_the_local_and_remote_blocks)
{
    call_port& port = reporting_port("m1");
    // A metrics block of 36 bytes: type 7 and length 8, meaning nine words.
    std::string block(36, '\0');
    block[0] = 7;
    block[3] = 8;
    // Loss is in 1/256 steps: 26 * 100 / 256 is 10.16 and is printed as 10.2.
    block[8] = 26;            // loss rate
    block[22] = char(127);    // RERL unknown
    block[23] = 16;           // Gmin
    // Scores are stored in tenths, so 42 is printed as 4.2.
    block[26] = 42;           // MOS-LQ
    block[27] = 41;           // MOS-CQ
    port.local_vq_block = str(block);
    // At 8 kHz one ms has 8 units: 100 / 8 is 12.5, which is rounded up to 13 in the IAJ field.
    port.rx_stats.jitter = 100;
    EXPECT_EQ(text_of(port_metrics_text(port, false)),
              "PacketLoss:NLR=10.2 JDR=0.0\r\n"
              "BurstGapLoss:BLD=0.0 BD=0 GLD=0.0 GD=0 GMIN=16\r\n"
              "Delay:RTD=0 ESD=0 IAJ=13\r\n"
              "QualityEst:MOSLQ=4.2 MOSCQ=4.1\r\n");
    EXPECT_TRUE(port_metrics_text(port, true).empty());

    block[8] = 0;
    block[16] = 0;
    // The low byte of a 16-bit value in network order, so the delay reads as 55 ms.
    block[17] = 55;           // round trip
    port.remote_voip_metrics = str(block);
    // Already in milliseconds, so it is printed as it is and not divided by 8 like the local
    // value.
    port.remote_jitter = 7;
    EXPECT_EQ(text_of(port_metrics_text(port, true)),
              "PacketLoss:NLR=0.0 JDR=0.0\r\n"
              "BurstGapLoss:BLD=0.0 BD=0 GLD=0.0 GD=0 GMIN=16\r\n"
              "Delay:RTD=55 ESD=0 IAJ=7\r\n"
              "QualityEst:MOSLQ=4.2 MOSCQ=4.1\r\n");
}

TEST_F(rtcp, bye_goes_out_once)
{
    call_port& port = reporting_port("b1");
    // Set by hand because no report went out in this test, and a BYE belongs to an active RTCP
    // session.
    port.rtcp_active = true;
    port.send_rtcp_bye(str("Disconnect Call"));
    // The reason differs from the first, so the text found below also proves which of the two
    // calls produced the packet.
    port.send_rtcp_bye(str("Call Disconnected"));
    ASSERT_EQ(reports().size(), 1u);
    const std::string bye = reports()[0];
    // Version 2 with one source, type 203, length 5 for six words, then the port's SSRC.
    EXPECT_EQ(hex(bye.substr(0, 8)), "81cb000511223344");
    // The reason follows as a length byte and 15 characters. With the 8 bytes before it that makes
    // 24, so no padding is needed.
    EXPECT_EQ(bye.substr(8, 16), std::string("\x0f", 1) + "Disconnect Call");
    EXPECT_EQ(bye.size() % 4, 0u);
}

TEST_F(rtcp, relay_keep_alive_after_5_silent_seconds)
{
    call_port& port = reporting_port("k1");
    port.rx_ssrc.clear(); // no report, only the keep-alive
    // The keep-alive is sent as comfort noise, so the port needs a payload number for that codec.
    port.payloads.set(13, codec_cn);
    port.relay_offsets_valid = true;
    port.last_tx_time = fake_now;
    // Exactly 5 s of silence is not yet enough. The packet goes out at the next check, after 6 s.
    fake_now += ms_ticks(5000);
    call_port::rtcp_timer_expired(port.port_index);
    EXPECT_TRUE(sent.empty());
    fake_now += ms_ticks(1000);
    call_port::rtcp_timer_expired(port.port_index);
    ASSERT_EQ(sent.size(), 1u);
    // It goes to the RTP port 4000 and not to 4001, since it is the media path that has to stay
    // open.
    EXPECT_EQ(sent[0].to.port, 4000);
    // Sending the keep-alive must leave the relay's offsets valid, so relaying can go on as
    // before.
    EXPECT_TRUE(port.relay_offsets_valid);
}

TEST_F(rtcp, received_reports_follow_the_learned_source_address)
{
    call_port& port = reporting_port("r1");
    // Presets a learned source. Reports are then matched by address, while the port may change.
    port.rtcp_source = address_port(ip_text_to_bytes("192.0.2.1"), 5005);
    std::string sr(28, '\0');
    sr[0] = char(0x80);
    sr[1] = char(200);
    sr[3] = 6;
    sr.replace(4, 4, "\xAA\xBB\xCC\xDD");
    sr.replace(10, 4, "\x01\x02\x03\x04");
    // Another address: ignored.
    port.receive_rtcp(str(sr), address_port(ip_text_to_bytes("192.0.2.9"), 5005), fake_now);
    // The stored NTP part stays empty, which shows that the report was dropped before its content
    // was used.
    EXPECT_TRUE(port.last_sr_ntp.empty());
    // The same address, a new port: accepted, the new source.
    port.receive_rtcp(str(sr), address_port(ip_text_to_bytes("192.0.2.1"), 6005), fake_now);
    EXPECT_EQ(hex(text_of(port.last_sr_ntp)), "01020304");
    EXPECT_EQ(port.rtcp_source.port, 6005);
    // The port's own reports follow the peer to its new port as well.
    EXPECT_EQ(port.rtcp_destination.port, 6005);
}

TEST_F(rtcp, srtcp_both_ways_and_wrong_tags_logged)
{
    call_port& a = reporting_port("s1");
    // 30 bytes in one piece: the first 16 are the master key, the remaining 14 the salt.
    const shared_string key = str(std::string(30, '\x5a'));
    a.srtp_local_key = key;
    a.srtp_tx.set_suite(str("AES_CM_128_HMAC_SHA1_32"));
    a.srtp_tx.set_keys(key.left(16), key.substr(16, 14), a.ssrc);
    a.rtcp_active = true;
    a.send_rtcp_bye(str("bye"));
    ASSERT_EQ(reports().size(), 1u);
    const std::string wire = reports()[0];
    // The plain BYE has 12 bytes. SRTCP adds a 4-byte index and a 10-byte tag, as the "32" in the
    // suite name shortens the tag for RTP but not for RTCP.
    EXPECT_EQ(wire.size(), 12u + 4 + 10);

    call_port& b = reporting_port("s2");
    // The receiving port has to expect the SSRC of the sending one.
    b.rx_ssrc = a.ssrc;
    b.srtp_remote_key = key;
    b.srtp_rx.set_suite(str("AES_CM_128_HMAC_SHA1_32"));
    b.srtp_rx.set_keys(key.left(16), key.substr(16, 14), shared_string());
    const address_port from(ip_text_to_bytes("127.0.0.1"), 4001);
    test_support::log_capture log(log_category_media, 7);
    std::string bad = wire;
    // Flips one bit behind the 8-byte header, so the packet still looks like RTCP and fails at its
    // tag.
    bad[9] = char(bad[9] ^ 1);
    b.receive_rtcp(str(bad), from, fake_now);
    EXPECT_EQ(log.count("7 Port " + std::to_string(b.port_index) +
                        ": Discard SRTCP packet from 127.0.0.1:4001 with wrong MAC"),
              1)
        << log.all();
    // A packet that fails the check must not teach the port a source address.
    EXPECT_TRUE(b.rtcp_source.empty());
    // The intact packet has the same index as the damaged one. Its acceptance shows that the
    // failed attempt did not mark that index as used.
    b.receive_rtcp(str(wire), from, fake_now);
    EXPECT_TRUE(b.rtcp_source == from);
}

// tshark reads our compound, BYE and every XR block we build without a
// malformed or error mark.
TEST_F(rtcp, tshark_dissects_the_compound_real_peer)
{
    call_port& port = reporting_port("w1");
    // Requests every block type the check at the end looks for, apart from DLRR, which depends on
    // the next two lines.
    port.rx_stats.parse_xr_attribute(
        str("pkt-loss-rle=400 pkt-dup-rle=400 pkt-rcpt-times=400 stat-summary voip-metrics"));
    port.rx_stats.lrr = str("\x01\x02\x03\x04");
    port.rx_stats.lrr_time = wall_now - 1000;
    const address_port from(ip_text_to_bytes("127.0.0.1"), 5004);
    // Leaving out 507 puts a gap into the loss run-length block.
    for (uint16_t s = 0; s < 50; ++s)
        if (s != 7)
            port.receive_rtp(str(rtp(uint16_t(500 + s), s * 160u, 0xAABBCCDD)), from, fake_now + ms_ticks(20) * s);
    port.send_rtcp_report();
    port.rtcp_active = true;
    port.send_rtcp_bye(str("Disconnect Call"));
    const std::vector<std::string> packets = reports();
    ASSERT_EQ(packets.size(), 2u);
    // The length is given explicitly because the header contains zero bytes, at which a plain C
    // string would end.
    std::string file("\xd4\xc3\xb2\xa1\x02\x00\x04\x00\x00\x00\x00\x00\x00\x00\x00\x00\xff\xff\x00\x00\x01\x00\x00\x00",
                     24);
    for (const std::string& p : packets) {
        const std::string frame =
            text_of(pcap_frame(str(p), address_port(ip_text_to_bytes("127.0.0.1"), 5001), port.rtcp_destination));
        std::string record(16, '\0');
        // Writes the frame size twice, at offsets 8 and 12, low byte first: the captured and the
        // original length. The time stamps before them stay zero.
        for (int i = 0; i < 2; ++i)
            for (int b = 0; b < 4; ++b)
                record[size_t(8 + 4 * i + b)] = char(frame.size() >> (8 * b));
        file += record + frame;
    }
    // A writable array, because mkstemp replaces the X characters in place.
    char path[] = "/tmp/pbx_rtcp_XXXXXX";
    const int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    close(fd);
    // The temporary stream is closed at the end of this statement, so the file is complete before
    // tshark opens it.
    std::ofstream(path, std::ios::binary) << file;
    // Port 4001 has to be declared as RTCP by hand, and the error output is merged so that it
    // shows up in a failure message.
    const peer::result r = peer::run(std::string("tshark -n -r ") + path + " -d udp.port==4001,rtcp -V 2>&1", "");
    // Removed before the assertion below, which would leave the test early and the file behind.
    unlink(path);
    ASSERT_TRUE(r.ok) << r.out;
    for (const char* part : {"Sender Report", "Source description", "Goodbye", "Extended report",
                             "Loss Run Length", "Duplicate Run Length", "Packet Receipt Times", "DLRR",
                             "Statistics Summary", "VoIP Metrics", "Disconnect Call", "telmond-test"})
        EXPECT_NE(r.out.find(part), std::string::npos) << part << "\n" << r.out;
    // Warnings count as failures too, so a block that can be read but is formally odd is caught as
    // well.
    for (const char* bad : {"Malformed", "Expert Info (Error", "Expert Info (Warning"})
        EXPECT_EQ(r.out.find(bad), std::string::npos) << bad << "\n" << r.out;
}

} // namespace rtcp_test_cpp

// RTCP XR of a port's received stream: the SDP attribute, the loss model
// and MOS values, the blocks of a report interval and the voice-quality
// report lines.
#include <gtest/gtest.h>

#include <string>

#include "core/text_of.h"
#include "media/codec_registry.h"
#include "callport/rtp_receive.h"

namespace rtcp_xr_test_cpp {

using namespace pbx;

namespace {

shared_string str(const std::string& s) { return shared_string(s.data(), int(s.size())); }

uint32_t u32(const std::string& s, size_t at)
{
    return uint32_t(uint8_t(s[at])) << 24 | uint32_t(uint8_t(s[at + 1])) << 16 | uint32_t(uint8_t(s[at + 2])) << 8 |
           uint8_t(s[at + 3]);
}
uint16_t u16(const std::string& s, size_t at) { return uint16_t(uint8_t(s[at]) << 8 | uint8_t(s[at + 1])); }

// Logs the numbers from first to last (except those lost), 20 ms apart.
void log_packets(rtcp_stats& s, int32_t first, int32_t last, bool (*lost)(int32_t) = nullptr)
{
    for (int32_t n = first; n <= last; ++n) {
        if (lost && lost(n))
            continue;
        rtcp_stats::logged_packet& p = s.packet_log[n];
        p.count = 1;
        p.timestamp = uint32_t(n) * 160;
        p.arrival = n * 160;
    }
}

// The blocks of an XR packet by type.
std::string block_of(const std::string& xr, int type)
{
    for (size_t at = 8; at + 4 <= xr.size();) {
        const size_t size = (size_t(u16(xr, at + 2)) + 1) * 4;
        if (uint8_t(xr[at]) == type)
            return xr.substr(at, size);
        at += size;
    }
    return std::string();
}

const shared_string them("\xAA\xBB\xCC\xDD", 4);
const shared_string us("\x11\x22\x33\x44", 4);

class rtcp_xr : public ::testing::Test {
protected:
    void SetUp() override
    {
        reset_codec_registry();
        init_codec_ids();
    }
};

} // namespace

TEST_F(rtcp_xr, sdp_attribute_chooses_the_blocks)
{
    struct case_ {
        const char* value;
        bool enabled;
        int loss, dup, rcpt;
        bool summary, voip;
    } cases[] = {
        {"pkt-loss-rle voip-metrics", true, 0, 0, 0, false, true},
        {"pkt-loss-rle=400 PKT-DUP-RLE=200 pkt-rcpt-times=300 rcvr-rtt=all stat-summary", true, 400, 200, 300, true,
         false},
        {"pkt-loss-rle", false, 0, 0, 0, false, false},
        {"", false, 0, 0, 0, false, false},
    };
    for (const case_& k : cases) {
        rtcp_stats s;
        s.parse_xr_attribute(str("stat-summary voip-metrics pkt-loss-rle=9"));
        s.parse_xr_attribute(str(k.value));
        EXPECT_EQ(s.xr_enabled, k.enabled) << k.value;
        EXPECT_EQ(s.loss_rle_max, k.loss) << k.value;
        EXPECT_EQ(s.dup_rle_max, k.dup) << k.value;
        EXPECT_EQ(s.rcpt_times_max, k.rcpt) << k.value;
        EXPECT_EQ(s.want_stat_summary, k.summary) << k.value;
        EXPECT_EQ(s.want_voip_metrics, k.voip) << k.value;
    }
}

TEST_F(rtcp_xr, mos_values_by_codec_and_loss)
{
    struct case_ {
        const char* name;
        int32_t codec;
        bool (*lost)(int32_t);
        int mos_lq, mos_cq;
    } cases[] = {
        {"pcmu", codec_pcmu, nullptr, 42, 42},
        {"opus", codec_opus, nullptr, 50, 50},
        {"unknown", codec_telephone_event, nullptr, 127, 127},
        {"30% lost", codec_pcma, [](int32_t n) { return n % 10 < 3; }, 42, 10},
    };
    for (const case_& k : cases) {
        rtcp_stats s;
        log_packets(s, 1000, 1199, k.lost);
        s.voip_metrics_block_for(them, k.codec, 20);
        const std::string b = text_of(s.voip_metrics_block);
        ASSERT_EQ(b.size(), 36u) << k.name;
        EXPECT_EQ(b.substr(0, 4), std::string("\x07\x00\x00\x08", 4));
        EXPECT_EQ(b.substr(4, 4), text_of(them));
        EXPECT_EQ(uint8_t(b[26]), k.mos_lq) << k.name;
        EXPECT_EQ(uint8_t(b[27]), k.mos_cq) << k.name;
        EXPECT_EQ(uint8_t(b[23]), 16); // Gmin
    }
}

// 2 % isolated losses: a loss rate of about 5, no burst, one gap.
TEST_F(rtcp_xr, isolated_losses_are_gap_losses)
{
    rtcp_stats s;
    log_packets(s, 0, 499, [](int32_t n) { return n % 50 == 25; });
    s.voip_metrics_block_for(them, codec_pcmu, 20);
    EXPECT_EQ(s.loss_rate, 5);
    EXPECT_EQ(s.burst_density, 0);
    EXPECT_EQ(s.bursts, 0);
    EXPECT_GT(s.gap_density, 0);
    EXPECT_EQ(s.mean_burst, 0);
}

// The next interval starts with three missing numbers.
TEST_F(rtcp_xr, interval_starting_with_losses)
{
    rtcp_stats s;
    s.parse_xr_attribute(str("pkt-loss-rle=200 stat-summary"));
    log_packets(s, 10, 19);
    s.stat_summary_block_for(them, 8000);
    ASSERT_FALSE(s.xr_packet(them, us, 0).empty());
    EXPECT_EQ(s.report_base_seq, 19);
    log_packets(s, 23, 40);
    s.stat_summary_block_for(them, 8000);
    const std::string xr = text_of(s.xr_packet(them, us, 0));
    EXPECT_EQ(u32(xr, 4), 0x11223344u);
    const std::string summary = block_of(xr, 6);
    ASSERT_EQ(summary.size(), 40u);
    EXPECT_EQ(u16(summary, 8), 23);
    EXPECT_EQ(u16(summary, 10), 41);
    EXPECT_EQ(u32(summary, 12), 3u);
    const std::string loss = block_of(xr, 1);
    ASSERT_GE(loss.size(), 16u);
    EXPECT_EQ(u16(loss, 8), 20);  // begin: the first number after the last report
    EXPECT_EQ(u16(loss, 10), 41); // end: the last + 1
    // A bit vector: three 0 bits, then twelve 1 bits.
    EXPECT_EQ(u16(loss, 12), 0x8FFF);
    EXPECT_EQ(u16(loss, 14), 0x4006); // a run of six 1 bits
    EXPECT_EQ(loss.size() % 4, 0u);
    EXPECT_TRUE(s.packet_log.empty());
}

TEST_F(rtcp_xr, run_length_chunks)
{
    struct case_ {
        const char* bits;
        std::vector<uint16_t> chunks;
    } cases[] = {
        {"1111111111111111111100", {0x4014, 0x0002}},  // a run of 20, then an open run
        {"0", {0x0001, 0x0000}},                      // an open run, then a null chunk
        {"101010101010101", {0xD555, 0x0000}},        // one full vector
        {"111", {0x4003, 0x0000}},
    };
    for (const case_& k : cases) {
        xr_rle rle;
        const std::string bits = k.bits;
        for (size_t i = 0; i < bits.size(); ++i)
            rle.add(bits[i] == '1', int32_t(100 + i));
        rle.finish();
        const std::string c = text_of(rle.chunks);
        std::vector<uint16_t> got;
        for (size_t i = 0; i + 1 < c.size(); i += 2)
            got.push_back(u16(c, i));
        EXPECT_EQ(got, k.chunks) << k.bits;
        EXPECT_EQ(rle.begin_seq, 100);
        EXPECT_EQ(rle.end_seq, int32_t(100 + bits.size()));
    }
}

// Receipt times: each run from its first covered number to its last + 1,
// followed by one arrival time per number.
TEST_F(rtcp_xr, receipt_times_runs)
{
    rtcp_stats s;
    s.parse_xr_attribute(str("pkt-rcpt-times=1000"));
    log_packets(s, 100, 104);
    std::string block = block_of(text_of(s.xr_packet(them, us, 0)), 3);
    ASSERT_EQ(block.size(), 8u + 4 + 5 * 4);
    EXPECT_EQ(u16(block, 8), 100);
    EXPECT_EQ(u16(block, 10), 105);
    EXPECT_EQ(u32(block, 12), 100u * 160);

    log_packets(s, 105, 110, [](int32_t n) { return n == 107; });
    block = block_of(text_of(s.xr_packet(them, us, 0)), 3);
    ASSERT_EQ(block.size(), 8u + (4 + 2 * 4) + (4 + 3 * 4));
    EXPECT_EQ(u16(block, 8), 105);
    EXPECT_EQ(u16(block, 10), 107);
    EXPECT_EQ(u16(block, 20), 108);
    EXPECT_EQ(u16(block, 22), 111);

    // Too small for T = 0: thinned to every other number.
    s.parse_xr_attribute(str("pkt-rcpt-times=50"));
    log_packets(s, 111, 120);
    block = block_of(text_of(s.xr_packet(them, us, 0)), 3);
    ASSERT_FALSE(block.empty());
    EXPECT_EQ(uint8_t(block[1]) & 0x0F, 1);
    EXPECT_LT(block.size(), 50u);
}

TEST_F(rtcp_xr, round_trip_from_dlrr)
{
    rtcp_stats s;
    const int64_t now = 1'700'000'000'500;
    const uint32_t lsr = ntp_middle(now - 300);
    std::string block("\x05\x00\x00\x03" "\x11\x22\x33\x44", 8);
    for (int i = 0; i < 4; ++i)
        block.push_back(char(lsr >> (24 - 8 * i)));
    const uint32_t dlrr = 65536 / 10; // 100 ms held by the peer
    for (int i = 0; i < 4; ++i)
        block.push_back(char(dlrr >> (24 - 8 * i)));
    s.rtt_from_dlrr(us, str(block), now);
    EXPECT_NEAR(s.round_trip, 65536 / 5, 20);
    EXPECT_EQ(s.round_trip_samples, 1);
    // Another SSRC, a short block and a value past 10 s change nothing.
    s.rtt_from_dlrr(them, str(block), now);
    s.rtt_from_dlrr(us, str(block.substr(0, 15)), now);
    s.rtt_from_dlrr(us, str(block), now + 20000);
    EXPECT_EQ(s.round_trip_samples, 1);
}

TEST_F(rtcp_xr, voice_quality_lines)
{
    std::string block(36, '\0');
    block[0] = 7;
    block[8] = 26;
    block[9] = char(255);
    block[10] = 1;
    block[11] = 2;
    block[12] = 0;
    block[13] = 40;
    block[16] = 0;
    block[17] = 30;
    block[22] = 127;
    block[23] = 16;
    block[26] = 127;
    block[27] = 127;
    const std::string text = text_of(vq_metric_lines(str(block), 12));
    EXPECT_EQ(text, "PacketLoss:NLR=10.2 JDR=100.0\r\n"
                    "BurstGapLoss:BLD=0.4 BD=40 GLD=0.8 GD=0 GMIN=16\r\n"
                    "Delay:RTD=30 ESD=0 IAJ=12\r\n");
    block[26] = 42;
    block[27] = 38;
    block[22] = 20;
    block[28] = 0x13;
    const std::string more = text_of(vq_metric_lines(str(block), 0));
    EXPECT_NE(more.find("QualityEst:MOSLQ=4.2 MOSCQ=3.8\r\n"), std::string::npos) << more;
    EXPECT_NE(more.find("Signal:RERL=20\r\n"), std::string::npos) << more;
    EXPECT_EQ(more.find("JitterBuffer:JBA=1 JBR=3 JBN=0 JBM=0 JBX=0\r\n"), 0u) << more;
    // An empty block gives zeros.
    EXPECT_EQ(text_of(vq_metric_lines(shared_string(), 0)).substr(0, 30), "PacketLoss:NLR=0.0 JDR=0.0\r\nBu");
}

// The log keeps the newest 1024 numbers of an interval in order; a number
// that far behind is not kept.
TEST_F(rtcp_xr, packet_log_ring_keeps_the_newest_numbers)
{
    rtcp_stats s;
    log_packets(s, 5000, 5009);
    s.packet_log[4000].count = 1; // behind the newest by less than the ring
    EXPECT_EQ(s.packet_log.first(), 4000);
    log_packets(s, 5010, 6999);
    EXPECT_EQ(s.packet_log.size(), size_t(xr_packet_log::ring_size));
    EXPECT_EQ(s.packet_log.first(), 6999 - xr_packet_log::ring_size + 1);
    EXPECT_EQ(s.packet_log.last(), 6999);
    s.packet_log[100].count = 1;
    EXPECT_EQ(s.packet_log.find(100), nullptr);
    int32_t previous = 0;
    int n = 0;
    s.packet_log.for_each([&](int32_t seq, const logged_packet& p) {
        EXPECT_GT(seq, previous);
        EXPECT_EQ(p.arrival, seq * 160);
        previous = seq;
        ++n;
    });
    EXPECT_EQ(n, xr_packet_log::ring_size);
    s.packet_log.clear();
    EXPECT_TRUE(s.packet_log.empty());
    EXPECT_EQ(s.packet_log.find(6999), nullptr);
}

} // namespace rtcp_xr_test_cpp

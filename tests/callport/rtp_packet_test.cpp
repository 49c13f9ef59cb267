#include "callport/rtp_packet.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "callport/pcap_capture.h"
#include "media/dtmf_tones.h"
#include "media/g711.h"
#include "media/srtp_context.h"
#include "rtp_support.h"

namespace rtp_packet_test_cpp {

using namespace pbx;
using namespace rtp_test;

namespace {

struct captured {
    std::string packet;
    std::string source, destination;
    // Microseconds after the first packet beyond one per packet: 0 for
    // packets seen at the same counter time.
    int64_t offset_us;
};

// The packets of a capture in the order the port gave them.
std::vector<captured> captured_packets(int32_t id)
{
    std::vector<captured> out;
    const pcap_writer& writer = pcap_captures[id].writer;
    for (const auto& [us, r] : writer.pending) {
        const int64_t first = writer.pending.begin()->first;
        out.push_back({text_of(r.packet), text_of(ip_port_to_string(r.source)),
                       text_of(ip_port_to_string(r.destination)), us - first - int64_t(out.size())});
    }
    return out;
}

// A sender port a feeding receiver port b, which sends at 20 ms.
class rtp_packet : public rtp_fixture {
protected:
    void SetUp() override
    {
        rtp_fixture::SetUp();
        pcap_captures.clear();
        a = &open_port("a");
        b = &open_port("b", 5004);
        a->add_media_target(b->port_index);
    }

    // Queues 20 ms of voice from a and lets b produce one packet.
    void voice(int16_t level = 1000)
    {
        for (int i = 0; i < 2; ++i) {
            b->queue_source_frame(a->port_index, codec_linear, stamp_, linear_frame(level));
            stamp_ += 80;
        }
        b->produce_rtp();
    }
    // a relays the telephone event whose source packets carry this stamp.
    void event(uint32_t source_stamp, int code)
    {
        std::string entry(4, '\0');
        entry[0] = char(source_stamp >> 24);
        entry[1] = char(source_stamp >> 16);
        entry[2] = char(source_stamp >> 8);
        entry[3] = char(source_stamp);
        entry.push_back(char(code));
        source_slot& slot = b->source_slots[0];
        slot.read_position = slot.write_position;  // the newest event packet is the only entry
        b->queue_source_frame(a->port_index, codec_telephone_event, stamp_, str(entry));
        b->produce_rtp();
    }
    // The source's end packet arrived: the slot is emptied.
    void event_end()
    {
        source_slot& slot = b->source_slots[0];
        slot.read_position = slot.write_position;
        b->produce_rtp();
    }

    call_port* a = nullptr;
    call_port* b = nullptr;
    uint32_t stamp_ = 800;
};

TEST_F(rtp_packet, markers_fall_on_the_first_packet_of_each_talk_spurt)
{
    struct step {
        char what;  // v voice, c comfort noise, e event packet, x event end
        std::vector<bool> markers;
    };
    const step steps[] = {
        {'v', {true}},  {'v', {false}}, {'c', {true}},  {'v', {true}},  {'v', {false}},
        {'e', {true}},  {'e', {false}}, {'x', {false, false, false}},   {'v', {true}},
        {'v', {false}}, {'e', {true}},  {'x', {false, false, false}},   {'c', {true}},
        {'c', {true}},  {'v', {true}},
    };
    uint16_t seq = uint16_t(b->tx_seq);
    for (const step& s : steps) {
        sent.clear();
        switch (s.what) {
        case 'v': voice(); break;
        case 'c': b->send_comfort_noise(); break;
        case 'e': event(0x1234, 5); break;
        case 'x': event_end(); break;
        }
        ASSERT_EQ(sent.size(), s.markers.size()) << s.what;
        for (size_t i = 0; i < sent.size(); ++i) {
            EXPECT_EQ(sent[i].marker(), s.markers[i]) << s.what;
            EXPECT_EQ(sent[i].seq(), seq) << s.what;  // the three end packets share one
            EXPECT_EQ(sent[i].bytes[0], char(0x80));
            EXPECT_EQ(sent[i].bytes.substr(8, 4), "\x11\x22\x33\x44");
        }
        ++seq;
    }
}

TEST_F(rtp_packet, sequence_numbers_wrap_and_the_counter_goes_on)
{
    b->tx_seq = 65534;
    for (int i = 0; i < 3; ++i)
        voice();
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_EQ(sent[0].seq(), 65534);
    EXPECT_EQ(sent[1].seq(), 65535);
    EXPECT_EQ(sent[2].seq(), 0);
    EXPECT_EQ(b->tx_seq, 65537u);  // the high half counts the roll-overs
}

TEST_F(rtp_packet, timestamps_step_by_the_packet_time)
{
    struct case_ {
        int32_t codec;
        int32_t payload_type;
        uint32_t voice_step;
    } cases[] = {{0, 0, 160}, {0, 111, 960}, {0, 9, 160}};
    cases[0].codec = codec_pcmu;
    cases[1].codec = codec_opus;
    cases[2].codec = codec_g722;
    for (const case_& c : cases) {
        sent.clear();
        b->send_codec = c.codec;
        b->payloads.set(c.payload_type, c.codec);
        b->tx_timestamp = 16000;
        for (int i = 0; i < 3; ++i)
            voice();
        for (int i = 0; i < 3; ++i)
            event(0x5000, 7);
        event_end();
        voice();
        ASSERT_EQ(sent.size(), 3u + 3u + 3u + 1u) << c.codec;
        for (int i = 0; i < 3; ++i) {
            EXPECT_EQ(sent[size_t(i)].payload_type(), c.payload_type);
            EXPECT_EQ(sent[size_t(i)].timestamp(), 16000 + i * c.voice_step) << c.codec;
        }
        // Events keep the timestamp of their start; the stream goes on by
        // 8 per millisecond while they last, whatever the codec.
        const uint32_t start = 16000 + 3 * c.voice_step;
        for (size_t i = 3; i < 9; ++i) {
            EXPECT_EQ(sent[i].timestamp(), start);
            EXPECT_EQ(sent[i].payload_type(), 101);
        }
        EXPECT_EQ(sent[9].timestamp(), start + 4 * 160) << c.codec;
        EXPECT_TRUE(sent[9].marker());
    }
}

TEST_F(rtp_packet, a_relayed_event_grows_and_ends_with_three_packets)
{
    b->tx_timestamp = 2400;
    voice();
    sent.clear();
    for (int i = 0; i < 5; ++i)
        event(0xABCD, 9);
    event_end();
    ASSERT_EQ(sent.size(), 8u);
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(sent[size_t(i)].event(), 9);
        EXPECT_EQ(sent[size_t(i)].duration(), 160 * (i + 1));
        EXPECT_FALSE(sent[size_t(i)].end());
        EXPECT_EQ(uint8_t(sent[size_t(i)].bytes[13]) & 0x3F, 10);  // volume
        EXPECT_EQ(sent[size_t(i)].seq(), sent[0].seq() + i);
        EXPECT_EQ(sent[size_t(i)].bytes.size(), 16u);
    }
    for (size_t i = 5; i < 8; ++i) {
        EXPECT_EQ(sent[i].bytes, sent[5].bytes);
        EXPECT_TRUE(sent[i].end());
        EXPECT_EQ(sent[i].duration(), 960);
        EXPECT_EQ(sent[i].seq(), sent[4].seq() + 1);
    }
    EXPECT_FALSE(b->source_slots[0].relaying_event);
    EXPECT_TRUE(b->event_stamp.empty());

    // A new source stamp starts a new event while the old one still runs.
    sent.clear();
    event(0x1111, 1);
    event(0x2222, 2);
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[1].event(), 2);
    EXPECT_EQ(sent[1].duration(), 160);
    EXPECT_TRUE(sent[1].timestamp() != sent[0].timestamp());
}

TEST_F(rtp_packet, an_event_without_start_ends_without_packets)
{
    b->source_slots[0].relaying_event = true;
    b->produce_rtp();
    EXPECT_TRUE(sent.empty());
    EXPECT_FALSE(b->source_slots[0].relaying_event);
}

TEST_F(rtp_packet, without_an_event_payload_type_tones_are_sent)
{
    b->payloads = payload_map();  // no telephone-event
    b->payloads.set(0, codec_pcmu);
    voice();
    sent.clear();
    for (int i = 0; i < 3; ++i)
        event(0x4444, 3);
    event_end();
    ASSERT_EQ(sent.size(), 4u);
    // The port's generator runs on through the packets, two 10 ms frames of
    // the key's pair in each; the end of the event sets it back.
    dtmf_generator tone;
    for (const sent_packet& p : sent) {
        EXPECT_EQ(p.payload_type(), 0);
        std::string expected;
        for (int frame = 0; frame < 2; ++frame)
            for (int16_t sample : samples_of(tone.generate(3)))
                expected += char(linear_to_ulaw(sample));
        EXPECT_EQ(p.payload(), expected);
    }
    EXPECT_EQ(b->dtmf_tone.low_phase, 0);
    EXPECT_EQ(b->dtmf_tone.high_phase, 0);
}

TEST_F(rtp_packet, counters_paths_and_captures)
{
    // Protection appends a 10-byte tag; captures see the packet before it.
    const shared_string key = str(std::string(16, 'k')), salt = str(std::string(14, 's'));
    b->srtp_local_key = shared_string::concat(key, salt);
    b->srtp_tx.set_keys(key, salt, b->ssrc);
    b->pcap_id = 3;
    pcap_captures[3];
    b->send_ipv6 = true;  // both paths
    b->rtp_socket6.destination = address_port(ip_text_to_bytes("::1"), 5006);
    b->rtp_local = address_port(ip_text_to_bytes("127.0.0.1"), 30000);
    fake_now = 777;
    b->tx_packets = 0;
    b->tx_octets = 0;
    voice();
    b->send_comfort_noise();
    event(0x99, 4);
    event_end();

    ASSERT_EQ(sent.size(), 2u * (1 + 1 + 1 + 3));
    EXPECT_EQ(b->tx_packets, 1u + 1u + 1u + 3u);
    EXPECT_EQ(b->tx_octets, (160u + 10) + (1 + 10) + (4 + 10) + 3 * (4 + 10));
    // Each packet on both paths; the end packet three times on each.
    const bool v6[] = {false, true, false, true, false, true, false, false, false, true, true, true};
    for (size_t i = 0; i < sent.size(); ++i) {
        EXPECT_EQ(sent[i].v6, v6[i]) << i;
        EXPECT_EQ(sent[i].bytes, sent[i < 6 ? i & ~size_t(1) : 6].bytes) << i;
    }
    const std::vector<captured> captures = captured_packets(3);
    EXPECT_EQ(pcap_captures[3].writer.base_ticks, 777);
    ASSERT_EQ(captures.size(), sent.size());
    // A receiver keyed alike finds each packet's tag and reads the captured
    // payload.
    srtp_context peer;
    peer.set_keys(key, salt, shared_string());
    for (size_t i = 0; i < captures.size(); ++i) {
        std::string bytes = sent[i].bytes;
        ASSERT_EQ(captures[i].packet.size() + 10, bytes.size()) << i;
        EXPECT_EQ(captures[i].packet.substr(0, 12), bytes.substr(0, 12));
        const int32_t length = int32_t(bytes.size()) - 10;
        EXPECT_TRUE(srtp_check_tag(peer, bytes.data(), length, 0, bytes.data() + length, 10)) << i;
        srtp_protect_payload(peer, bytes.data() + 12, length - 12, sent[i].seq(), bytes.data() + 8);
        EXPECT_EQ(bytes.substr(0, size_t(length)), captures[i].packet) << i;
        EXPECT_EQ(captures[i].source, "127.0.0.1:30000");
        EXPECT_EQ(captures[i].destination, "127.0.0.1:5004");
        EXPECT_EQ(captures[i].offset_us, 0);
    }
    // The comfort-noise packet: payload type 13, noise level 40.
    EXPECT_EQ(captures[2].packet.substr(12), "\x28");
    EXPECT_EQ(uint8_t(captures[2].packet[1]), 0x80 | 13);
}

} // namespace

} // namespace rtp_packet_test_cpp

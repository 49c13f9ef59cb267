// The send path against tshark: the ports send real datagrams to loopback
// receivers of the test, which writes what arrived into a capture file (no
// capture rights needed) for tshark's RTP and RFC 4733 dissectors.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "net/loopback_udp.h"
#include "rtp_support.h"
#include "support/run_peer.h"

namespace rtp_peer_test_cpp {

using namespace pbx;
using namespace rtp_test;

namespace {

// One received datagram with the fake time it arrived at.
struct arrival {
    int64_t us;
    int from_port, to_port;
    std::string bytes;
};

void put16(std::string& s, int v) { s += char(v >> 8), s += char(v); }
void put32le(std::string& s, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        s += char(v >> (8 * i));
}

// A classic capture file: Ethernet, IPv4 127.0.0.1 both ways, UDP.
std::string capture_file(const std::vector<arrival>& arrivals)
{
    std::string f;
    put32le(f, 0xA1B2C3D4);
    f += std::string("\x02\x00\x04\x00", 4);
    put32le(f, 0);
    put32le(f, 0);
    put32le(f, 65535);
    put32le(f, 1);
    for (const arrival& a : arrivals) {
        std::string frame(12, '\0');
        frame += "\x08";
        frame += '\0';
        frame += "\x45";
        frame += '\0';
        put16(frame, int(20 + 8 + a.bytes.size()));
        frame += std::string("\0\0\x40\0\x40\x11\0\0", 8);
        frame += std::string("\x7f\0\0\x01\x7f\0\0\x01", 8);
        put16(frame, a.from_port);
        put16(frame, a.to_port);
        put16(frame, int(8 + a.bytes.size()));
        put16(frame, 0);
        frame += a.bytes;
        put32le(f, uint32_t(a.us / 1000000));
        put32le(f, uint32_t(a.us % 1000000));
        put32le(f, uint32_t(frame.size()));
        put32le(f, uint32_t(frame.size()));
        f += frame;
    }
    return f;
}

class rtp_peer : public rtp_fixture {
protected:
    // Port b sends to its own receiver through a real socket; port a feeds
    // it 10 ms frames.
    void SetUp() override
    {
        rtp_fixture::SetUp();
        really_send = true;
        a = &open_port("a");
        b = &open_port("b", receiver.port);
        ASSERT_TRUE(b->rtp_socket4.open(0, ip_text_to_bytes("127.0.0.1"), false));
        b->rtp_socket4.destination = b->rtp_destination;
        a->add_media_target(b->port_index);
    }

    // One tick of the clock (a frame from a first), then what arrived.
    void tick_and_collect(bool with_frame = true)
    {
        if (with_frame) {
            b->queue_source_frame(a->port_index, codec_linear, stamp_, linear_frame(int16_t(stamp_ % 2000)));
            stamp_ += 80;
        }
        tick();
        std::string d;
        while (receiver.receive(d, 0))
            arrivals.push_back({fake_now * 1000000 / counter_frequency, b->rtp_socket4.bound.port, receiver.port, d});
    }
    // The source relays a telephone event for this many ticks.
    void relay(int code, int ticks)
    {
        const std::string entry = std::string("\0\0\x12\x34", 4) + char(code);
        for (int i = 0; i < ticks; ++i) {
            source_slot& slot = b->source_slots[0];
            slot.read_position = slot.write_position;
            b->queue_source_frame(a->port_index, codec_telephone_event, stamp_, str(entry));
            tick_and_collect(false);
        }
        b->source_slots[0].read_position = b->source_slots[0].write_position;
    }

    // tshark's text for the capture of everything that arrived.
    std::string tshark(const std::string& options)
    {
        char dir[] = "/tmp/pbx_rtp_XXXXXX";
        if (!mkdtemp(dir))
            return "";
        const std::string path = std::string(dir) + "/rtp.pcap";
        {
            std::ofstream out(path, std::ios::binary);
            const std::string f = capture_file(arrivals);
            out.write(f.data(), std::streamsize(f.size()));
        }
        const peer::result r = peer::run("tshark -r " + path + " -d udp.port==" + std::to_string(receiver.port) +
                                             ",rtp -o rtpevent.event_payload_type_value:101 " + options +
                                             " 2>/dev/null",
                                         "");
        unlink(path.c_str());
        rmdir(dir);
        return r.ok ? r.out : "tshark failed";
    }

    // One row of fields per packet (empty fields kept).
    std::vector<std::vector<std::string>> field_rows(const std::string& fields)
    {
        std::vector<std::vector<std::string>> rows;
        std::istringstream lines(tshark("-T fields " + fields));
        std::string line;
        while (std::getline(lines, line)) {
            std::vector<std::string> row(1);
            for (char c : line) {
                if (c == '\t')
                    row.emplace_back();
                else
                    row.back() += c;
            }
            rows.push_back(row);
        }
        return rows;
    }

    net_test::loopback_udp receiver;
    std::vector<arrival> arrivals;
    call_port* a = nullptr;
    call_port* b = nullptr;
    uint32_t stamp_ = 80;
};

// tshark's stream line: its payload names and its count of lost packets.
struct stream_line {
    std::string payloads, lost;
    bool problem = false;
};
stream_line stream_of(const std::string& streams)
{
    stream_line s;
    const size_t at = streams.find("0x11223344 ");
    if (at == std::string::npos)
        return s;
    const std::string line = streams.substr(at + 11, streams.find('\n', at) - at - 11);
    const size_t open = line.find('(');
    // "<payloads> <packets> <lost> (<percent>) <times> [X]"
    std::istringstream words(line.substr(0, open));
    std::vector<std::string> w;
    for (std::string word; words >> word;)
        w.push_back(word);
    if (w.size() < 3)
        return s;
    s.lost = w.back();
    for (size_t i = 0; i + 2 < w.size(); ++i)
        s.payloads += (i ? " " : "") + w[i];
    s.problem = line.find(" X", open) != std::string::npos;
    return s;
}

TEST_F(rtp_peer, tshark_finds_no_sequence_errors_in_voice_and_keep_alives)
{
    b->start_sending();
    for (int i = 0; i < 20; ++i)
        tick_and_collect();
    b->send_held = true;
    b->keep_alive_limit = 2;
    for (int i = 0; i < 8; ++i)
        tick_and_collect();
    b->send_held = false;
    for (int i = 0; i < 6; ++i)
        tick_and_collect();
    const std::string streams = tshark("-q -z rtp,streams");
    const stream_line line = stream_of(streams);
    EXPECT_EQ(line.payloads, "g711U, CN") << streams;
    EXPECT_EQ(line.lost, "0") << streams;
    EXPECT_FALSE(line.problem) << streams;
}

TEST_F(rtp_peer, tshark_reads_voice_events_and_comfort_noise)
{
    b->start_sending();
    for (int i = 0; i < 20; ++i)
        tick_and_collect();
    relay(5, 8);  // four packets of 20 ms
    for (int i = 0; i < 11; ++i)
        tick_and_collect();  // the end packets, then voice
    b->send_held = true;
    b->keep_alive_limit = 2;
    for (int i = 0; i < 8; ++i)
        tick_and_collect();
    b->send_held = false;
    for (int i = 0; i < 6; ++i)
        tick_and_collect();

    // One stream of three payloads. The only irregularity tshark counts are
    // the two repeats of the end packet, which share its sequence number.
    const std::string streams = tshark("-q -z rtp,streams");
    const stream_line line = stream_of(streams);
    EXPECT_EQ(line.payloads, "g711U, CN, rtpevent") << streams;
    EXPECT_EQ(line.lost, "-2") << streams;

    const auto rows = field_rows(
        "-e frame.time_relative -e rtp.seq -e rtp.timestamp -e rtp.marker -e rtp.p_type -e rtpevent.event_id "
        "-e rtpevent.end_of_event -e rtpevent.duration -e _ws.col.Info");
    ASSERT_EQ(rows.size(), 10u + 4u + 3u + 5u + 2u + 3u) << streams;
    std::string markers, types;
    for (const auto& r : rows) {
        ASSERT_GE(r.size(), 9u);
        markers += r[3] == "1" || r[3] == "True" ? 'M' : '.';
        types += r[4] == "0" ? 'u' : r[4] == "101" ? 'e' : r[4] == "13" ? 'c' : '?';
    }
    EXPECT_EQ(types, "uuuuuuuuuu" "eeeeeee" "uuuuu" "cc" "uuu");
    EXPECT_EQ(markers, "M........." "M......" "M...." "MM" "M..");
    // Events: the code, growing durations, three end packets with E set and
    // one sequence number.
    const int durations[] = {160, 320, 480, 640, 800, 800, 800};
    for (int i = 0; i < 7; ++i) {
        const auto& r = rows[size_t(10 + i)];
        EXPECT_EQ(r[5], "5");
        EXPECT_EQ(r[6] == "1" || r[6] == "True", i >= 4) << r[6];
        EXPECT_EQ(r[7], std::to_string(durations[i]));
        EXPECT_EQ(r[1], rows[size_t(10 + std::min(i, 4))][1]);
    }
    EXPECT_NE(rows[22][8].find("Comfort noise"), std::string::npos) << rows[22][8];
    // Voice timestamps: 8 per millisecond of arrival.
    for (size_t i = 1; i < 10; ++i) {
        const double ms = (std::stod(rows[i][0]) - std::stod(rows[i - 1][0])) * 1000;
        const long step = std::stol(rows[i][2]) - std::stol(rows[i - 1][2]);
        EXPECT_EQ(step, std::lround(ms * 8)) << i;
    }
}

TEST_F(rtp_peer, tshark_sees_opus_timestamps_at_48_per_millisecond)
{
    b->send_codec = codec_opus;
    b->payloads.set(111, codec_opus);
    b->start_sending();
    for (int i = 0; i < 20; ++i)
        tick_and_collect();
    relay(1, 4);
    for (int i = 0; i < 6; ++i)
        tick_and_collect();
    const auto rows = field_rows("-e frame.time_relative -e rtp.timestamp -e rtp.p_type -e rtp.seq");
    ASSERT_EQ(rows.size(), 10u + 2u + 3u + 2u);
    for (const auto& r : rows)
        ASSERT_EQ(r.size(), 4u);
    for (size_t i = 1; i < 10; ++i) {
        const double ms = (std::stod(rows[i][0]) - std::stod(rows[i - 1][0])) * 1000;
        EXPECT_EQ(std::stol(rows[i][1]) - std::stol(rows[i - 1][1]), std::lround(ms * 48)) << i;
        EXPECT_EQ(rows[i][2], "111");
    }
    // The event keeps its start's timestamp; the stream went on by 8 per
    // millisecond while it lasted.
    EXPECT_EQ(rows[10][1], rows[14][1]);
    EXPECT_EQ(std::stol(rows[15][1]) - std::stol(rows[9][1]), 960 + 3 * 160);
    const std::string streams = tshark("-q -z rtp,streams");
    EXPECT_EQ(stream_of(streams).lost, "-2") << streams;  // the repeated end packets only
}

} // namespace

namespace {

// A received stream relayed in pass-through, read back by tshark: the
// target's stream goes on without a gap when its source restarts with a
// new SSRC and new numbers.
TEST_F(rtp_peer, real_peer_tshark_sees_a_relayed_stream_continue_across_a_source_ssrc_change)
{
    b->rtp_pass_through = true;
    a->rtp_local = address_port(ip_text_to_bytes("127.0.0.1"), 30000);
    const address_port from(ip_text_to_bytes("192.0.2.10"), 4000);
    const auto received = [&](uint16_t seq, uint32_t ts, uint32_t ssrc) {
        std::string p(12, '\0');
        p[0] = char(0x80);
        p[2] = char(seq >> 8);
        p[3] = char(seq);
        for (int i = 0; i < 4; ++i) {
            p[size_t(4 + i)] = char(ts >> (24 - 8 * i));
            p[size_t(8 + i)] = char(ssrc >> (24 - 8 * i));
        }
        p += std::string(160, char(0x55 + seq % 7));
        fake_now += ms_ticks(20);
        a->receive_rtp(str(p), from, fake_now);
        std::string d;
        while (receiver.receive(d, 0))
            arrivals.push_back({fake_now * 1000000 / counter_frequency, b->rtp_socket4.bound.port, receiver.port, d});
    };
    for (uint16_t i = 0; i < 25; ++i)
        received(uint16_t(65530 + i), 1000 + 160u * i, 0xAAAA);  // wraps at 65535
    for (uint16_t i = 0; i < 25; ++i)
        received(uint16_t(700 + i), 90000000 + 160u * i, 0xBBBB);
    ASSERT_EQ(arrivals.size(), 50u);

    const std::string streams = tshark("-q -z rtp,streams");
    const stream_line line = stream_of(streams);
    EXPECT_EQ(line.payloads, "g711U") << streams;
    EXPECT_EQ(line.lost, "0") << streams;
    EXPECT_FALSE(line.problem) << streams;
    const auto rows = field_rows("-e rtp.seq -e rtp.timestamp -e rtp.ssrc");
    ASSERT_EQ(rows.size(), 50u) << streams;
    for (size_t i = 1; i < rows.size(); ++i) {
        ASSERT_EQ(rows[i].size(), 3u);
        EXPECT_EQ((std::stoul(rows[i - 1][0]) + 1) % 65536, std::stoul(rows[i][0])) << i;
        EXPECT_EQ(std::stoul(rows[i - 1][1]) + 160, std::stoul(rows[i][1])) << i;
        EXPECT_EQ(rows[i][2], "0x11223344") << i;
    }
}

} // namespace

} // namespace rtp_peer_test_cpp

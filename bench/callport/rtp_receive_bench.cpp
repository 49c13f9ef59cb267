// The receive path of call ports and the tone detectors. Sockets are
// replaced by a counter (rtp_socket_send).
//   BM_receive_pass_through: call_port::receive_rtp of a 20 ms PCMU packet
//     relayed to one pass-through target (header rewritten, payload as
//     received), per packet; BM_copy_rewrite_header: the bare baseline, the
//     payload copied behind a freshly written 12-byte header and handed to
//     the counting socket. Targets: at most 1 us per packet, at most 2x the
//     baseline.
//   BM_receive_decode: a 20 ms G.711 packet decoded (through the reorder
//     buffer) and searched for in-band DTMF, per packet. Target: at most
//     3 us.
//   BM_dtmf_decide: dtmf_detector::decide on 160 values. Target: at most
//     2 us. BM_tone_detect: tone_detector::detect_tone on 640 values.
//     Target: at most 5 us.
//
// Baseline (release build, shared 8-core machine under a load average of
// 21-27, medians of 5-9 repetitions, interleaved at random for the relay
// pair; CPU time, wall time about twice that under this load; targets in
// brackets):
//   BM_receive_pass_through 43-46 ns   [<= 1 us]
//   BM_copy_rewrite_header  9.2-15 ns: the relay 2.9-5.0x the bare copy
//     [<= 2x: missed; the SSRC, sequence, statistics and latching steps
//     and the target lookup cost about 35 ns that the bare copy skips]
//   BM_receive_decode       2.0-2.6 us   [<= 3 us]
//   BM_dtmf_decide          1.5-1.8 us   [<= 2 us]
//   BM_tone_detect          5.9 us   [<= 5 us: missed by a fifth; 4,480
//     filter steps in 64-bit products]
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "callport/port_table.h"
#include "core/time_ms.h"
#include "media/codec_registry.h"
#include "media/dtmf_tones.h"
#include "callport/rtp_packet.h"
#include "callport/rtp_receive.h"
#include "net/udp_socket.h"

using namespace pbx;

namespace {

int64_t packets_sent = 0;
bool count_send(udp_socket&, const char*, int32_t length) { return packets_sent += length > 0, true; }

// Ports 0 (source) and 1 (target), PCMU at 20 ms.
void make_ports(bool pass_through)
{
    reset_codec_registry();
    init_codec_ids();
    rtp_socket_send = count_send;
    port_table = port_records(2);
    for (int32_t i = 0; i < 2; ++i) {
        call_port& p = port_table[size_t(i)];
        p.port_index = i;
        p.packet_time = 20;
        p.send_codec = codec_pcmu;
        p.payloads = default_payload_map;
        p.ssrc = shared_string("\1\2\3\4", 4);
        p.send_ipv6 = false;
        p.rtp_destination = address_port(shared_string("\x7f\0\0\1", 4), 9);
        p.rtp_local = address_port(shared_string("\x7f\0\0\1", 4), 30000 + 2 * i);
    }
    port_table[1].rtp_pass_through = pass_through;
}

std::string packet(uint16_t seq, uint32_t ts, char fill)
{
    std::string p(12, '\0');
    p[0] = char(0x80);
    p[2] = char(seq >> 8);
    p[3] = char(seq);
    for (int i = 0; i < 4; ++i)
        p[size_t(4 + i)] = char(ts >> (24 - 8 * i));
    p[11] = 0x42;
    return p + std::string(160, fill);
}

// Received packets with consecutive numbers, built before the timing. The
// relay and its baseline go round the same 1,024 packets (200 KB).
std::vector<shared_string> stream(int n, char fill)
{
    std::vector<shared_string> out;
    for (int i = 0; i < n; ++i) {
        const std::string p = packet(uint16_t(i), uint32_t(160 * i), fill);
        out.emplace_back(p.data(), int(p.size()));
    }
    return out;
}

void BM_receive_pass_through(benchmark::State& state)
{
    make_ports(true);
    call_port& source = port_table[0];
    source.add_media_target(1);
    const std::vector<shared_string> packets = stream(1024, '\x55');
    const address_port from(shared_string("\xc0\0\2\1", 4), 4000);
    source.rtp_source = from;
    int64_t now = int64_t(1) << 40;
    size_t i = 0;
    for (auto _ : state) {
        now += counter_frequency / 50;
        source.receive_rtp(packets[i], from, now);
        i = (i + 1) & 1023;
    }
    if (packets_sent == 0)
        state.SkipWithError("nothing relayed");
    port_table.clear();
}
BENCHMARK(BM_receive_pass_through);

// The relay of a full table: 1,024 ports in 512 pass-through pairs, each
// port sending to the other of its pair, packets taken port after port in
// a fixed random order, so that each packet finds its two ports out of the
// cache as the media thread does with many calls. Arg 1: the lines of the
// next packet's ports are asked for before the current one is handled, as
// the media thread's reader does before each read.
void BM_receive_pass_through_table(benchmark::State& state)
{
    constexpr int32_t ports = 1024;
    reset_codec_registry();
    init_codec_ids();
    rtp_socket_send = count_send;
    create_port_table();
    std::vector<address_port> sources;
    for (int32_t i = 0; i < ports; ++i) {
        call_port& p = port_table[size_t(i)];
        p.port_index = i;
        p.packet_time = 20;
        p.send_codec = codec_pcmu;
        p.payloads = default_payload_map;
        const char ssrc[4] = {char(i >> 8), char(i), 3, 4};
        p.ssrc = shared_string(ssrc, 4);
        p.send_ipv6 = false;
        p.rtp_pass_through = true;
        p.rtp_destination = address_port(shared_string("\x7f\0\0\1", 4), 9);
        p.rtp_local = address_port(shared_string("\x7f\0\0\1", 4), 30000 + 2 * i);
        sources.emplace_back(shared_string("\xc0\0\2\1", 4), 4000 + i);
        p.rtp_source = sources.back();
    }
    for (int32_t i = 0; i < ports; ++i)
        port_table[size_t(i)].add_media_target(i ^ 1);
    std::vector<int32_t> order(ports);
    uint32_t seed = 12345;
    for (int32_t i = 0; i < ports; ++i)
        order[size_t(i)] = i;
    for (int32_t i = ports - 1; i > 0; --i) {
        seed = seed * 1103515245u + 12345u;
        std::swap(order[size_t(i)], order[size_t(seed % uint32_t(i + 1))]);
    }
    const bool prefetch = state.range(0) != 0;
    std::string p = packet(0, 0, '\x55');
    std::vector<uint16_t> seq(ports, 0);
    int64_t now = int64_t(1) << 40;
    size_t k = 0;
    packets_sent = 0;
    for (auto _ : state) {
        const int32_t port = order[k];
        k = (k + 1) & size_t(ports - 1);
        if (prefetch)
            prefetch_relay_lines(order[k]);
        now += counter_frequency / 50 / ports;
        const uint16_t n = seq[size_t(port)]++;
        p[2] = char(n >> 8);
        p[3] = char(n);
        p[8] = char(port >> 8);
        p[9] = char(port);
        for (int i = 0; i < 4; ++i)
            p[size_t(4 + i)] = char((160u * n) >> (24 - 8 * i));
        port_table[size_t(port)].receive_rtp(shared_string(p.data(), int(p.size())), sources[size_t(port)], now);
    }
    if (packets_sent == 0)
        state.SkipWithError("nothing relayed");
    port_table.clear();
}
BENCHMARK(BM_receive_pass_through_table)->Arg(0)->Arg(1);

void BM_copy_rewrite_header(benchmark::State& state)
{
    make_ports(true);
    call_port& target = port_table[1];
    const std::vector<shared_string> packets = stream(1024, '\x55');
    size_t i = 0;
    for (auto _ : state) {
        const shared_string& p = packets[i];
        char out[1536];
        write_rtp_header(out, false, 0, target.tx_seq++, target.tx_timestamp += 160, target.ssrc);
        std::memcpy(out + 12, p.data() + 12, size_t(p.length() - 12));
        rtp_socket_send(target.rtp_socket4, out, p.length());
        benchmark::DoNotOptimize(out);
        i = (i + 1) & 1023;
    }
    port_table.clear();
}
BENCHMARK(BM_copy_rewrite_header);

void BM_receive_decode(benchmark::State& state)
{
    make_ports(false);
    call_port& source = port_table[0];
    source.decode_always = true;
    source.inband_dtmf_needed = true;
    const std::vector<shared_string> packets = stream(65536, '\x7e');
    const address_port from(shared_string("\xc0\0\2\1", 4), 4000);
    source.rtp_source = from;
    int64_t now = int64_t(1) << 40;
    size_t i = 0;
    for (auto _ : state) {
        now += counter_frequency / 50;
        source.receive_rtp(packets[i], from, now);
        i = (i + 1) & 65535;
    }
    port_table.clear();
}
BENCHMARK(BM_receive_decode);

void BM_dtmf_decide(benchmark::State& state)
{
    dtmf_detector d;
    for (int n = 0; n < 160; ++n)
        d.values[n] = int32_t(6000 * (std::sin(2 * M_PI * 770 * n / 8000) + std::sin(2 * M_PI * 1336 * n / 8000)));
    for (auto _ : state)
        benchmark::DoNotOptimize(d.decide());
}
BENCHMARK(BM_dtmf_decide);

void BM_tone_detect(benchmark::State& state)
{
    make_ports(false);
    call_port& port = port_table[0];
    tone_detector t;
    for (int n = 0; n < 640; ++n)
        t.values[n] = int32_t(3000 * (std::sin(2 * M_PI * 480 * n / 8000) + std::sin(2 * M_PI * 620 * n / 8000)));
    for (auto _ : state)
        benchmark::DoNotOptimize(t.detect_tone(port.tone_threshold, port.domain_id));
    port_table.clear();
}
BENCHMARK(BM_tone_detect);

} // namespace

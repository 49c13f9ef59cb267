// SRTP, RTCP XR logging and capture frames of call ports.
//   BM_srtp_protect: srtp_protect_rtp of a 172-byte G.711 packet (header,
//     160 bytes encrypted, 10-byte tag), per packet. Target: at most 2 us,
//     within 1.5x of openssl's non-AES-NI AES-128-CTR plus HMAC-SHA1 over
//     the same bytes.
//   BM_srtp_bare: the same work straight on srtp_cipher and hmac_sha1_key
//     (counter block written by hand). Target: the wrapper at most 20% over.
//   BM_xr_packet_log: the per-packet logging of the receive path (one entry
//     by extended sequence number, the sums), with the log emptied every 250
//     packets as a 5 s report does. Target: at most 100 ns per packet.
//   BM_capture_frame: one IPv6 frame with its UDP checksum and one IPv4
//     frame of a 172-byte packet appended to a block. Target: at most 300 ns
//     per packet.
//
// Baseline (release build, shared 8-core machine under a load average of
// about 26, 5 repetitions, CPU time, wall time about 1.5x; targets in
// brackets):
//   BM_srtp_protect   1.00 us (median)   [<= 2 us; openssl's non-AES-NI
//     AES-128-CTR over 160 bytes plus HMAC-SHA1 over 176 bytes took
//     0.59 + 0.47 = 1.06 us at the same time: 0.95x, <= 1.5x]
//   BM_srtp_bare      0.96-1.03 us: the wrapper 0-4% over   [<= 20%]
//   BM_xr_packet_log  12-13 ns per packet   [<= 100 ns]
//   BM_capture_frame  61 ns per frame (122 ns per IPv6 + IPv4 pair)
//     [<= 300 ns]
#include <benchmark/benchmark.h>

#include <cstring>
#include <string>

#include "callport/call_port.h"
#include "crypto/aes_fast.h"
#include "crypto/hash.h"
#include "crypto/hmac.h"
#include "callport/pcap_capture.h"
#include "callport/rtp_receive.h"
#include "callport/secure_media.h"
#include "media/srtp_context.h"
#include "core/encoding.h"
#include "net/ip_utils.h"

using namespace pbx;

namespace {

const shared_string key30(std::string(30, '\x42').c_str(), 30);

void BM_srtp_protect(benchmark::State& state)
{
    static call_port port;
    port.ssrc = shared_string("\x11\x22\x33\x44", 4);
    port.srtp_tx.set_suite(shared_string("AES_CM_128_HMAC_SHA1_80"));
    port.srtp_tx.set_keys(key30.left(16), key30.substr(16, 14), port.ssrc);
    char packet[256] = {};
    packet[0] = char(0x80);
    std::memcpy(packet + 8, port.ssrc.data(), 4);
    for (auto _ : state) {
        packet[2] = char(port.tx_seq >> 8);
        packet[3] = char(port.tx_seq);
        const int32_t n = srtp_protect_rtp(port, packet, 172, int32_t(sizeof packet));
        benchmark::DoNotOptimize(n);
        ++port.tx_seq;
    }
}
BENCHMARK(BM_srtp_protect);

void BM_srtp_bare(benchmark::State& state)
{
    srtp_cipher cipher;
    cipher.key = key30.left(16);
    cipher.salt = key30.substr(16, 14);
    aes_fast_expand_key(reinterpret_cast<const uint8_t*>(cipher.key.data()), cipher.round_keys);
    cipher.derive_srtp_keys(cipher.salt);
    hmac_sha1_key auth;
    auth.set_key(reinterpret_cast<const uint8_t*>(cipher.authentication_key.data()), 20);
    uint8_t packet[256] = {};
    uint32_t seq = 0;
    for (auto _ : state) {
        std::memcpy(cipher.counter_block, cipher.salt_block, 16);
        cipher.counter_block[12] ^= uint8_t(seq >> 8);
        cipher.counter_block[13] ^= uint8_t(seq);
        cipher.keystream_xor(packet + 12, 160);
        const uint8_t roc[4] = {0, 0, 0, 0};
        uint8_t mac[sha1_size];
        auth.mac(packet, 172, roc, 4, mac);
        std::memcpy(packet + 172, mac, 10);
        benchmark::DoNotOptimize(packet);
        ++seq;
    }
}
BENCHMARK(BM_srtp_bare);

void BM_xr_packet_log(benchmark::State& state)
{
    rtcp_stats stats;
    int32_t seq = 1000;
    for (auto _ : state) {
        // What the receive path does per packet while XR is on.
        rtcp_stats::logged_packet& entry = stats.packet_log[seq];
        if (entry.count++ == 0) {
            entry.timestamp = uint32_t(seq) * 160;
            entry.arrival = seq * 160;
            stats.arrival_sum += entry.arrival;
            stats.timestamp_sum += entry.timestamp;
            ++stats.logged_packets;
        }
        if (++seq % 250 == 0) {
            state.PauseTiming();
            stats.packet_log.clear();
            state.ResumeTiming();
        }
    }
}
BENCHMARK(BM_xr_packet_log);

void BM_capture_frame(benchmark::State& state)
{
    const address_port v6a(ip_text_to_bytes("2001:db8::1"), 4000);
    const address_port v6b(ip_text_to_bytes("2001:db8::2"), 5000);
    const address_port v4a(ip_text_to_bytes("192.0.2.1"), 4000);
    const address_port v4b(ip_text_to_bytes("192.0.2.2"), 5000);
    const std::string payload(172, '\x55');
    shared_string block;
    block.reserve(1 << 20);
    int n = 0;
    for (auto _ : state) {
        append_pcap_frame(block, payload.data(), 172, v6a, v6b);
        append_pcap_frame(block, payload.data(), 172, v4a, v4b);
        if (++n % 1000 == 0) {
            state.PauseTiming();
            block.clear();
            block.reserve(1 << 20);
            state.ResumeTiming();
        }
    }
    state.SetItemsProcessed(state.iterations() * 2);
}
BENCHMARK(BM_capture_frame);

} // namespace

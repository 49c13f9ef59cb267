// The RTCP receive path of a call port fed what peers send: compounds with
// length words beyond the datagram, sender reports shorter than 28 bytes
// with truncated report blocks, XR blocks overrunning their packet, and
// SRTCP shorter than header, index, key id and tag, against a keyed
// receive context; the next report is built from what was taken in. The
// same input also goes to the STUN answer.
//
// Input: one byte of switches (SRTP on, key id length, learned source,
// XR blocks asked for), then datagrams, each a length byte and its bytes.
#include <cstddef>
#include <cstdint>

#include "callport/port_table.h"
#include "callport/wiring.h"
#include "core/time_ms.h"
#include "media/codec_registry.h"
#include "callport/rtp_clock.h"
#include "callport/rtp_packet.h"
#include "callport/secure_media.h"

namespace rtcp_receive_fuzz_cpp {

using namespace pbx;

namespace {

bool check_packet(udp_socket&, const char* bytes, int32_t length)
{
    if (length <= 0)
        __builtin_trap();
    volatile char last = bytes[length - 1];
    (void)last;
    return true;
}

struct setup {
    setup()
    {
        reset_codec_registry();
        init_codec_ids();
        wire_port_media();
        rtp_socket_send = check_packet;
        rtp_clock_counter = [] { return int64_t(1) << 40; };
        rtcp_wall_clock = [] { return int64_t(1'700'000'000'000); };
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static setup once;
    if (size < 1)
        return 0;
    const uint8_t switches = data[0];
    ++data;
    --size;

    // One port for every input (a port is large to make); what the input
    // can change is set back here.
    static call_port& a = *new call_port;
    a.port_index = 0;
    a.rx_stats.reset();
    a.srtp_rx.clear();
    a.srtp_tx.clear();
    a.srtp_remote_key.clear();
    a.srtp_local_key.clear();
    a.srtcp_index = 0;
    a.rtcp_source = address_port();
    a.last_sr_ntp.clear();
    a.last_sr_time = 0;
    a.remote_jitter = 0;
    a.remote_voip_metrics.clear();
    a.local_vq_block.clear();
    a.last_rx_time = 0;
    a.packet_time = 20;
    a.send_codec = (switches & 0x40) ? codec_opus : codec_pcmu;
    a.ssrc = shared_string("\1\2\3\4", 4);
    a.rx_ssrc = shared_string("\5\6\7\x08", 4);
    a.rtp_local = address_port(shared_string("\x7f\0\0\1", 4), 4000);
    a.rtcp_local = address_port(shared_string("\x7f\0\0\1", 4), 4001);
    a.rtcp_destination = address_port(shared_string("\x7f\0\0\1", 4), 9);
    if (switches & 1) {
        const shared_string key('k', 30);
        a.srtp_remote_key = key;
        a.srtp_local_key = key;
        a.srtp_suite = shared_string((switches & 2) ? "AES_CM_128_HMAC_SHA1_32" : "AES_CM_128_HMAC_SHA1_80");
        for (srtp_context* c : {&a.srtp_rx, &a.srtp_tx}) {
            c->set_suite(a.srtp_suite);
            c->set_keys(key.left(16), key.substr(16, 14), c == &a.srtp_tx ? a.ssrc : shared_string());
        }
        if (switches & 4)
            a.srtp_rx.set_mki(shared_string("1:4"));
    }
    if (switches & 8)
        a.rtcp_source = address_port(shared_string("\xc0\0\2\1", 4), 5001);
    a.rx_stats.parse_xr_attribute((switches & 16) ? shared_string("pkt-loss-rle=100 pkt-dup-rle=100 "
                                                                  "pkt-rcpt-times=100 stat-summary voip-metrics")
                                                  : shared_string("voip-metrics"));
    const address_port sources[2] = {address_port(shared_string("\xc0\0\2\1", 4), 5001),
                                     address_port(shared_string("\x20\x01\x0d\xb8\0\0\0\0\0\0\0\0\0\0\0\1", 16), 5001)};
    int64_t now = int64_t(1) << 40;
    size_t at = 0;
    int n = 0;
    while (at < size) {
        const size_t length = data[at++];
        const size_t take = length < size - at ? length : size - at;
        const shared_string datagram(reinterpret_cast<const char*>(data + at), int(take));
        at += take;
        now += counter_frequency / 50;
        const address_port& from = sources[(switches >> 5) & 1];
        a.receive_rtcp(datagram, from, now);
        a.answer_stun(datagram, from, now);
        // Received sequence numbers for the extended report.
        rtcp_stats::logged_packet& p = a.rx_stats.packet_log[1000 + int32_t(take) * (n & 3) + n];
        ++p.count;
        p.arrival = n * 160;
        if (++n % 4 == 0)
            a.send_rtcp_report();
        if ((a.rx_stats.lrr.length() != 0 && a.rx_stats.lrr.length() != 4) || a.rx_stats.round_trip_samples > 16)
            __builtin_trap();
    }
    a.send_rtcp_report();
    const shared_string lines = vq_metric_lines(a.remote_voip_metrics, a.remote_jitter);
    volatile int32_t length = lines.length();
    (void)length;
    return 0;
}

} // namespace rtcp_receive_fuzz_cpp

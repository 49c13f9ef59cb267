// RTCP of call ports: the compound report every 5 s (sender report, source
// description, extended reports), the BYE, the relay keep-alive on the
// report timer, and received reports feeding the quality statistics.
#include <cstring>

#include "callport/call_port.h"
#include "callport/neighbours.h"
#include "callport/port_table.h"
#include "core/byte_order.h"
#include "core/format_text.h"
#include "core/time_ms.h"
#include "media/codec_registry.h"
#include "callport/rtp_clock.h"
#include "callport/rtp_packet.h"
#include "callport/secure_media.h"
#include "net/ip_utils.h"
#include "callport/neighbours.h"
#include "sip/neighbours.h"

namespace pbx {

namespace {

int64_t wall_clock_ms() { return int64_t(time_ms::now().value); }

// An SDES item: type, length byte and at most 255 bytes of text.
void put_item(shared_string& out, int32_t type, const shared_string& text)
{
    const int32_t n = text.length() > 255 ? 255 : text.length();
    out.append(char(type));
    out.append(char(n));
    out.append(text.left(n));
}

void schedule_report(call_port& port, int64_t from, int64_t delay)
{
    port.rtcp_timer.callback(rtp_timer_queue, at_ticks{from + delay},
                             callback_argument(&call_port::rtcp_timer_expired, port.port_index));
}

} // namespace

int64_t (*rtcp_wall_clock)() = wall_clock_ms;

int32_t rtp_clock_rate(int32_t codec) { return codec >= 0 && codec == codec_opus ? 48000 : 8000; }

void rtcp_finish_packet(shared_string& packet)
{
    if (packet.empty())
        return;
    int32_t size = packet.length();
    const int32_t padding = (4 - size % 4) % 4;
    if (padding > 0) {
        packet.set_at(0, char(packet.at(0) | 0x20));
        for (int32_t i = 1; i < padding; ++i)
            packet.append('\0');
        packet.append(char(padding));
        size += padding;
    }
    const int32_t words = size / 4 - 1;
    packet.set_at(2, char(words >> 8));
    packet.set_at(3, char(words));
}

void call_port::rtcp_timer_expired(int32_t index)
{
    if (!is_port_index(index))
        return;
    call_port* port = port_at(index);
    if (!port || port->port_index != index)
        return;
    port->send_rtcp_report();
    const int64_t now = rtp_clock_counter();
    if (port->relay_offsets_valid && port->last_tx_time != 0) {
        const int64_t seconds = ((now - port->last_tx_time) * 2 + counter_frequency) / (2 * counter_frequency);
        if (seconds > 5 && port->pt_destinations.empty()) {
            port->send_comfort_noise();
            port->relay_offsets_valid = true;
        }
    }
    schedule_report(*port, now, 5 * counter_frequency);
}

void call_port::send_rtcp_report()
{
    if (!t38_destination.address.empty() && t38_destination.port != 0)
        return;
    if (!pt_destinations.empty())
        return;
    if (ssrc.length() != 4 || rx_ssrc.length() != 4)
        return;
    const int64_t now = rtcp_wall_clock();
    rtcp_stats& stats = rx_stats;

    // Loss of the received stream (RFC 3550 appendix A.3).
    int32_t expected = 0;
    uint32_t received = 0;
    if (stats.have_base) {
        expected = rx_ext_seq - stats.base_seq + 1;
        received = rx_packets - stats.base_packets;
    }
    int64_t lost = int64_t(expected) - int64_t(received);
    if (lost > 0x7FFFFF)
        lost = 0x7FFFFF;
    if (lost < -0x800000)
        lost = -0x800000;
    const int32_t expected_interval = expected - stats.expected_prior;
    const int64_t received_interval = int64_t(received) - int64_t(stats.received_prior);
    const int64_t lost_interval = int64_t(expected_interval) - received_interval;
    const int32_t fraction =
        expected_interval <= 0 || lost_interval <= 0 ? 0 : int32_t((lost_interval << 8) / expected_interval);
    stats.expected_prior = expected;
    stats.received_prior = received;

    const int32_t clock = rtp_clock_rate(rx_codec >= 0 ? rx_codec : send_codec);
    const uint32_t jitter = uint32_t(int64_t(stats.jitter < 0 ? 0 : stats.jitter) * clock / 8000);
    uint32_t dlsr = 0;
    if (last_sr_ntp.length() == 4)
        dlsr = uint32_t(uint64_t(uint32_t(uint32_t(now) - uint32_t(last_sr_time))) * 65536 / 1000);

    shared_string sr;
    sr.append(char(0x81));
    sr.append(char(200));
    append_be16(sr, 0);
    sr.append(ssrc);
    append_be32(sr, uint32_t(uint64_t(now / 1000) + 2208988800u));
    append_be32(sr, uint32_t(uint64_t(now % 1000) * 4294967u));
    append_be32(sr, tx_timestamp);
    append_be32(sr, tx_packets);
    append_be32(sr, tx_octets);
    sr.append(rx_ssrc);
    append_be32(sr, uint32_t(fraction > 255 ? 255 : fraction) << 24 | (uint32_t(lost) & 0xFFFFFF));
    append_be32(sr, uint32_t(rx_ext_seq));
    append_be32(sr, jitter);
    append_be32(sr, last_sr_ntp.length() == 4 ? load_be32(last_sr_ntp.data()) : 0);
    append_be32(sr, dlsr);
    rtcp_finish_packet(sr);

    shared_string sdes;
    sdes.append(char(0x81));
    sdes.append(char(202));
    append_be16(sdes, 0);
    sdes.append(ssrc);
    put_item(sdes, 1, rtcp_cname);
    put_item(sdes, 6, sip_neighbours.user_agent());
    do
        sdes.append('\0');
    while (sdes.length() % 4 != 0);
    rtcp_finish_packet(sdes);

    stats.voip_metrics_block_for(rx_ssrc, send_codec, packet_time);
    stats.stat_summary_block_for(rx_ssrc, clock);
    shared_string xr = stats.xr_packet(rx_ssrc, ssrc, now);
    rtcp_finish_packet(xr);

    shared_string compound = sr;
    compound.append(sdes);
    compound.append(xr);
    send_rtcp(compound);
    local_vq_block = stats.voip_metrics_block;
}

void call_port::send_rtcp(const shared_string& packet)
{
    shared_string wire = packet;
    if (!srtp_local_key.empty()) {
        uint32_t index = uint32_t(srtcp_index);
        wire = srtcp_protect(srtp_tx, packet, index);
        srtcp_index = int32_t(index);
        // An unkeyed context sends nothing.
        if (wire.empty())
            return;
    }
    const int32_t family = rtcp_destination.address.length();
    if (family == 4) {
        rtcp_socket4.destination = rtcp_destination;
        rtp_socket_send(rtcp_socket4, wire.data(), wire.length());
    } else if (family == 16) {
        rtcp_socket6.destination = rtcp_destination;
        rtp_socket_send(rtcp_socket6, wire.data(), wire.length());
    } else {
        return;
    }
    if (pcap_id > 0 && !rtcp_local.address.empty() && rtcp_local.port != 0)
        pcap_rtp_packet(packet, rtcp_local, rtcp_destination, rtp_clock_counter());
}

void call_port::send_rtcp_bye(const shared_string& reason)
{
    if (!rtcp_active)
        return;
    rtcp_active = false;
    const int32_t n = reason.length() > 255 ? 255 : reason.length();
    shared_string bye;
    bye.append(char(0x81));
    bye.append(char(203));
    append_be16(bye, 0);
    bye.append(ssrc.length() == 4 ? ssrc : shared_string('\0', 4));
    bye.append(char(n));
    bye.append(reason.left(n));
    while (bye.length() % 4 != 0)
        bye.append('\0');
    rtcp_finish_packet(bye);
    send_rtcp(bye);
}

void call_port::rtt_from_sender_report(const shared_string& packet, int64_t now)
{
    if (packet.length() < 14)
        return;
    last_sr_ntp = packet.substr(10, 4);
    last_sr_time = int32_t(uint32_t(uint64_t(now)));
    const char* p = packet.data();
    const int32_t clock = rtp_clock_rate(send_codec);
    for (int32_t at = 28; at + 24 <= packet.length(); at += 24) {
        if (ssrc.length() != 4 || std::memcmp(p + at, ssrc.data(), 4) != 0)
            continue;
        rx_stats.add_round_trip(load_be32(p + at + 16), load_be32(p + at + 20), now);
        // The peer's jitter in timestamp units, kept in milliseconds.
        remote_jitter = int32_t(int64_t(load_be32(p + at + 12)) * 1000 / clock);
    }
}

void call_port::receive_rtcp(const shared_string& packet, const address_port& sender, int64_t ticks)
{
    if (packet.empty())
        return;
    const bool capturing = pcap_id > 0;
    if (!rtcp_source.address.empty() && rtcp_source.port != 0 && !sender.address.equals(rtcp_source.address)) {
        if (capturing)
            pcap_rtp_packet(packet, sender, rtcp_local, ticks);
        return;
    }
    shared_string plain = packet;
    if (!srtp_remote_key.empty() && !srtcp_unprotect(srtp_rx, packet, plain)) {
        if (capturing)
            pcap_rtp_packet(packet, sender, rtcp_local, ticks);
        if (log_on(7)) {
            shared_string text;
            const shared_string from = ip_port_to_string(sender);
            format_text(text, "Port %d: Discard SRTCP packet from %s with wrong MAC", 2, format_arg_int(port_index),
                        format_arg_string(from));
            log(7, text);
        }
        return;
    }
    if (rtp_local.address.empty() || rtp_local.port == 0)
        set_local_media_address(sender.address);
    if (capturing)
        pcap_rtp_packet(plain, sender, rtcp_local, ticks);
    last_rx_time = ticks;
    rtcp_source = sender;
    if (symmetric_rtp)
        rtcp_destination = sender;

    const int64_t now = rtcp_wall_clock();
    const char* p = plain.data();
    const int32_t length = plain.length();
    for (int32_t at = 0; at + 4 <= length;) {
        const int32_t size = (load_be16(p + at + 2) + 1) * 4;
        const int32_t end = at + size > length ? length : at + size;
        const int32_t type = uint8_t(p[at + 1]);
        const bool from_stream = end - at >= 8 && rx_ssrc.length() == 4 && std::memcmp(p + at + 4, rx_ssrc.data(), 4) == 0;
        if (type == 200 && from_stream) {
            rtt_from_sender_report(plain.substr(at, end - at), now);
        } else if (type == 207 && from_stream) {
            for (int32_t b = at + 8; b + 4 <= end;) {
                const int32_t block_size = (load_be16(p + b + 2) + 1) * 4;
                const int32_t block_end = b + block_size > end ? end : b + block_size;
                const int32_t block_type = uint8_t(p[b]);
                if (block_type == 4 && block_end - b >= 12) {
                    rx_stats.lrr = plain.substr(b + 6, 4);
                    rx_stats.lrr_time = now;
                } else if (block_type == 5) {
                    rx_stats.rtt_from_dlrr(ssrc, plain.substr(b, block_end - b), now);
                } else if (block_type == 7) {
                    remote_voip_metrics = plain.substr(b, block_end - b);
                }
                b += block_size;
            }
        }
        at += size;
    }
}

shared_string port_metrics_text(const call_port& port, bool remote)
{
    if (remote)
        return port.remote_voip_metrics.empty() ? shared_string()
                                                : vq_metric_lines(port.remote_voip_metrics, port.remote_jitter);
    // The receive jitter is kept in 8 kHz timestamp units.
    const int32_t jitter = port.rx_stats.jitter < 0 ? 0 : port.rx_stats.jitter;
    return vq_metric_lines(port.local_vq_block, (jitter + 4) / 8);
}

} // namespace pbx

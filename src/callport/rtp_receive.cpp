/*
 * Takes the datagrams that arrive on a call port's RTP socket and carries them to the ports in its
 * media_targets. receive_rtp first offers each one to relay_plain_rtp, which handles the ordinary
 * case without decoding, and otherwise sorts it by protocol, picks the accepted stream, removes
 * SRTP, follows the source, keeps statistics and decodes if something needs audio. What remains is
 * relayed at once through the target's relay_rtp or queued in the target's source slots for its
 * send clock. Both paths share rx_ext_seq, the receive counters and the target's relay offsets, so
 * a change in one has to be matched in the other.
 */
#include "callport/rtp_receive.h"

#include <cstdlib>
#include <cstring>
#include <string>

#include "bus/incall_msgs.h"
#include "bus/settings_copy.h"
#include "callport/mixing_group.h"
#include "callport/secure_media.h"
#include "callport/wrtc_dtls.h"
#include "callport/call_port.h"
#include "callport/port_table.h"
#include "core/byte_order.h"
#include "core/format_text.h"
#include "core/time_ms.h"
#include "media/codec_registry.h"
#include "media/dtmf_tones.h"
#include "callport/rtp_clock.h"
#include "callport/rtp_packet.h"
#include "net/address.h"
#include "net/udp_socket.h"
#include "sip/sip_message.h"

namespace pbx {

namespace {

// Room behind the payload for what SRTP appends.
constexpr int32_t rtp_receive_protection_room = 64;
// Decoded samples one arrival may render from a received event.
constexpr int32_t event_render_limit = 5120;
// 80 samples of 16 bits, which is 10 ms at 8 kHz and advances an RTP timestamp by 80.
constexpr int32_t rtp_receive_frame_bytes = 160;
// The largest payload relay_plain_rtp takes: what relay_rtp sends from its
// stack buffer.
constexpr int32_t plain_payload_limit = 1536 - rtp_header_bytes - rtp_receive_protection_room;

void capture(call_port& port, const shared_string& packet, const address_port& source, int64_t ticks)
{
    if (port.pcap_id > 0)
        port.pcap_rtp_packet(packet, source, port.rtp_local, ticks);
}

// Negative when the payload type is not mapped on this port. Such a packet still counts as
// received, but it is neither relayed nor queued.
int32_t codec_of(const call_port& port, int32_t payload_type) { return port.payloads.codec_of(payload_type); }

bool same_source(const address_port& a, const address_port& b)
{
    return a.port == b.port && a.address.equals(b.address);
}

// The source as text: address, colon, port; IPv6 in brackets.
shared_string source_text(const address_port& source) { return ip_port_to_string(source); }

// Whether the 4 bytes at p are the text's (the accepted SSRC).
bool same_four(const shared_string& text, const char* p)
{
    // The length test comes first, so an SSRC that has not been set yet matches nothing.
    return text.length() == 4 && text.at(0) == p[0] && text.at(1) == p[1] && text.at(2) == p[2] &&
           text.at(3) == p[3];
}

// ticks * 8000 / counter_frequency, truncated. With a frequency that 8000
// divides (the nanosecond counter) it is one division by a constant taken
// through its reciprocal; the RTP thread asks for every packet.
int32_t arrival_units(int64_t ticks)
{
    static int64_t frequency = 0;
    static uint64_t divisor = 0;
    static uint64_t reciprocal = 0;
    // The divisor and its reciprocal are kept between calls and worked out again only when
    // counter_frequency differs from the one they were made for. At 1,000,000,000 ticks a second
    // the divisor is 125,000, so 20 ms, or 20,000,000 ticks, become 160 units.
    if (frequency != counter_frequency) {
        frequency = counter_frequency;
        divisor = frequency % 8000 == 0 ? uint64_t(frequency / 8000) : 0;
        reciprocal = divisor > 1 ? ~uint64_t(0) / divisor : 0;
    }
    // The slow form splits ticks into whole seconds and a remainder, so that the multiplication by
    // 8000 does not overflow for large counters. A divisor of 0 or 1 has no usable reciprocal and
    // ends here too.
    if (ticks < 0 || divisor <= 1)
        return int32_t(
            uint32_t(uint64_t(ticks / counter_frequency * 8000 + ticks % counter_frequency * 8000 / counter_frequency)));
    const uint64_t t = uint64_t(ticks);
    uint64_t q = uint64_t((static_cast<unsigned __int128>(t) * reciprocal) >> 64);
    // The reciprocal's rounding leaves q at most one short.
    if ((q + 1) * divisor <= t)
        ++q;
    return int32_t(uint32_t(q));
}

// The interarrival statistics of an accepted packet with extended
// sequence number seq and RTP timestamp, arrived at ticks.
void note_arrival(rtcp_stats& stats, int32_t seq, uint32_t timestamp, int64_t ticks)
{
    const int32_t arrival = arrival_units(ticks);
    if (stats.have_transit) {
        // The change in transit time since the previous packet, in unsigned arithmetic so that
        // wrapping timestamps and arrivals cancel out. Packets stamped 160 apart that arrive 200
        // apart give -40, hence a d of 40.
        const int32_t signed_d =
            int32_t(uint32_t(stats.prev_arrival) + timestamp - stats.prev_timestamp - uint32_t(arrival));
        const int32_t d = int32_t(std::llabs(int64_t(signed_d)));
        if (d < stats.transit_min || stats.transit_count == 0)
            stats.transit_min = d;
        if (d > stats.transit_max)
            stats.transit_max = d;
        // The sums wrap instead of overflowing: a peer's wild timestamps
        // give transits near 2^31, whose squares fill 64 bits in two packets.
        stats.transit_sum = int64_t(uint64_t(stats.transit_sum) + uint64_t(int64_t(d)));
        stats.transit_square_sum = int64_t(uint64_t(stats.transit_square_sum) + uint64_t(int64_t(d) * d));
        ++stats.transit_count;
        // A running average that moves a sixteenth of the way to d, in whole units: from 0, a d of
        // 40 brings jitter to 2.
        stats.jitter += int32_t((int64_t(d) - stats.jitter) / 16);
    }
    stats.prev_arrival = arrival;
    stats.prev_timestamp = timestamp;
    stats.have_transit = true;
    if (stats.xr_enabled) {
        rtcp_stats::logged_packet& entry = stats.packet_log[seq];
        // Repeated packets reach this point as well. Only the first copy of a sequence number
        // enters the sums and logged_packets; later ones just raise its count.
        if (entry.count++ == 0) {
            entry.timestamp = timestamp;
            entry.arrival = arrival;
            stats.arrival_sum = int64_t(uint64_t(stats.arrival_sum) + uint64_t(int64_t(arrival)));
            stats.timestamp_sum = int64_t(uint64_t(stats.timestamp_sum) + timestamp);
            ++stats.logged_packets;
        }
    }
}

// By port index: the port + 1 that the port's last relayed packet went to
// (0: none). Only a hint for prefetch_relay_lines.
int32_t relay_hint[port_table_size] = {};

void prefetch_range(const void* from, const void* to)
{
    // Rounded down to the 64-byte line that holds the first byte. For 0x1010 to 0x1090 the loop
    // touches 0x1000, 0x1040 and 0x1080; starting at 0x1010 itself it would stop before the last
    // of these lines.
    const char* p = reinterpret_cast<const char*>(uintptr_t(from) & ~uintptr_t(63));
    for (; p < static_cast<const char*>(to); p += 64)
        __builtin_prefetch(p);
}

// The ranges depend on the order of the members in call_port. Moving a member makes the prefetch
// less useful but cannot change a result, because nothing is read or decided here.
void prefetch_port(const call_port& port)
{
    // The relay fields at the start of the port and the head of its
    // receive statistics, the send flags and the RTP socket behind them,
    // the identity and the fax modem's state.
    prefetch_range(&port, reinterpret_cast<const char*>(&port.rx_stats) + 96);
    prefetch_range(&port.zrtp_secure, &port.rtcp_socket4);
    __builtin_prefetch(&port.port_index);
    __builtin_prefetch(&port.fax_modem_state);
}

// In these states receive_rtp gives the decoded audio to the modem and returns before events,
// recordings and targets are looked at, and relay_plain_rtp declines the datagram.
bool fax_modem_receiving(int32_t state) { return state == 3 || state == 4 || state == 7 || state == 8; }

bool is_key(char c) { return dtmf_code_of(c) >= 0; }

// Queues the payload for target in codec units from stamp on.
void queue_units(call_port& target, int32_t holder, int32_t codec, uint32_t stamp, const shared_string& payload)
{
    // unit is the number of payload bytes in one frame, step the timestamp units it covers, and
    // empties the number of placeholders behind it. 160 bytes of PCMU at stamp 1000 become two
    // frames of 80 bytes, at 1000 and 1080.
    int32_t unit = 0;
    uint32_t step = 80;
    int32_t empties = 0;
    const int32_t n = payload.length();
    if (codec == codec_pcmu || codec == codec_pcma || codec == codec_g722) {
        unit = 80;
    } else if (codec == codec_g726_32) {
        unit = 40;
    } else if (codec == codec_g729) {
        unit = 10;
    } else if (codec == codec_gsm) {
        // GSM comes in two packings: 65 bytes for 40 ms, or 33 bytes for 20 ms. The length
        // decides, so 65 bytes are one frame of 320 units and 66 bytes are two of 160.
        if (n % 65 == 0) {
            unit = 65;
            step = 320;
            empties = 3;
        } else {
            unit = 33;
            step = 160;
            empties = 1;
        }
    }
    // Any other codec, an unmapped one included, has no unit here and nothing is queued.
    if (unit == 0)
        return;
    // Bytes at the end that do not fill a unit are left out: 170 bytes of PCMA give two frames and
    // the last 10 are dropped.
    for (int32_t at = 0; at + unit <= n; at += unit) {
        target.queue_source_frame(holder, codec, stamp, payload.substr(at, unit));
        // Empty frames fill the places of a longer codec frame, so that each queued entry stands
        // for 80 timestamp units. A 33-byte GSM frame at 1000 is followed by an empty one at 1080.
        for (int32_t e = 1; e <= empties; ++e)
            target.queue_source_frame(holder, codec, stamp + uint32_t(80 * e), shared_string());
        stamp += step;
    }
}

} // namespace

// Brings the port, and the target its last packet was relayed to, into the cache ahead of the work
// on a datagram. An index without a port returns before relay_hint is indexed.
void prefetch_relay_lines(int32_t index)
{
    const call_port* port = port_at(index);
    if (port == nullptr)
        return;
    prefetch_port(*port);
    // The hint may be out of date, since targets can change after it was written. The cost is then
    // a wasted prefetch.
    if (const call_port* target = port_at(relay_hint[index] - 1))
        prefetch_port(*target);
}

namespace {

// The extended sequence number of a packet numbered seq after the stream's
// last extended number ext: a wrap forward counts a new cycle.
int32_t extend_sequence(int32_t ext, uint32_t seq)
{
    // Puts seq into the cycle of ext and moves up a cycle if that lands more than 32768 behind.
    // With ext 131070 and seq 1 the first try is 65537, which is 65533 behind, so the result is
    // 131073.
    uint32_t e = (uint32_t(ext) & 0xFFFF0000u) | seq;
    if (int32_t(e - uint32_t(ext)) < -32768)
        e += 65536;
    return int32_t(e);
}

// What an accepted packet leaves on its port: its codec, the start of play,
// the arrival statistics and the time. Returns its RTP timestamp.
uint32_t note_accepted(call_port& port, int32_t codec, const char* bytes, int64_t ticks)
{
    port.rx_codec = codec;
    port.play_started = true;
    const uint32_t timestamp = load_be32(bytes + 4);
    // rx_ext_seq must already hold this packet's number, because note_arrival files the packet
    // under it.
    note_arrival(port.rx_stats, port.rx_ext_seq, timestamp, ticks);
    port.last_rx_time = ticks;
    return timestamp;
}

// A relaying target's sequence number and timestamp for the packet with
// extended number ext_seq and timestamp stamp; the offsets are taken anew
// when restart is set or none were taken yet.
void set_relay_numbers(call_port& target, int32_t ext_seq, uint32_t stamp, bool restart)
{
    // tx_seq and tx_timestamp stand at the next packet to send, since relay_rtp steps them after
    // each one. Taking the offsets from them lets a new incoming stream continue the target's
    // outgoing numbering without a jump.
    if (!target.relay_offsets_valid || restart) {
        target.relay_seq_offset = int32_t(target.tx_seq - uint32_t(ext_seq));
        target.relay_ts_offset = int32_t(target.tx_timestamp - stamp);
        target.relay_offsets_valid = true;
    }
    // With tx_seq 500 and a first incoming number of 33000 the offset is -32500, so 33001 leaves
    // as 501. If 33001 is lost, 33002 leaves as 502, and the far end still sees the gap.
    target.tx_seq = uint32_t(target.relay_seq_offset) + uint32_t(ext_seq);
    target.tx_timestamp = uint32_t(target.relay_ts_offset) + stamp;
}

} // namespace

// The short path for a datagram that receive_rtp would only count and relay. False means nothing
// was changed and receive_rtp must handle it in full; true means it is done with, also when it was
// a repeat. The conditions mirror the branches of receive_rtp, so a new use of the audio or the
// packet there needs its own test here.
bool call_port::relay_plain_rtp(const char* bytes, int32_t length, const udp_sender& source, int64_t ticks)
{
    // Everything that would take the datagram off the plain relay is looked
    // at first; nothing changes before the last check passed.
    const int32_t n = length - rtp_header_bytes;
    // A first byte of exactly 0x80 means no padding, extension or contributing sources, so the
    // payload begins at byte 12. The limit comes to 1536 - 12 - 64 = 1460 bytes.
    if (n <= 0 || n > plain_payload_limit || uint8_t(bytes[0]) != 0x80)
        return false;
    if (!media_targets.empty())
        __builtin_prefetch(&*media_targets.begin());
    // ZRTP passes datagrams on unread, captures need a copy, SRTP needs its tag checked, and a
    // missing local address is filled in by receive_rtp.
    if (zrtp_secure || pcap_id > 0 || !srtp_remote_key.empty() || rtp_local.port == 0 || rtp_local.address.empty())
        return false;
    // Only the stream already followed, from the address already followed. Adopting an SSRC,
    // moving the destination and setting the base of the loss count stay with receive_rtp.
    if (!same_four(rx_ssrc, bytes + 8) || !source.is(rtp_source) || !rx_stats.have_base)
        return false;
    const int32_t payload_type = uint8_t(bytes[1]) & 0x7F;
    const int32_t codec = codec_of(*this, payload_type);
    if (codec < 0 || codec == codec_opus || codec == codec_telephone_event)
        return false;
    // The start of an RFC 4733 event stream, an event, or anything that
    // needs the audio decoded.
    if (rx_event_payload < 0 ? (n == 4 && uint8_t(bytes[rtp_header_bytes]) <= 11) || inband_dtmf_needed
                             : rx_event_payload == payload_type)
        return false;
    if (decode_always || detect_busy_tone || mix_group != 0 || !recordings.empty() || !listen_targets.empty() ||
        fax_modem_receiving(fax_modem_state.state))
        return false;
    // All targets are checked before the first one is sent to. If one of them cannot relay, the
    // whole datagram goes to receive_rtp, and no other target has received it by then.
    for (int32_t t : media_targets) {
        const call_port* target = port_at(t);
        if (!target || target->port_index < 0)
            continue;
        if (!target->rtp_pass_through || target->packet_time != packet_time)
            return false;
        // A strict target takes its own send codec or comfort noise. Telephone events, which
        // receive_rtp also lets through, were turned away above.
        if (target->payloads.payload_type_of(codec) < 0 ||
            (target->codec_prefs_strict && codec != target->send_codec && codec != codec_cn))
            return false;
    }

    // As receive_rtp for this datagram.
    const uint32_t seq = load_be16(bytes + 2);
    const int32_t previous_ext_seq = rx_ext_seq;
    rx_ext_seq = extend_sequence(rx_ext_seq, seq);
    rx_octets += uint32_t(length);
    ++rx_packets;
    const uint32_t timestamp = note_accepted(*this, codec, bytes, ticks);
    // A repeat of the latest number counts as received but is not sent on, as in receive_rtp.
    if (rx_ext_seq == previous_ext_seq)
        return true;
    for (int32_t t : media_targets) {
        call_port* target = port_at(t);
        if (!target || target->port_index < 0)
            continue;
        // No restart is needed, because the SSRC was found unchanged. Offsets are taken only if
        // the target has none yet.
        set_relay_numbers(*target, rx_ext_seq, timestamp, false);
        // The marker bit is kept, while the payload type becomes the target's own number for the
        // codec, which may differ from the one the packet came with.
        target->relay_rtp(bytes + rtp_header_bytes, n, uint8_t(bytes[1]) & 0x80, target->payloads.payload_type_of(codec),
                          ticks);
        if (is_port_index(port_index))
            relay_hint[port_index] = target->port_index + 1;
    }
    return true;
}

// Handles one datagram that arrived at counter value ticks. The order matters: the SSRC is settled
// before SRTP keys are used, the tag is checked before the sequence number, source and counters
// change, and the statistics are taken before repeats are dropped. Detection, recordings and the
// mixing group then work on decoded samples, and the targets come last because in-band detection
// may have replaced payload and codec.
void call_port::receive_rtp(const shared_string& datagram, const address_port& source, int64_t ticks)
{
    const int32_t length = datagram.length();
    if (length == 0)
        return;
    if (length > rtp_header_bytes && uint8_t(datagram.at(0)) == 0x80) {
        udp_sender from;
        // An address that is neither 4 nor 16 bytes long gets length 0, so nothing is copied and
        // the short path is not tried.
        from.length = source.address.length() == 4 || source.address.length() == 16 ? source.address.length() : 0;
        for (int32_t i = 0; i < from.length; ++i)
            from.address[i] = source.address.at(i);
        from.port = source.port;
        if (from.length > 0 && relay_plain_rtp(datagram.data(), length, from, ticks))
            return;
    }
    // Done before anything is captured, as captures name the local address. relay_plain_rtp also
    // declines until it is set.
    if (rtp_local.address.empty() || rtp_local.port == 0)
        set_local_media_address(source.address);
    if (length < rtp_header_bytes) {
        capture(*this, datagram, source, ticks);
        return;
    }
    // The first target's entry, read only at the end, is asked for now so
    // that it arrives while the header is checked.
    if (!media_targets.empty())
        __builtin_prefetch(&*media_targets.begin());
    const char* bytes = datagram.data();
    const uint8_t b0 = uint8_t(bytes[0]);

    // Set for datagrams that go to the targets byte for byte.
    bool untouched = false;
    // Several protocols share the port and are told apart by the first byte: 0 and 1 are STUN, 16
    // is ZRTP, 20 to 23 are DTLS, and RTP version 2 starts at 128.
    if (b0 == 0 || b0 == 1) {
        last_rx_time = ticks;
        capture(*this, datagram, source, ticks);
        answer_stun(datagram, source, ticks);
        return;
    }
    if (b0 >= 20 && b0 <= 23) {
        capture(*this, datagram, source, ticks);
        post_wrtc_dtls_input(port_index, datagram);
        return;
    }
    if (b0 == 16) {
        // The message type is the 8 bytes from offset 16. The confirmation messages turn
        // zrtp_secure on and the clear messages turn it off; while it is on, media packets are
        // passed on unread, because the two ends hold the keys.
        if (datagram.substr(4, 4).equals("ZRTP")) {
            const shared_string type = datagram.substr(16, 8);
            if (type.equals("Conf2ACK") || type.equals("Confirm2"))
                zrtp_secure = true;
            else if (type.equals("GoClear ") || type.equals("ClearACK"))
                zrtp_secure = false;
        }
        untouched = true;
    } else if (zrtp_secure) {
        untouched = true;
    }
    if (untouched) {
        if (!same_source(source, rtp_source)) {
            rtp_source = source;
            update_rtp_destination();
        }
        const shared_string stream = datagram.substr(8, 4);
        for (int32_t t : media_targets) {
            call_port* target = port_at(t);
            if (!target || target->port_index < 0)
                continue;
            // The header is not rewritten, so the target takes over the SSRC of the stream it now
            // carries.
            target->ssrc = stream;
            target->send_raw_rtp(datagram, ticks);
        }
        return;
    }

    const int32_t payload_type = uint8_t(bytes[1]) & 0x7F;
    int32_t codec = codec_of(*this, payload_type);
    if ((b0 & 0xC0) != 0x80) {
        last_rx_time = ticks;
        capture(*this, datagram, source, ticks);
        return;
    }
    // The payload starts after the contributing sources and the extension. A first byte of 0x92
    // means two sources and an extension; with one extension word the header is 12 + 8 + 4 + 4 =
    // 28 bytes.
    int32_t header = rtp_header_bytes + 4 * (b0 & 0x0F);
    if (b0 & 0x10) {
        const int32_t words = uint8_t(datagram.at(header + 2)) << 8 | uint8_t(datagram.at(header + 3));
        header += 4 + 4 * words;
    }
    // A header that claims more than the datagram holds leaves the payload empty, and with SRTP
    // the packet then fails the tag check.
    const bool header_fits = header <= length;

    // Which stream is accepted.
    bool new_ssrc = false;
    // adopted is set whenever rx_ssrc is written, the first time included, and calls for SRTP
    // keys. new_ssrc is set only when one stream replaces another; it restarts the relay offsets,
    // the loss count and the reorder buffer.
    bool adopted = false;
    if (rx_ssrc.empty()) {
        rx_ssrc = datagram.substr(8, 4);
        adopted = true;
    } else if (!same_four(rx_ssrc, bytes + 8)) {
        bool take = false;
        // From the address already followed, a new SSRC is accepted at once. From another address
        // it is accepted only after the current stream has been silent, so two senders cannot make
        // the port switch back and forth with every packet.
        if (same_source(source, rtp_source)) {
            if (log_on(5)) {
                shared_string text;
                format_text(text, "Port %d: Tuning to new SSRC", 1, format_arg_int(port_index));
                log(5, text);
            }
            take = true;
        } else if (last_rx_time != 0) {
            // Milliseconds rounded to nearest: 99.5 ms of silence count as 100 and are enough.
            const int64_t elapsed = ((ticks - last_rx_time) * 1000 + counter_frequency / 2) / counter_frequency;
            if (elapsed > 99) {
                if (log_on(5)) {
                    shared_string text;
                    format_text(text, "Port %d: Tuning to new SSRC from %s", 2, format_arg_int(port_index),
                                format_arg_string(source_text(source)));
                    log(5, text);
                }
                take = true;
            } else {
                // One ignored packet in 101 is logged: a hundred are counted in silence, the next
                // writes the line and resets the count.
                if (ignored_packets < 100) {
                    ++ignored_packets;
                } else {
                    if (log_on(5)) {
                        shared_string text;
                        format_text(text, "Port %d: Ignoring media from %s (0x%x)", 3, format_arg_int(port_index),
                                    format_arg_string(source_text(source)),
                                    format_arg_string(datagram.substr(8, 4)));
                        log(5, text);
                    }
                    ignored_packets = 0;
                }
                capture(*this, datagram, source, ticks);
                return;
            }
        }
        if (take) {
            rx_ssrc = datagram.substr(8, 4);
            ignored_packets = 0;
            // From 32768, extend_sequence takes any first number as it stands: 0 is exactly 32768
            // behind, which is not yet a wrap, and 65535 is 32767 ahead.
            rx_ext_seq = 32768;
            new_ssrc = true;
            adopted = true;
        }
    }
    // SRTP state belongs to one SSRC, so it is set up again after the change and before the tag is
    // checked.
    if (adopted && !srtp_remote_key.empty())
        set_srtp_rx_keys();

    // Sequence number, and SRTP removed.
    const uint32_t seq = load_be16(bytes + 2);
    const int32_t previous_ext_seq = rx_ext_seq;
    shared_string payload = header_fits ? datagram.substr_from(header) : shared_string();
    if (srtp_remote_key.empty()) {
        rx_ext_seq = extend_sequence(rx_ext_seq, seq);
    } else {
        const int32_t tag = srtp_rx_tag_bytes(*this);
        bool matched = false;
        uint32_t roc = 0;
        // A packet too short for its header and tag matches no counter.
        if (tag >= 0 && header_fits && length - tag >= header) {
            const uint32_t current = srtp_rx_counter(*this);
            // The packet carries only the low 16 bits of its index, so the rollover counter is
            // found by trying which one makes the tag match. The current value comes first as the
            // usual case, then the next for a wrap, the previous for a late packet, larger steps
            // for a long gap, and 0 for a sender that counts from the start.
            const uint32_t candidates[6] = {current, current + 1, current - 1, current + 2, current + 3, 0};
            for (uint32_t candidate : candidates) {
                if (srtp_rx_check(*this, bytes, length - tag, candidate, bytes + length - tag,
                                                    tag)) {
                    matched = true;
                    roc = candidate;
                    break;
                }
            }
        }
        if (!matched) {
            // A packet that fails is counted and captured but changes neither the source nor the
            // sequence number. Logging at the 10th, 100th and 1000th failure keeps a call with
            // wrong keys from writing a line for every packet.
            ++srtp_mac_failures;
            if ((srtp_mac_failures == 10 || srtp_mac_failures == 100 || srtp_mac_failures == 1000) && log_on(4)) {
                shared_string text;
                format_text(text, "Port %d: Dropped %d SRTP packets with wrong MAC", 2, format_arg_int(port_index),
                            format_arg_int(srtp_mac_failures));
                log(4, text);
            }
            capture(*this, datagram, source, ticks);
            return;
        }
        // The matched counter settles the cycle, so extend_sequence is not needed: counter 2 and
        // number 5 give 131077.
        rx_ext_seq = int32_t(roc * 65536 + seq);
        payload = datagram.substr(header, length - tag - header);
        payload.extend(0);
        srtp_rx_decrypt_payload(*this, roc, seq, payload);
    }
    // The capture gets the header with the decrypted payload. Packets that were turned away
    // earlier are captured as they arrived.
    if (pcap_id > 0) {
        shared_string plain = datagram.left(header);
        plain.append(payload);
        capture(*this, plain, source, ticks);
    }

    // Latching: the accepted stream is followed to where it comes from.
    if (!same_source(source, rtp_source)) {
        rtp_source = source;
        update_rtp_destination();
    }
    rx_octets += uint32_t(length);
    ++rx_packets;
    // Where the stream's loss count starts (RTCP report blocks).
    if (!rx_stats.have_base || new_ssrc) {
        rx_stats.have_base = true;
        rx_stats.base_seq = rx_ext_seq;
        // This packet is already in rx_packets; one is taken off so that it counts as the first
        // received since the base.
        rx_stats.base_packets = rx_packets - 1;
        rx_stats.expected_prior = 0;
        rx_stats.received_prior = 0;
    }
    // Codec, play and timing statistics.
    const uint32_t timestamp = note_accepted(*this, codec, bytes, ticks);
    // Catches a repeat of the packet just before. Older repeats are recognised by
    // reorder_and_decode, as far as decoding is concerned.
    if (rx_ext_seq == previous_ext_seq)
        return;

    // What is passed on: payload, codec, relay timestamp, timestamp bytes.
    uint32_t relay_stamp = timestamp;
    // relay_stamp becomes the timestamp a target sends or queues under, stamp_value the four bytes
    // inside a queued event entry. Both start as the packet's own timestamp and may be set back to
    // the start of an in-band key.
    uint32_t stamp_value = timestamp;
    const int32_t n = payload.length();
    const char* p = payload.data();

    // The first payload of 4 bytes with an event code from 0 to 11 (the digits, star and hash)
    // fixes the payload type that counts as telephone events from then on.
    if (rx_event_payload < 0 && n == 4 && uint8_t(p[0]) <= 11) {
        if (log_on(7)) {
            shared_string text;
            format_text(text, "Port %d: Received RFC4733 DTMF on codec %d", 2, format_arg_int(port_index),
                        format_arg_int(payload_type));
            log(7, text);
        }
        rx_event_payload = payload_type;
    }

    // Decoding, where something needs the audio.
    const bool fax_modem = fax_modem_receiving(fax_modem_state.state);
    // Once the sender is known to use telephone events, in-band detection is no longer wanted for
    // its own sake, so a key that is both signalled and audible is not reported twice.
    const bool detect = decode_always || (rx_event_payload < 0 && inband_dtmf_needed) || fax_modem;
    bool decode = detect || detect_busy_tone || !recordings.empty() || !listen_targets.empty() || mix_group != 0;
    // Opus is never queued in codec units: targets that do not relay it
    // take it decoded.
    bool opus_linear = false;
    if (codec == codec_opus && codec >= 0) {
        for (int32_t t : media_targets) {
            const call_port* target = port_at(t);
            if (target && target->port_index >= 0 && !target->rtp_pass_through) {
                opus_linear = true;
                break;
            }
        }
        decode = decode || opus_linear;
    }
    // These are the samples the reorder buffer releases now, usually from an earlier packet. They
    // are empty while the buffer fills and can cover several packets when it is flushed.
    const shared_string samples =
        decode ? reorder_and_decode(rx_ext_seq, codec, payload, new_ssrc) : shared_string();
    if (fax_modem) {
        fax_modem_state.receive(samples);
        return;
    }

    // RFC 4733 events.
    const bool event_packet = rx_event_payload >= 0 && rx_event_payload == payload_type;
    if (event_packet) {
        const int32_t event = n > 0 ? uint8_t(p[0]) : 0;
        // With no target to take it, a packet of event 192 is sent back out of this port under the
        // port's own sequence numbers.
        if (event == 192 && media_targets.empty()) {
            relay_rtp(payload, 0, payload_type, ticks);
            return;
        }
        // All packets of one key press carry the timestamp of its start, so a key is reported on
        // its first packet and not again on updates or repeated end packets.
        if (timestamp != rx_event_timestamp) {
            if (detect_inband_dtmf &&
                srv_read_registry(setting_time_before_dtmf).to_int() <= int64_t(packet_time) * rx_packets)
                report_dtmf(event);
            rx_event_timestamp = timestamp;
            send_info_dtmf(event);
        }
    }

    // In-band DTMF.
    const int32_t sample_count = samples.length() / 2;
    if (detect && sample_count > 0) {
        inband_detector.feed(reinterpret_cast<const int16_t*>(samples.data()), sample_count, dtmf_gain());
        const shared_string found = inband_detector.take_output();
        for (int32_t i = 0; i < found.length(); ++i) {
            const char c = found.at(i);
            if (decode_always && c == 'F') {
                report_dtmf('F');
            } else if (inband_dtmf_needed && (is_key(c) || c == 'F')) {
                // F is passed on as its character, the other keys as numeric codes. report_dtmf
                // and send_info_dtmf accept both forms.
                const int32_t code = c == 'F' ? 'F' : dtmf_code_of(c);
                if (detect_inband_dtmf &&
                    srv_read_registry(setting_time_before_dtmf).to_int() <= int64_t(packet_time) * rx_packets)
                    report_dtmf(code);
                send_info_dtmf(code);
            }
        }
        for (int32_t t : media_targets) {
            const call_port* target = port_at(t);
            if (!target || target->port_index < 0 || !target->events_from_inband)
                continue;
            const char* history = inband_detector.results;
            // The audio of this round in timestamp units, full 10 ms frames only: 320 bytes are
            // two frames, hence 160.
            const int32_t whole = int32_t(samples.length() / rtp_receive_frame_bytes) * 80;
            char event[4];
            bool built = false;
            // A key counts only when the last three detector results agree, so a single stray
            // result starts no event.
            if (history[0] == history[1] && history[1] == history[2] && is_key(history[2])) {
                const int32_t k = dtmf_code_of(history[2]);
                if (k == inband_event_digit) {
                    // While the key is held, the duration grows and the timestamp stays at the
                    // start of the event, as RFC 4733 has it. The duration goes out high byte
                    // first: 400 becomes 1 and 144.
                    inband_event_duration += whole;
                    event[0] = char(k);
                    event[1] = 10;
                    event[2] = char(inband_event_duration >> 8);
                    event[3] = char(inband_event_duration);
                    stamp_value = inband_event_timestamp;
                    relay_stamp = inband_event_timestamp;
                } else {
                    event[0] = char(k);
                    event[1] = char(inband_event_digit < 0 ? 10 : 0x8A);
                    event[2] = char(whole >> 8);
                    event[3] = char(whole);
                    inband_event_digit = k;
                    inband_event_timestamp = timestamp;
                }
                built = true;
            } else if (inband_event_duration > 0) {
                event[0] = char(inband_event_digit);
                event[1] = char(0x8A);
                event[2] = char(inband_event_duration >> 8);
                event[3] = char(inband_event_duration);
                relay_stamp = inband_event_timestamp;
                inband_event_duration = 0;
                inband_event_digit = -1;
                built = true;
            }
            if (built) {
                // The event takes the place of the audio for the targets below. samples is left
                // alone, so recordings and the mixing group still get the sound.
                payload = shared_string(event, 4);
                codec = codec_telephone_event;
            }
        }
    }

    // Busy and constant tones.
    if (detect_busy_tone && sample_count > 0) {
        tone_state.feed(reinterpret_cast<const int16_t*>(samples.data()), sample_count, tone_repeat_limit,
                        tone_threshold, domain_id, busy_tone_detected);
        if (busy_tone_detected) {
            rtp_timeout = 0;
            schedule_audit(10);
        }
    }

    // Recordings and listeners take the decoded audio from the ring.
    if ((!recordings.empty() || !listen_targets.empty()) && !samples.empty()) {
        frame_ring& ring = rx_frame_ring;
        for (int32_t at = 0; at < samples.length(); at += rtp_receive_frame_bytes) {
            // The mask makes the difference right after the write position has wrapped, which
            // needs frame_ring_size to be a power of two: with a size of 8, write 1 and read 6
            // give 3 waiting. One place stays free, because equal positions mean empty. Frames
            // that find the ring full are dropped.
            const int32_t waiting = (ring.write_position - ring.read_position) & (frame_ring_size - 1);
            if (waiting >= frame_ring_size - 1)
                continue;
            ring.frames[ring.write_position & (frame_ring_size - 1)] = samples.substr(at, rtp_receive_frame_bytes);
            ring.write_position = (ring.write_position + 1) & (frame_ring_size - 1);
        }
    }

    // Mixing group.
    if (mix_group != 0 && !muted) {
        // The group gets audio in full frames only. Of an event it learns just the end, from the
        // packet with the end bit, so the key's rendered tone is not mixed in.
        if (!event_packet) {
            for (int32_t at = 0; at + rtp_receive_frame_bytes <= samples.length(); at += rtp_receive_frame_bytes)
                mix_group_put_frame(*this, samples.substr(at, rtp_receive_frame_bytes));
        } else if (payload.length() >= 2 && (uint8_t(payload.at(1)) & 0x80)) {
            mix_group_event_end(*this);
        }
    }

    // Passing on (nothing below changes this port's targets).
    for (int32_t t : media_targets) {
        call_port* target_port = port_at(t);
        if (!target_port || target_port->port_index < 0)
            continue;
        call_port& target = *target_port;
        if (target.rtp_pass_through) {
            // A relayed packet leaves as it came, one for one, so both sides must use the same
            // packet length. Anything else has to pass through the target's queue and be packed
            // again.
            if (target.packet_time == packet_time) {
                const int32_t type = codec >= 0 ? target.payloads.payload_type_of(codec) : -1;
                if (type >= 0 && (!target.codec_prefs_strict || codec == target.send_codec ||
                                  codec == codec_telephone_event || codec == codec_cn)) {
                    // A new incoming stream takes the offsets anew, so the target's own numbering
                    // runs on across the change.
                    set_relay_numbers(target, rx_ext_seq, relay_stamp, new_ssrc);
                    target.relay_rtp(payload, uint8_t(bytes[1]) & 0x80, type, ticks);
                    if (is_port_index(port_index))
                        relay_hint[port_index] = target.port_index + 1;
                    continue;
                }
                // A target whose send codec is not settled yet stays in pass-through mode and the
                // packet goes to the queue below.
                if (target.send_codec >= 0) {
                    if (target.log_on(6)) {
                        const shared_string remote = codec >= 0 ? codec_name(codec) : shared_string();
                        shared_string text;
                        format_text(text, "Port %d: Different Codecs (local %s, remote %s), falling back to transcoding",
                                    3, format_arg_int(target.port_index),
                                    format_arg_string(codec_name(target.send_codec)),
                                    format_arg_string(remote.empty() ? shared_string("Unknown") : remote));
                        target.log(6, text);
                    }
                    // The packet that causes the fallback is not lost: control runs on to the
                    // queueing below.
                    target.rtp_pass_through = false;
                    target.start_sending();
                }
            } else {
                if (target.log_on(6)) {
                    shared_string text;
                    format_text(text, "Port %d: Different packet size (%d and %d), falling back to transcoding", 3,
                                format_arg_int(target.port_index), format_arg_int(target.packet_time),
                                format_arg_int(packet_time));
                    target.log(6, text);
                }
                // As above, the target changes to its own send clock and this packet is queued for
                // it.
                target.rtp_pass_through = false;
                target.start_sending();
            }
        }
        // Queued for the target's send clock.
        if (codec == codec_telephone_event && codec >= 0) {
            // The end bit finishes the key: the slot this port holds at the target is reset, so
            // that audio can follow.
            if (payload.length() >= 2 && (uint8_t(payload.at(1)) & 0x80)) {
                event_code = -1;
                target.reset_source_slot(port_index);
            } else {
                const int32_t event = uint8_t(payload.at(0));
                if (event <= 15) {
                    for (source_slot& slot : target.source_slots) {
                        if (slot.holder != port_index || slot.kind != slot_kind_talk)
                            continue;
                        // An entry is the four timestamp bytes and the event code: timestamp 1000
                        // and key 5 give 0, 0, 3, 232, 5.
                        char entry[5];
                        store_be32(entry, stamp_value);
                        entry[4] = char(event);
                        slot.frames[0] = shared_string(entry, 5);
                        slot.frame_codecs[0] = codec_telephone_event;
                        slot.frame_stamps[0] = int32_t(relay_stamp);
                        // The event becomes the only entry in the slot, and audio still waiting
                        // there is given up. Updates of the same key overwrite it instead of
                        // piling up.
                        slot.read_position = 0;
                        slot.write_position = 1;
                        break;
                    }
                }
            }
        } else if (codec == codec_opus && codec >= 0) {
            if (!target.rtp_pass_through) {
                uint32_t stamp = relay_stamp;
                for (int32_t at = 0; at + rtp_receive_frame_bytes <= samples.length(); at += rtp_receive_frame_bytes) {
                    // Opus has no fixed number of bytes per 10 ms to cut at, so its decoded audio
                    // is queued in 160-byte frames, each 80 timestamp units after the last.
                    target.queue_source_frame(port_index, codec_linear, stamp,
                                              samples.substr(at, rtp_receive_frame_bytes));
                    stamp += 80;
                }
            }
        } else {
            // An audio codec goes in undecoded, in its own units, and the target converts it if it
            // sends another one.
            queue_units(target, port_index, codec, relay_stamp, payload);
        }
    }
}

void call_port::relay_rtp(const shared_string& payload, int32_t marker, int32_t payload_type, int64_t ticks)
{
    if (!payload.empty())
        relay_rtp(payload.data(), payload.length(), marker, payload_type, ticks);
}

// Builds and sends one packet with tx_seq and tx_timestamp as they stand, then steps both. A
// caller that relays a stream must therefore call set_relay_numbers first. The SSRC, keys and
// sockets are those of this port, the sending side.
void call_port::relay_rtp(const char* payload, int32_t n, int32_t marker, int32_t payload_type, int64_t ticks)
{
    if (n <= 0)
        return;
    char local[1536];
    std::string heap;
    char* packet = local;
    int32_t capacity = int32_t(sizeof local);
    // Payloads above 1460 bytes do not fit the stack buffer with the header and the 64 bytes kept
    // for SRTP, and use the heap.
    if (rtp_header_bytes + n + rtp_receive_protection_room > capacity) {
        heap.resize(size_t(rtp_header_bytes + n + rtp_receive_protection_room));
        packet = heap.data();
        capacity = int32_t(heap.size());
    }
    packet[0] = char(0x80);
    packet[1] = char((marker & 0x80) | (payload_type & 0x7F));
    store_be16(packet + 2, tx_seq);
    store_be32(packet + 4, tx_timestamp);
    for (int32_t i = 0; i < 4; ++i)
        packet[8 + i] = ssrc.at(i);
    std::memcpy(packet + rtp_header_bytes, payload, size_t(n));
    int32_t length = rtp_header_bytes + n;
    shared_string plain;
    int64_t now = 0;
    const bool capturing = pcap_id > 0;
    if (capturing) {
        // Copied before srtp_protect_rtp works on the same buffer, so the capture shows the packet
        // unencrypted.
        plain = shared_string(packet, length);
        now = rtp_clock_counter();
    }
    if (!srtp_local_key.empty())
        length = srtp_protect_rtp(*this, packet, length, capacity);
    if (send_ipv4) {
        rtp_socket_send(rtp_out_socket4(), packet, length);
        if (capturing)
            pcap_rtp_packet(plain, rtp_local, rtp_destination, now);
    }
    if (send_ipv6) {
        rtp_socket_send(rtp_out_socket6(), packet, length);
        if (capturing)
            pcap_rtp_packet(plain, rtp_local, rtp_destination, now);
    }
    // update_rtp_destination clears both send flags for a multicast port, so this is then the path
    // the packet takes.
    if (multicast)
        send_rtp_packet(packet, length);
    // Counts the payload without the header, but with what SRTP has appended.
    tx_octets += uint32_t(length - rtp_header_bytes);
    ++tx_packets;
    ++tx_seq;
    // Eight units per millisecond: a packet of 20 ms moves the timestamp by 160.
    tx_timestamp += uint32_t(8 * packet_time);
    last_tx_time = ticks;
}

// Sends a datagram exactly as given, with the header of its original sender. tx_seq and
// tx_timestamp do not move, since the packet does not use this port's numbering; only the counters
// and the send time are kept.
void call_port::send_raw_rtp(const shared_string& packet, int64_t ticks)
{
    const bool capturing = pcap_id > 0;
    const int64_t now = capturing ? rtp_clock_counter() : 0;
    const char* bytes = packet.data();
    const int32_t length = packet.length();
    if (send_ipv4) {
        rtp_socket_send(rtp_out_socket4(), bytes, length);
        if (capturing && !rtp_destination.empty())
            pcap_rtp_packet(packet, rtp_local, rtp_destination, now);
    }
    if (send_ipv6) {
        rtp_socket_send(rtp_out_socket6(), bytes, length);
        if (capturing && !rtp_destination.empty())
            pcap_rtp_packet(packet, rtp_local, rtp_destination, now);
    }
    ++tx_packets;
    // receive_rtp has already dropped datagrams shorter than the header, so for its packets the
    // difference is not negative.
    tx_octets += uint32_t(length - rtp_header_bytes);
    last_tx_time = ticks;
}

// Holds packets back in a small buffer so that late ones can still be put in order, and returns
// the audio released by this one. The first packet is decoded at once. The following ones wait
// until the buffer is full, and from then on each new packet pushes out the one at the front.
shared_string call_port::reorder_and_decode(int32_t number, int32_t codec, const shared_string& payload,
                                            bool new_ssrc)
{
    shared_string out;
    if (reorder_count > 0) {
        // The numbers of a new stream have nothing to do with the old ones. What is waiting is
        // played out and the history forgotten, or new packets could be mistaken for repeats.
        if (new_ssrc) {
            out.append(decode_buffered(reorder_count));
            decoded_count = 0;
        } else {
            const int64_t distance = int64_t(number) - reorder_entries[0].number;
            // After a jump of more than 16 the gap will not be filled in time, so the waiting
            // packets are decoded without it.
            if (distance > 16 || distance < -16)
                out.append(decode_buffered(reorder_count));
        }
    }
    // A number decoded recently or still waiting is a repeat and adds nothing; audio flushed above
    // is still returned.
    for (int32_t i = 0; i < decoded_count; ++i)
        if (decoded_history[i] == number)
            return out;
    for (int32_t i = 0; i < reorder_count; ++i)
        if (reorder_entries[i].number == number)
            return out;
    if (reorder_count == reorder_capacity)
        out.append(decode_buffered(1));
    // Finds the first waiting entry with a higher number. If 101 and 103 are waiting, 102 goes
    // between them.
    int32_t place = reorder_count;
    for (int32_t i = 1; i < reorder_count; ++i) {
        if (reorder_entries[i].number > number) {
            place = i;
            break;
        }
    }
    for (int32_t i = reorder_count; i > place; --i)
        reorder_entries[i] = reorder_entries[i - 1];
    reorder_entries[place] = reorder_entry{number, codec, payload};
    ++reorder_count;
    // With nothing decoded yet there is no audio to cover a wait, so the first packet is played
    // immediately.
    if (decoded_count == 0)
        out.append(decode_buffered(1));
    return out;
}

// Takes up to k entries from the front of the buffer, decodes them in order and records their
// numbers as done. An entry of a codec it cannot decode is used up the same way but yields no
// audio. A k above the number waiting is cut to it.
shared_string call_port::decode_buffered(int32_t k)
{
    shared_string out;
    k = k < reorder_count ? k : reorder_count;
    for (int32_t e = 0; e < k; ++e) {
        const reorder_entry& entry = reorder_entries[0];
        const int32_t codec = entry.codec;
        if (codec >= 0 && (codec == codec_pcmu || codec == codec_pcma || codec == codec_gsm ||
                           codec == codec_g726_32 || codec == codec_g722 || codec == codec_g729 ||
                           codec == codec_opus || codec == codec_l16 || codec == codec_l16l || codec == codec_l16b)) {
            out.append(rx_transcoder.decode(codec, entry.payload, true));
            // Audio ends a rendered key, so the next event starts with a fresh tone and a count of
            // 0.
            rx_event_rendered = 0;
            rx_event_tone.reset();
        } else if (codec >= 0 && codec == codec_telephone_event && rx_event_payload >= 0) {
            // A payload shorter than 4 bytes has no duration.
            const int32_t duration = entry.payload.length() >= 4
                                         ? uint8_t(entry.payload.at(2)) << 8 | uint8_t(entry.payload.at(3))
                                         : 0;
            const int32_t event = uint8_t(entry.payload.at(0));
            // Durations are cumulative, so only the part not rendered yet is added: after 80
            // units, a packet saying 160 adds one more piece, and a repeat of it adds none. The
            // length of out is in bytes; the limit keeps a large duration, up to 65535, from
            // producing seconds of tone at once.
            while (rx_event_rendered < duration && out.length() < event_render_limit) {
                out.append(rx_event_tone.generate(event));
                rx_event_rendered += 80;
            }
        }
        // The history is full, so its oldest number makes room.
        if (decoded_count == reorder_capacity) {
            for (int32_t i = 1; i < reorder_capacity; ++i)
                decoded_history[i - 1] = decoded_history[i];
            --decoded_count;
        }
        decoded_history[decoded_count++] = entry.number;
        for (int32_t i = 1; i < reorder_count; ++i)
            reorder_entries[i - 1] = reorder_entries[i];
        // The vacated place is overwritten with an empty entry, so it does not hold on to a
        // payload.
        reorder_entries[--reorder_count] = reorder_entry();
    }
    return out;
}

// Accepts a numeric event code or the key's character; the two ranges do not overlap, so 5 and '5'
// (53) both post 5. Codes 12 to 15 and others not listed post nothing.
void call_port::report_dtmf(int32_t code)
{
    char key = 0;
    if (code >= 0 && code <= 9)
        key = char('0' + code);
    else if (code == 10)
        key = '*';
    else if (code == 11)
        key = '#';
    else if (code == 16)
        key = 'R';
    else if (code == 31)
        key = 'S';
    else if ((code >= '0' && code <= '9') || code == '*' || code == '#' || code == 'F')
        key = char(code);
    if (key == 0)
        return;
    post_dtmf(port_index, shared_string(&key, 1));
}

// Tells targets of a key by SIP INFO. Unlike report_dtmf it also maps 12 to 15 to the letters A to
// D, and a code it does not know is sent as F.
void call_port::send_info_dtmf(int32_t code)
{
    char key = 'F';
    if (code >= '0' && code <= '9')
        key = char(code);
    else if (code >= 0 && code <= 9)
        key = char('0' + code);
    else if (code == 10)
        key = '*';
    else if (code == 11)
        key = '#';
    else if (code >= 12 && code <= 15)
        key = char('A' + code - 12);
    // The loop runs over a copy, so it stays valid even if sending a request changes
    // media_targets.
    const std::set<int32_t> targets = media_targets;
    for (int32_t t : targets) {
        call_port* target = port_at(t);
        // A target that has a payload type for telephone events can get the key in its RTP stream;
        // an INFO as well would make it count twice.
        if (!target || !target->info_dtmf || target->payloads.payload_type_of(codec_telephone_event) >= 0)
            continue;
        sip_message info = sip_message::make_request(shared_string("INFO"), target->local_party,
                                                     target->remote_party, target->call_id, shared_string());
        shared_string body("Signal= ");
        body.append(key);
        body.append("\r\nDuration= 160");
        info.body().push_back(sip_body_part(body, shared_string("application/dtmf-relay")));
        target->send_request(info);
    }
}

} // namespace pbx

#include "callport/rtp_packet.h"

#include <cstring>
#include <string>

#include "callport/call_port.h"
#include "callport/secure_media.h"
#include "core/byte_order.h"
#include "media/codec_registry.h"
#include "callport/rtp_clock.h"
#include "callport/rtp_ports.h"
#include "net/udp_socket.h"

namespace pbx {

namespace {

// A length of 0 (SRTP without a keyed context) sends nothing.
bool platform_send(udp_socket& socket, const char* bytes, int32_t length)
{
    return length > 0 && socket.send(bytes, length);
}

// Room behind the payload for what SRTP appends (tag and key id).
constexpr int32_t rtp_packet_protection_room = 64;
// Bytes of one telephone-event packet before protection.
constexpr int32_t event_packet_bytes = rtp_header_bytes + 4;

// A packet buffer on the stack, or on the heap for the rare large payload.
class packet_buffer {
public:
    explicit packet_buffer(int32_t needed)
    {
        if (needed > int32_t(sizeof local_)) {
            heap_.resize(size_t(needed));
            bytes = heap_.data();
            capacity = needed;
        }
    }
    char* bytes = local_;
    int32_t capacity = int32_t(sizeof local_);

private:
    char local_[1536];
    std::string heap_;
};

// The payload type of a codec in the port's map; -1 when it has none.
int32_t rtp_packet_payload_type_of(const call_port& port, int32_t codec)
{
    return port.payloads.payload_type_of(codec);
}

// Sends a finished packet copies times on every enabled path, and captures
// each copy when the port captures.
void transmit(call_port& port, const char* packet, int32_t length, const shared_string& plain, int64_t ticks,
              int copies)
{
    const bool capturing = port.pcap_id > 0;
    if (port.send_ipv4) {
        for (int i = 0; i < copies; ++i) {
            rtp_socket_send(port.rtp_out_socket4(), packet, length);
            if (capturing)
                port.pcap_rtp_packet(plain, port.rtp_local, port.rtp_destination, ticks);
        }
    }
    if (port.send_ipv6) {
        for (int i = 0; i < copies; ++i) {
            rtp_socket_send(port.rtp_out_socket6(), packet, length);
            if (capturing)
                port.pcap_rtp_packet(plain, port.rtp_local, port.rtp_destination, ticks);
        }
    }
    if (port.multicast)
        for (int i = 0; i < copies; ++i)
            port.send_rtp_packet(packet, length);
}

// Encrypts in place when the port has a send key; the new length.
int32_t protect(call_port& port, char* packet, int32_t length, int32_t capacity)
{
    return port.srtp_local_key.empty() ? length : srtp_protect_rtp(port, packet, length, capacity);
}

} // namespace

bool (*rtp_socket_send)(udp_socket& socket, const char* bytes, int32_t length) = platform_send;

void write_rtp_header(char* packet, bool marker, int32_t payload_type, uint32_t seq, uint32_t timestamp,
                      const shared_string& ssrc)
{
    packet[0] = char(0x80);
    packet[1] = char((marker ? 0x80 : 0) | (payload_type & 0x7F));
    store_be16(packet + 2, seq);
    store_be32(packet + 4, timestamp);
    for (int32_t i = 0; i < 4; ++i)
        packet[8 + i] = ssrc.at(i);
}

void call_port::send_payload(const shared_string& payload, int32_t payload_type)
{
    if (!payload.empty())
        send_payload(payload.data(), payload.length(), payload_type);
}

void call_port::send_payload(const char* payload, int32_t n, int32_t payload_type)
{
    if (n <= 0)
        return;
    relay_offsets_valid = false;
    const bool marker = !tx_talkspurt;
    tx_talkspurt = true;
    tx_event_marked = false;

    packet_buffer buffer(rtp_header_bytes + n + rtp_packet_protection_room);
    char* packet = buffer.bytes;
    write_rtp_header(packet, marker, payload_type, tx_seq, tx_timestamp, ssrc);
    std::memcpy(packet + rtp_header_bytes, payload, size_t(n));
    int32_t length = rtp_header_bytes + n;
    int64_t ticks = 0;
    shared_string plain;
    if (pcap_id > 0) {
        ticks = rtp_clock_counter();
        plain = shared_string(packet, length);
    }
    length = protect(*this, packet, length, buffer.capacity);
    transmit(*this, packet, length, plain, ticks, 1);

    ++tx_packets;
    tx_octets += uint32_t(length - rtp_header_bytes);
    ++tx_seq;
    tx_timestamp += uint32_t(packet_time * (send_codec == codec_opus ? 48 : 8));
}

void call_port::send_rtp_packet(const char* packet, int32_t length)
{
    std::vector<udp_socket>& sockets = rtp_destination.address.length() == 16 ? multicast_sockets6 : multicast_sockets4;
    for (udp_socket& s : sockets) {
        s.destination = rtp_destination;
        rtp_socket_send(s, packet, length);
    }
}

shared_string call_port::build_event_packet(int32_t event, int32_t duration, bool end, shared_string& unprotected)
{
    char packet[event_packet_bytes + rtp_packet_protection_room];
    const bool marker = !tx_event_marked;
    write_rtp_header(packet, marker, rtp_packet_payload_type_of(*this, codec_telephone_event), tx_seq, event_timestamp,
                     ssrc);
    tx_talkspurt = false;
    tx_event_marked = true;
    packet[12] = char(event);
    packet[13] = char(end ? 0x8A : 0x0A);
    store_be16(packet + 14, duration);
    unprotected = shared_string(packet, event_packet_bytes);
    const int32_t length = protect(*this, packet, event_packet_bytes, int32_t(sizeof packet));
    return length == event_packet_bytes ? unprotected : shared_string(packet, length);
}

void call_port::relay_event()
{
    const int64_t ticks = pcap_id > 0 ? rtp_clock_counter() : 0;
    const int32_t step = packet_time * 8;
    const bool events_out = rtp_packet_payload_type_of(*this, codec_telephone_event) >= 0;

    source_slot* relaying = nullptr;
    for (source_slot& slot : source_slots) {
        if (slot.relaying_event) {
            relaying = &slot;
            break;
        }
    }
    const bool goes_on = relaying && relaying->read_position != relaying->write_position &&
                         relaying->frame_codecs[relaying->read_position] == codec_telephone_event;
    if (goes_on) {
        const shared_string& entry = relaying->frames[relaying->read_position];
        const shared_string stamp = entry.left(4);
        if (!stamp.equals(event_stamp) || (entry.empty() && !event_stamp.empty())) {
            event_stamp = stamp;
            event_timestamp = tx_timestamp;
            event_code = entry.length() > 4 ? uint8_t(entry.at(4)) : 0;
            event_duration = 0;
        }
        if (!events_out) {
            send_inband_dtmf(event_code);
            return;
        }
        event_duration += step;
        shared_string plain;
        const shared_string packet = build_event_packet(event_code, event_duration, false, plain);
        transmit(*this, packet.data(), packet.length(), plain, ticks, 1);
        ++tx_packets;
        tx_octets += uint32_t(packet.length() - rtp_header_bytes);
        ++tx_seq;
        tx_timestamp += uint32_t(step);
        return;
    }

    // The event ended; without an event in progress there is nothing to
    // end.
    if (!event_stamp.empty()) {
        if (!events_out) {
            send_inband_dtmf(event_code);
            dtmf_tone.reset();
        } else {
            event_duration += step;
            shared_string plain;
            const shared_string packet = build_event_packet(event_code, event_duration, true, plain);
            transmit(*this, packet.data(), packet.length(), plain, ticks, 3);
            tx_packets += 3;
            tx_octets += uint32_t(3 * (packet.length() - rtp_header_bytes));
            ++tx_seq;
            tx_timestamp += uint32_t(step);
        }
        event_stamp.clear();
    }
    for (source_slot& slot : source_slots) {
        slot.relaying_event = false;
        slot.read_position = slot.write_position;
    }
}

void call_port::send_inband_dtmf(int32_t event)
{
    if (send_codec < 0)
        return;
    shared_string samples;
    for (int32_t ms = 0; ms < packet_time; ms += 10)
        samples.append(dtmf_tone.generate(event));
    if (!tx_talkspurt)
        tx_transcoder.reset_codec(send_codec);
    const int32_t type = rtp_packet_payload_type_of(*this, send_codec);
    const shared_string payload = tx_transcoder.encode(send_codec, samples);
    if (type >= 0)
        send_payload(payload, type);
}

void call_port::send_comfort_noise()
{
    tx_talkspurt = false;
    send_payload(shared_string(&rtp_cn_level, 1), rtp_cn_payload_type);
    tx_talkspurt = false;
}

} // namespace pbx

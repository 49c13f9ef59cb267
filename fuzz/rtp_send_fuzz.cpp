// The send path of a call port fed by what peers send: the units its
// source queues (any codec, stamp and bytes, telephone-event entries whose
// bytes come from received packets), received frames, listeners, music
// gains, holds and packet times, ticked into packets.
//
// Input: a run of operations, each one byte (the low 4 bits the kind) and
// its arguments. Every input starts with three fresh ports: a and c feed
// b, which sends.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "callport/port_table.h"
#include "media/codec_registry.h"
#include "callport/port_links.h"
#include "callport/rtp_clock.h"
#include "callport/rtp_packet.h"

namespace rtp_send_fuzz_cpp {

using namespace pbx;

namespace {

int64_t sent_packets = 0;

bool check_packet(udp_socket&, const char* bytes, int32_t length)
{
    // Every packet has the fixed header, version 2, and a payload.
    if (length < rtp_header_bytes + 1 || uint8_t(bytes[0]) != 0x80)
        __builtin_trap();
    ++sent_packets;
    return true;
}

struct setup {
    setup()
    {
        reset_codec_registry();
        init_codec_ids();
        rtp_socket_send = check_packet;
        rtp_clock_counter = [] { return int64_t(1) << 40; };
    }
};

struct reader {
    const uint8_t* p;
    size_t left;
    uint8_t byte() { return left ? (--left, *p++) : 0; }
    uint32_t word()
    {
        uint32_t v = 0;
        for (int i = 0; i < 4; ++i)
            v = v << 8 | byte();
        return v;
    }
    shared_string bytes(size_t n)
    {
        n = n < left ? n : left;
        shared_string s(reinterpret_cast<const char*>(p), int(n));
        p += n;
        left -= n;
        return s;
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static setup once;
    const int32_t codecs[] = {codec_linear, codec_telephone_event, codec_pcmu, codec_pcma, codec_gsm,
                              codec_g722,   codec_opus,            codec_cn,   codec_l16,  codec_g726_32,
                              -1,           codec_unregistered};
    constexpr int codec_count = sizeof codecs / sizeof codecs[0];

    port_table = port_records(3);
    port_callid_map.clear();
    for (int32_t i = 0; i < 3; ++i) {
        call_port& p = port_table[size_t(i)];
        p.port_index = i;
        p.packet_time = 20;
        p.send_codec = codec_pcmu;
        p.payloads = default_payload_map;
        p.payloads.set(101, codec_telephone_event);
        p.payloads.set(111, codec_opus);
        p.ssrc = shared_string("\1\2\3\4", 4);
        p.rtp_destination = address_port(shared_string("\x7f\0\0\1", 4), 9);
        p.send_ipv6 = false;
        port_callid_map.insert(shared_string(char('a' + i), 1), i);
    }
    call_port& a = port_table[0];
    call_port& b = port_table[1];
    call_port& c = port_table[2];
    a.add_media_target(1);
    c.add_media_target(1);

    reader in{data, size};
    while (in.left) {
        const uint8_t op = in.byte();
        switch (op & 15) {
        case 0:
        case 1: {  // a unit from a or c
            const int32_t codec = codecs[in.byte() % codec_count];
            const uint32_t stamp = in.word();
            b.queue_source_frame(op & 1 ? c.port_index : a.port_index, codec, stamp, in.bytes(in.byte()));
            break;
        }
        case 2:
        case 3:
            b.produce_rtp();
            break;
        case 4:
            b.packet_time = 10 * (in.byte() % 13);
            break;
        case 5:
            b.send_codec = codecs[in.byte() % codec_count];
            break;
        case 6: {  // a decoded received frame, any length
            frame_ring& r = b.rx_frame_ring;
            r.frames[r.write_position] = in.bytes(in.byte());
            r.write_position = (r.write_position + 1) % frame_ring_size;
            break;
        }
        case 7:
            b.send_held = !b.send_held;
            b.keep_alive_limit = in.byte() % 4;
            break;
        case 8:
            b.source_slots[in.byte() & 1].relaying_event = true;
            break;
        case 9: {  // music at a gain and ramp
            b.moh_gain = int32_t(in.word());
            b.moh_gain_step = int32_t(in.word());
            b.moh_gain_target = int32_t(in.word());
            int16_t acc[80];
            std::memset(acc, in.byte(), sizeof acc);
            b.mix_moh(acc, in.bytes(in.byte()));
            break;
        }
        case 10:
            if (b.listen_targets.empty())
                b.add_listen_target(a.port_index);
            else
                b.remove_listen_target(a.port_index);
            break;
        case 11:
            b.source_slots[in.byte() & 1].release();
            break;
        case 12:
            b.send_comfort_noise();
            break;
        case 13:
            b.tx_seq = in.word();
            b.tx_timestamp = in.word();
            break;
        default:
            b.mix_audio(codecs[in.byte() % codec_count]);
            break;
        }
        for (const call_port& p : port_table)
            for (const source_slot& s : p.source_slots)
                if (queued_entries(s) > frame_ring_size - 1 || s.read_position < 0 ||
                    s.read_position >= frame_ring_size || s.write_position < 0 || s.write_position >= frame_ring_size)
                    __builtin_trap();
    }
    port_callid_map.clear();
    port_table.clear();
    return 0;
}

} // namespace rtp_send_fuzz_cpp

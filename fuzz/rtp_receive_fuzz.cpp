// The receive path of a call port fed what peers send: random datagrams,
// short ones, any version, CSRC counts and extension lengths beyond the
// end, RFC 4733 payloads of any length, SRTP against a fake receive
// context, from two sources at any pace, to a port whose switches the
// input sets (detectors, recordings, listeners, a mixing group, the fax
// modem, pass-through or transcoding targets).
//
// Input: one byte of switches, one byte of target settings, then datagrams,
// each a length byte, a byte whose low bit picks the source and whose
// other bits give the milliseconds since the last one, and its bytes.
#include <cstddef>
#include <cstdint>

#include "callport/port_table.h"
#include "callport/wiring.h"
#include "core/time_ms.h"
#include "media/codec_registry.h"
#include "callport/port_links.h"
#include "callport/rtp_clock.h"
#include "callport/rtp_packet.h"
#include "media/wire_media.h"

namespace rtp_receive_fuzz_cpp {

using namespace pbx;

namespace {

bool check_packet(udp_socket&, const char* bytes, int32_t length)
{
    if (length < rtp_header_bytes)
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
        wire_media();
        wire_port_media();
        rtp_socket_send = check_packet;
        rtp_clock_counter = [] { return int64_t(1) << 40; };
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static setup once;
    if (size < 2)
        return 0;
    const uint8_t switches = data[0];
    const uint8_t targets = data[1];
    data += 2;
    size -= 2;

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
        p.payloads.set(13, codec_cn);
        p.ssrc = shared_string("\1\2\3\4", 4);
        p.rtp_destination = address_port(shared_string("\x7f\0\0\1", 4), 9);
        p.send_ipv6 = false;
        p.call_id = shared_string(char('a' + i), 1);
    }
    call_port& a = port_table[0];
    call_port& b = port_table[1];
    call_port& c = port_table[2];
    a.add_media_target(b.port_index);
    a.decode_always = switches & 1;
    a.inband_dtmf_needed = switches & 2;
    a.detect_busy_tone = switches & 4;
    if (switches & 8) {
        // A receive key under one of the three suites: a 10-, 4- or 0-byte
        // tag (the last lets every packet through to the decryption).
        static const char* const suites[] = {"AES_CM_128_HMAC_SHA1_80", "AES_CM_128_HMAC_SHA1_32",
                                             "AES_CM_128_HMAC_SHA1_0"};
        a.srtp_remote_key = shared_string('k', 30);
        a.srtp_suite = shared_string(suites[(targets & 7) % 3]);
    }
    if (switches & 16)
        a.recordings[shared_string("r")];
    if (switches & 32)
        a.add_listen_target(c.port_index);
    a.mix_group = (switches & 64) ? 3 : 0;
    a.fax_modem_state.state = (switches & 128) ? 3 : 0;
    b.rtp_pass_through = targets & 1;
    b.codec_prefs_strict = targets & 2;
    b.packet_time = (targets & 4) ? 30 : 20;
    b.events_from_inband = targets & 8;
    b.info_dtmf = targets & 16;
    if (targets & 32)
        b.payloads.clear();
    if (targets & 64)
        a.add_media_target(c.port_index);
    a.zrtp_secure = targets & 128;

    const address_port sources[2] = {address_port(shared_string("\xc0\0\2\1", 4), 4000),
                                     address_port(shared_string("\xc0\0\2\2", 4), 5000)};
    int64_t now = int64_t(1) << 40;
    size_t at = 0;
    while (at < size) {
        const size_t n = data[at++];
        const uint8_t how = at < size ? data[at++] : 0;
        const size_t take = n < size - at ? n : size - at;
        const shared_string datagram(reinterpret_cast<const char*>(data + at), int(take));
        at += take;
        now += int64_t(how >> 1) * counter_frequency / 100;
        a.receive_rtp(datagram, sources[how & 1], now);
        if (a.reorder_count > reorder_capacity || a.decoded_count > reorder_capacity)
            __builtin_trap();
        for (const call_port& p : port_table)
            for (const source_slot& s : p.source_slots)
                if (queued_entries(s) > frame_ring_size - 1)
                    __builtin_trap();
        if (((a.rx_frame_ring.write_position - a.rx_frame_ring.read_position) & (frame_ring_size - 1)) >
            frame_ring_size - 1)
            __builtin_trap();
        // Now and then the send clock takes what waits.
        if (how & 0x80) {
            b.produce_rtp();
            a.pop_rx_frame();
        }
    }
    a.recordings.clear();
    port_callid_map.clear();
    port_table.clear();
    return 0;
}

} // namespace rtp_receive_fuzz_cpp

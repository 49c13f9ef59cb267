#pragma once
// RTP streams as pcap files for sipp's play_pcap_audio (Ethernet, IPv4, UDP
// 127.0.0.1:7000 -> 127.0.0.1:7002, one packet per 20 ms): a tone from sox
// in PCMU or PCMA, or any frames of a codec the test makes up (G.729's ten
// bytes per 10 ms, passed through unchanged by the exchange).
//
//     rtp_pcap::make_tone_pcap(dir + "/tone.pcap", 1000, 3);      // PCMU
//     rtp_pcap::write_rtp_pcap(dir + "/g729.pcap", 18, frames);   // 20 bytes each
//     rtp_pcap::write_dtmf_pcap(dir + "/keys.pcap", "41");        // RFC 4733
//     rtp_pcap::append_inband_dtmf(packets, now, "41");             // tones
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "support/run_peer.h"

namespace rtp_pcap {

namespace detail {

inline void put16(std::string& out, unsigned v)
{
    out.push_back(char(v >> 8));
    out.push_back(char(v & 0xff));
}
inline void put32(std::string& out, uint32_t v)
{
    put16(out, v >> 16);
    put16(out, v & 0xffff);
}
// Little-endian, for the pcap headers (written in this machine's order).
inline void le32(std::string& out, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        out.push_back(char((v >> (8 * i)) & 0xff));
}
inline void le16(std::string& out, unsigned v)
{
    out.push_back(char(v & 0xff));
    out.push_back(char(v >> 8));
}

} // namespace detail

// One RTP packet as the file holds it: sent 20 ms after the one before.
struct rtp_packet {
    int payload_type = 0;
    bool marker = false;
    uint32_t timestamp = 0;
    std::string payload;
};

// The packets, 20 ms apart, in one stream; true when the file was written
// whole.
inline bool write_rtp_packets(const std::string& path, const std::vector<rtp_packet>& packets)
{
    std::string out;
    detail::le32(out, 0xa1b2c3d4);  // microsecond time stamps
    detail::le16(out, 2);
    detail::le16(out, 4);
    detail::le32(out, 0);
    detail::le32(out, 0);
    detail::le32(out, 65535);
    detail::le32(out, 1);  // Ethernet
    const uint32_t ssrc = 0x1c0ffee;
    for (size_t n = 0; n < packets.size(); ++n) {
        std::string rtp;
        rtp.push_back(char(0x80));
        rtp.push_back(char((packets[n].payload_type & 0x7f) | (packets[n].marker ? 0x80 : 0)));
        detail::put16(rtp, unsigned(n & 0xffff));
        detail::put32(rtp, packets[n].timestamp);
        detail::put32(rtp, ssrc);
        rtp += packets[n].payload;

        std::string udp;
        detail::put16(udp, 7000);
        detail::put16(udp, 7002);
        detail::put16(udp, unsigned(8 + rtp.size()));
        detail::put16(udp, 0);
        udp += rtp;

        std::string ip;
        ip.push_back(0x45);
        ip.push_back(0);
        detail::put16(ip, unsigned(20 + udp.size()));
        detail::put16(ip, unsigned(n & 0xffff));
        detail::put16(ip, 0x4000);
        ip.push_back(64);
        ip.push_back(17);
        detail::put16(ip, 0);
        detail::put32(ip, 0x7f000001);
        detail::put32(ip, 0x7f000001);
        uint32_t sum = 0;
        for (size_t i = 0; i < 20; i += 2)
            sum += (uint32_t(uint8_t(ip[i])) << 8) | uint8_t(ip[i + 1]);
        while (sum >> 16)
            sum = (sum & 0xffff) + (sum >> 16);
        ip[10] = char((~sum >> 8) & 0xff);
        ip[11] = char(~sum & 0xff);
        ip += udp;

        std::string frame(12, '\0');
        frame.push_back(0x08);
        frame.push_back(0x00);
        frame += ip;

        const uint64_t us = uint64_t(n) * 20000;
        detail::le32(out, uint32_t(1700000000 + us / 1000000));
        detail::le32(out, uint32_t(us % 1000000));
        detail::le32(out, uint32_t(frame.size()));
        detail::le32(out, uint32_t(frame.size()));
        out += frame;
    }
    std::ofstream(path, std::ios::binary) << out;
    std::error_code ec;
    return std::filesystem::file_size(path, ec) == out.size();
}

// One RTP packet per payload, 20 ms apart (time stamps 160 samples apart),
// of the payload type; true when the file was written whole.
inline bool write_rtp_pcap(const std::string& path, int payload_type, const std::vector<std::string>& payloads)
{
    std::vector<rtp_packet> packets;
    for (size_t n = 0; n < payloads.size(); ++n)
        packets.push_back({payload_type, false, uint32_t(n * 160), payloads[n]});
    return write_rtp_packets(path, packets);
}

// Silence in PCMU: count packets of 20 ms from the time stamp now on (now
// moves past them).
inline void append_silence(std::vector<rtp_packet>& packets, uint32_t& now, int count)
{
    for (int i = 0; i < count; ++i, now += 160)
        packets.push_back({0, false, now, std::string(160, char(0xff))});
}

// Keys as telephone events (RFC 4733) of the payload type, from the time
// stamp now on: each key an event of 100 ms (a marked first packet, the
// duration growing, the end sent three times) followed by 200 ms of PCMU
// silence. False for a key that is no telephone event.
inline bool append_dtmf(std::vector<rtp_packet>& packets, uint32_t& now, const std::string& keys, int event_type = 101)
{
    for (const char key : keys) {
        const size_t at = std::string("0123456789*#").find(key);
        if (at == std::string::npos)
            return false;
        for (int step = 1; step <= 8; ++step) {
            const bool end = step >= 6;
            const unsigned duration = 160u * unsigned(end ? 5 : step);
            std::string event;
            event.push_back(char(at));
            event.push_back(char((end ? 0x80 : 0) | 10));  // the end bit, volume -10 dBm0
            detail::put16(event, duration);
            packets.push_back({event_type, step == 1, now, event});
        }
        now += 160 * 5;
        append_silence(packets, now, 10);
    }
    return true;
}

// Keys as tones in the audio (PCMU: the two frequencies of each key mixed
// by sox, below half of full scale), from the time stamp now on: each key
// 120 ms of its tone followed by 200 ms of silence. False for a key that is
// no DTMF key, or when sox failed.
inline bool append_inband_dtmf(std::vector<rtp_packet>& packets, uint32_t& now, const std::string& keys)
{
    static const int rows[] = {697, 770, 852, 941}, columns[] = {1209, 1336, 1477, 1633};
    for (const char key : keys) {
        const size_t at = std::string("123A456B789C*0#D").find(key);
        if (at == std::string::npos)
            return false;
        const peer::result made =
            peer::run("sox -n -r 8000 -c 1 -e u-law -t raw - synth 0.12 sine " + std::to_string(rows[at / 4]) +
                          " sine mix " + std::to_string(columns[at % 4]) + " vol 0.5",
                      "");
        if (!made.ok || made.out.size() < 160 * 6)
            return false;
        for (size_t offset = 0; offset + 160 <= made.out.size(); offset += 160, now += 160)
            packets.push_back({0, false, now, made.out.substr(offset, 160)});
        append_silence(packets, now, 10);
    }
    return true;
}

// The keys in a PCMU stream of silence: half a second before the first
// key (the exchange takes no keys in the first third of a second of a
// stream), then the keys as append_dtmf sends them.
inline bool write_dtmf_pcap(const std::string& path, const std::string& keys, int event_type = 101)
{
    std::vector<rtp_packet> packets;
    uint32_t now = 0;
    append_silence(packets, now, 25);
    return append_dtmf(packets, now, keys, event_type) && write_rtp_packets(path, packets);
}

// The sine tone (half of full scale) for the seconds from sox, in payloads
// of 20 ms: PCMU for payload type 0, PCMA for 8. Empty when sox failed.
inline std::vector<std::string> tone_payloads(int hz, double seconds, int payload_type = 0)
{
    std::vector<std::string> payloads;
    const char* encoding = payload_type == 8 ? "a-law" : "u-law";
    const peer::result made = peer::run("sox -n -r 8000 -c 1 -e " + std::string(encoding) + " -t raw - synth " +
                                            std::to_string(seconds) + " sine " + std::to_string(hz) + " vol 0.5",
                                        "");
    if (!made.ok)
        return payloads;
    for (size_t at = 0; at + 160 <= made.out.size(); at += 160)
        payloads.push_back(made.out.substr(at, 160));
    return payloads;
}

// The tone of tone_payloads as a stream file.
inline bool make_tone_pcap(const std::string& path, int hz, double seconds, int payload_type = 0)
{
    const std::vector<std::string> payloads = tone_payloads(hz, seconds, payload_type);
    return !payloads.empty() && write_rtp_pcap(path, payload_type, payloads);
}

} // namespace rtp_pcap

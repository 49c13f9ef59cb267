#pragma once
// Fixture of the send-path tests: a fresh port table with the twelve
// well-known codecs, an empty settings copy, srv_run_mutex held, the send
// clock on a fake counter, every packet the ports send recorded (and, when
// a test asks, sent for real), and a fresh directory for the audio files
// the ports play, with the media file worker run in the test's own thread.
// Neighbours and hooks come back as they were at the end.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "bus/queues.h"
#include "bus/settings_copy.h"
#include "bus/tlv.h"
#include "callport/neighbours.h"
#include "callport/port_table.h"
#include "core/encoding.h"
#include "core/neighbours.h"
#include "core/text_of.h"
#include "core/time_ms.h"
#include "media/codec_registry.h"
#include "media/media_files.h"
#include "media/media_files_support.h"
#include "control_queue.h"
#include "callport/rtp_clock.h"
#include "callport/rtp_packet.h"
#include "callport/rtp_ports.h"
#include "net/address.h"
#include "net/ip_utils.h"
#include "sip/pending_packets.h"
#include "support/seam_override.h"

namespace rtp_test {

using namespace pbx;

// One packet a port handed to a socket.
struct sent_packet {
    bool v6 = false;  // sent toward an IPv6 destination
    address_port to;
    std::string bytes;

    bool marker() const { return (uint8_t(bytes[1]) & 0x80) != 0; }
    int payload_type() const { return uint8_t(bytes[1]) & 0x7F; }
    uint16_t seq() const { return uint16_t(uint8_t(bytes[2]) << 8 | uint8_t(bytes[3])); }
    uint32_t timestamp() const
    {
        return uint32_t(uint8_t(bytes[4])) << 24 | uint32_t(uint8_t(bytes[5])) << 16 |
               uint32_t(uint8_t(bytes[6])) << 8 | uint8_t(bytes[7]);
    }
    std::string payload() const { return bytes.substr(12); }
    // RFC 4733 fields of a telephone-event packet.
    int event() const { return uint8_t(bytes[12]); }
    bool end() const { return (uint8_t(bytes[13]) & 0x80) != 0; }
    int duration() const { return uint8_t(bytes[14]) << 8 | uint8_t(bytes[15]); }
};

inline std::vector<sent_packet> sent;
inline bool really_send = false;
inline int64_t fake_now = 0;

inline bool record_send(udp_socket& s, const char* bytes, int32_t length)
{
    sent.push_back({s.destination.address.length() == 16, s.destination, std::string(bytes, size_t(length))});
    return really_send ? s.send(bytes, length) : true;
}

inline int64_t fake_counter() { return fake_now; }

inline int64_t ms_ticks(int64_t ms) { return ms * counter_frequency / 1000; }

inline shared_string str(const std::string& s) { return shared_string(s.data(), int(s.size())); }

// The server copy of one setting, before the transfer is finished.
inline void set_setting(const char* name, const std::string& value)
{
    tlv_builder b;
    b.add(85, name);
    b.add(159, str(value));
    soap_setting(b.body());
}

// 80 samples of one value as a linear frame.
inline shared_string linear_frame(int16_t value)
{
    std::vector<int16_t> s(80, value);
    return shared_string(reinterpret_cast<const char*>(s.data()), 160);
}

// Stored lines of every category that contain part.
template <class Capture>
int count_containing(const Capture& log, const std::string& part)
{
    int n = 0;
    for (const auto& l : log.stored(-1))
        n += l.text.find(part) != std::string::npos;
    return n;
}

inline std::vector<int16_t> samples_of(const shared_string& s)
{
    std::vector<int16_t> out(size_t(s.length() / 2));
    if (!out.empty())
        std::memcpy(out.data(), text_of(s).data(), out.size() * 2);
    return out;
}

// The transactions of the requests the ports sent, freed with their timers.
inline void drop_pending_requests()
{
    test_support::seam_override<decltype(neighbours.destroy_pending_packet)> saved(neighbours.destroy_pending_packet);
    neighbours.destroy_pending_packet = destroy_sip_pending_packet;
    clear_pending_packets();
}

class rtp_fixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        create_port_table();
        reset_codec_registry();
        init_codec_ids();
        reset_server_settings();
        saved_callport_.emplace(callport_neighbours);
        saved_v4_ = ipv4_enabled.load();
        saved_v6_ = ipv6_enabled.load();
        rtp_clock_counter = fake_counter;
        rtp_socket_send = record_send;
        fake_now = 1000 * counter_frequency;
        sent.clear();
        really_send = false;
        char pattern[] = "/tmp/rtp_fixture_XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        media_dir_ = pattern;
        media_files_reset();
        srv_run_mutex.lock("rtp_fixture", 1);
        stop_rtp_clock();
        // What the ports post to the control half starts empty and is let go.
        callport_test::drain_control_queue();
    }

    void TearDown() override
    {
        stop_rtp_clock();
        callport_test::drain_control_queue();
        drop_pending_requests();
        // The records go with the neighbours they were made with, not the
        // test's fakes.
        saved_callport_.reset();
        port_table.clear();
        // The ports' play sources and recordings queued their last
        // requests as they went.
        media_files_reset();
        std::filesystem::remove_all(media_dir_);
        port_callid_map.clear();
        multicast_sockets4.clear();
        multicast_sockets6.clear();
        srv_run_mutex.unlock("rtp_fixture", 1);
        ipv4_enabled = saved_v4_;
        ipv6_enabled = saved_v6_;
        rtp_clock_counter = ticks_now;
        rtp_socket_send = saved_send_;
        reset_server_settings();
        reset_codec_registry();
        init_codec_ids();
        sent.clear();
    }

    // A port in use under call_id, ready to send PCMU at 20 ms to
    // 127.0.0.1:to_port through an (unopened) IPv4 socket.
    static call_port& open_port(const std::string& call_id, int to_port = 4000)
    {
        const int32_t index = allocate_call_port(str(call_id), str("tag-" + call_id));
        call_port& port = *port_at(index);
        port.port_index = index;
        port.call_id = str(call_id);
        port.packet_time = 20;
        port.send_codec = codec_pcmu;
        port.payloads = default_payload_map;
        port.payloads.set(101, codec_telephone_event);
        port.ssrc = shared_string("\x11\x22\x33\x44", 4);
        port.tx_seq = 1000;
        port.tx_timestamp = 8000;
        port.send_ipv4 = true;
        port.send_ipv6 = false;
        port.state_code = 200;
        port.rtp_destination = address_port(ip_text_to_bytes("127.0.0.1"), to_port);
        port.rtp_socket4.destination = port.rtp_destination;
        return port;
    }

    // The clock's next tick, run late ticks after its deadline (RTCP report
    // timers, which belong to another unit, are cleared first).
    static void tick(int64_t late = 0)
    {
        ASSERT_TRUE(rtp_clock_running());
        for (call_port& p : port_table)
            p.rtcp_timer.clear();
        fake_now = std::max(fake_now, rtp_clock_timer.position->first + late);
        rtp_timer_queue.next();
    }

    // Deadline of the scheduled tick relative to the fake now.
    static int64_t next_tick_in() { return rtp_clock_timer.position->first - fake_now; }

    // The path of an audio file of the test's directory.
    std::string media_path(const std::string& name) const { return media_dir_ + "/" + name; }
    // A 16-bit PCM WAV file of the frames (80 samples each of one value).
    void write_pcm_file(const std::string& name, const std::vector<int16_t>& frame_values) const
    {
        std::string data;
        for (int16_t v : frame_values)
            data += text_of(linear_frame(v));
        media_files_test::write_whole(media_path(name), media_files_test::wav_of(1, data));
    }
    // Works off the media requests with the worker's file operations done
    // in this thread.
    static void work_off_media()
    {
        fd_audio_prepare();
        while (media_file_work())
            fd_audio_prepare();
    }
    // The files the ports asked the worker to open, oldest first, with the
    // test's directory left out.
    std::vector<std::string> opened_files() const
    {
        std::vector<std::string> out;
        for (const media_request& r : media_requests)
            if (r.type == media_request_open) {
                const std::string name = text_of(r.file_name);
                out.push_back(name.rfind(media_dir_ + "/", 0) == 0 ? name.substr(media_dir_.size() + 1) : name);
            }
        return out;
    }

private:
    std::string media_dir_;
    std::optional<test_support::seam_override<callport_services>> saved_callport_;
    bool saved_v4_ = true;
    bool saved_v6_ = true;
    bool (*saved_send_)(udp_socket&, const char*, int32_t) = rtp_socket_send;
};

} // namespace rtp_test

#pragma once
// Music on hold of a call port: a music file played in an endless loop, the
// sound-card input ("wavein"), or an RTP stream that another device sends
// to a UDP port of the system ("rtp:<port>:<codec>"). The send clock asks
// the port's moh_file for one 10 ms frame at a time.
//
// moh_file, moh_positions and the receiver map belong to the server half
// (srv_run_mutex). The sound-card thread and the RTP thread share the
// sound-card ring and the receivers' rings under audio_input_mutex; only
// the copy of a frame out of the sound-card ring runs without it (the
// device writes only buffers at least one ahead of the reader).
#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "core/mutex.h"
#include "core/shared_string.h"
#include "media/play_sources.h"
#include "media/transcoder.h"
#include "net/udp_socket.h"

namespace pbx {

// Source kinds of a moh_file.
constexpr int32_t moh_mode_file = 0;
constexpr int32_t moh_mode_sound_card = 1;
constexpr int32_t moh_mode_rtp = 2;

// The music on hold of one call port.
class moh_file {
public:
    moh_file() = default;
    // The copy plays on from where the original stands (its file with its
    // position).
    moh_file(const moh_file& other);
    moh_file& operator=(const moh_file& other);

    // Starts the source text for the port owner: "wavein" (any letter
    // case) the sound card, "rtp:<port>:<codec>" a stream, anything else a
    // music file. start: empty (in step with a continuous stream), "begin"
    // or "last" (where this port index last stopped). An empty text closes
    // the source.
    void open(int32_t owner_port, const shared_string& text, const shared_string& start);
    void close();
    // The next 10 ms: 160 bytes, zero bytes when nothing is available.
    shared_string read();
    bool active() const { return !source.empty(); }

    int32_t mode = moh_mode_file;
    shared_string source;
    // Read position: mode 1 a sample count (as wide as buffers_done x
    // 2560); mode 2 a 16-bit count like moh_rtp::write_count.
    uint32_t cursor = 0;
    // Frames read from the sound card (drift correction every 16).
    int32_t frame_count = 0;
    read_file file;
    // Empty, "begin" or "last" until the first frame; then "false".
    shared_string start_mode;
    int32_t rtp_port = 0;
    int32_t owner = -1;

private:
    shared_string read_sound_card();
    shared_string read_music_file();
};

// Play position in milliseconds where each port index last read its music
// file.
extern std::map<int32_t, int32_t> moh_positions;

// The counter behind the synchronised start of music files: milliseconds
// since the clock's origin are its ticks in milliseconds. ticks_now by
// default; tests set their own.
extern int64_t (*moh_counter)();

// ---- sound-card input ----

constexpr int32_t input_buffer_samples = 2560;
constexpr int32_t input_buffer_count = 8;
constexpr int32_t input_ring_samples = input_buffer_samples * input_buffer_count;

// The ring the capture thread fills, buffer by buffer.
extern int16_t input_ring[input_ring_samples];
// Buffers the device has filled since it was opened.
extern std::atomic<uint32_t> buffers_done;
// Guards buffers_done's updates and every moh_rtp ring.
extern mutex audio_input_mutex;

// Opens the sound card once (the capture device of plat/audio_input.h)
// and starts its thread; later calls do nothing. A device that cannot be
// opened is logged once and leaves the ring silent.
void start_audio_input();
// Tests only, once the test backend's input has ended: waits for the
// thread, then forgets the device, the ring and the count so that the next
// start_audio_input opens again.
void reset_audio_input();

// ---- RTP music streams ----

class moh_rtp {
public:
    // Binds socket4 and socket6 to the port on the any-addresses of the
    // enabled families.
    void bind(int32_t udp_port);
    // One datagram that arrived on either socket, at the counter's now.
    void on_rtp(const shared_string& datagram);
    void on_rtp(const char* bytes, int32_t length, int64_t now);
    // 80 samples (160 bytes) at cursor; restart puts the cursor 552
    // samples behind the stream. The cursor stays within the ring's last
    // 1024 samples and before write_count.
    shared_string get_samples(uint32_t& cursor, bool restart);

    udp_socket socket4;
    udp_socket socket6;
    int16_t ring[1024] = {};
    // Samples written, modulo 65536; ring index write_count mod 1024.
    uint16_t write_count = 0;
    int32_t port = 0;
    int32_t codec = 0;
    // SSRC of the accepted stream (4 bytes); empty before the first.
    shared_string ssrc;
    // Counter time of the last accepted packet.
    int64_t last_time = 0;
    transcoder decoder;
};

// Receivers by UDP port, made on first use and kept for the life of the
// process.
extern std::map<int32_t, std::unique_ptr<moh_rtp>> moh_rtp_receivers;

// The codec id of a stream's codec text: "l16l", "l16b", "pcmu", "pcma";
// any other text big-endian linear.
int32_t moh_codec_of(const shared_string& text);

} // namespace pbx

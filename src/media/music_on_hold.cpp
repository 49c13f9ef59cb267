#include "media/music_on_hold.h"

#include <cstring>

#include "core/format_text.h"
#include "core/logging.h"
#include "core/time_ms.h"
#include "media/codec_registry.h"
#include "media/wav_files.h"
#include "net/ip_utils.h"
#include "plat/audio_input.h"
#include "plat/thread.h"

namespace pbx {

namespace {

constexpr int32_t music_on_hold_frame_samples = 80;
constexpr int32_t music_on_hold_frame_bytes = 2 * music_on_hold_frame_samples;
// How far behind the newest buffer a new sound-card listener starts, and
// the lag window the reader keeps to.
constexpr uint32_t input_start_lag = 4 * input_buffer_samples;
constexpr uint32_t input_lag_max = 7 * input_buffer_samples;
constexpr uint32_t input_lag_min = input_buffer_samples;
// A listener of an RTP stream plays this many samples behind it.
constexpr uint16_t rtp_listen_lag = 552;
constexpr int32_t rtp_ring_samples = 1024;

shared_string silence() { return shared_string('\0', music_on_hold_frame_bytes); }

// ---- sound-card input ----

std::unique_ptr<plat::audio_input> input_device;
bool input_started = false;
plat::thread input_thread;

// The capture thread: each buffer is read into the ring slot of the next
// buffer, then counted. It ends only with its input (the test backend).
void playin_function(void*)
{
    plat::audio_input& device = *input_device;
    for (;;) {
        const uint32_t slot = buffers_done.load() % uint32_t(input_buffer_count);
        if (device.read(input_ring + slot * input_buffer_samples, input_buffer_samples) < input_buffer_samples)
            return;
        audio_input_mutex.lock("unprepare_header", 0);
        buffers_done.fetch_add(1);
        audio_input_mutex.unlock("unprepare_header", 0);
    }
}

// Milliseconds of audio in bytes of a file of the format.
int32_t position_ms(const read_file& file)
{
    if (file.kind == wav_format_gsm)
        return int32_t(int64_t(file.position) * 40 / 65);
    if (file.kind == wav_format_ulaw)
        return int32_t(int64_t(file.position) * 10 / 80);
    return int32_t(int64_t(file.position) * 10 / music_on_hold_frame_bytes);
}

// The file's duration in whole 10 ms steps, in milliseconds.
int64_t duration_ms(const read_file& file)
{
    if (file.kind == wav_format_gsm)
        return int64_t(file.data_length / 65) * 40;
    if (file.kind == wav_format_ulaw)
        return int64_t(file.data_length / 80) * 10;
    return int64_t(file.data_length / music_on_hold_frame_bytes) * 10;
}

void rewind(read_file& file)
{
    file.position = 0;
    file.gsm_pending.clear();
}

// Puts the file at ms from its start.
void seek(read_file& file, int32_t ms)
{
    rewind(file);
    file.skip(ms);
}

} // namespace

std::map<int32_t, int32_t> moh_positions;
int64_t (*moh_counter)() = ticks_now;

int16_t input_ring[input_ring_samples];
std::atomic<uint32_t> buffers_done{0};
mutex audio_input_mutex;
std::map<int32_t, std::unique_ptr<moh_rtp>> moh_rtp_receivers;

int32_t moh_codec_of(const shared_string& text)
{
    if (text.equals("l16l"))
        return codec_l16l;
    if (text.equals("pcmu"))
        return codec_pcmu;
    if (text.equals("pcma"))
        return codec_pcma;
    return codec_l16b;
}

// ---- moh_file ----

moh_file::moh_file(const moh_file& other) { *this = other; }

moh_file& moh_file::operator=(const moh_file& other)
{
    if (this == &other)
        return *this;
    mode = other.mode;
    source = other.source;
    cursor = other.cursor;
    frame_count = other.frame_count;
    file = other.file;
    start_mode = other.start_mode;
    rtp_port = other.rtp_port;
    owner = other.owner;
    return *this;
}

void moh_file::open(int32_t owner_port, const shared_string& text, const shared_string& start)
{
    if (text.empty()) {
        close();
        return;
    }
    owner = owner_port;
    source = text;
    start_mode = start;
    if (text.equals_nocase(shared_string("wavein"))) {
        file.read_close();
        mode = moh_mode_sound_card;
        start_audio_input();
        cursor = buffers_done.load() * uint32_t(input_buffer_samples) - input_start_lag;
        return;
    }
    if (text.field(0, ':').equals("rtp")) {
        file.read_close();
        mode = moh_mode_rtp;
        rtp_port = text.field(1, ':').to_int();
        if (rtp_port > 0) {
            std::unique_ptr<moh_rtp>& receiver = moh_rtp_receivers[rtp_port];
            if (!receiver)
                receiver = std::make_unique<moh_rtp>();
            if (!receiver->socket4.is_open() && !receiver->socket6.is_open()) {
                receiver->bind(rtp_port);
                audio_input_mutex.lock("moh_file::open", 0);
                cursor = receiver->write_count;
                audio_input_mutex.unlock("moh_file::open", 0);
            }
            receiver->codec = moh_codec_of(text.field(2, ':'));
        }
        return;
    }
    mode = moh_mode_file;
    file.read_open(text, true);
}

void moh_file::close()
{
    source.clear();
    file.read_close();
}

shared_string moh_file::read()
{
    if (mode == moh_mode_sound_card)
        return read_sound_card();
    if (mode == moh_mode_rtp) {
        const auto found = moh_rtp_receivers.find(rtp_port);
        if (found == moh_rtp_receivers.end() || !found->second)
            return silence();
        const shared_string out = found->second->get_samples(cursor, start_mode.empty());
        start_mode = "false";
        return out;
    }
    return read_music_file();
}

shared_string moh_file::read_sound_card()
{
    // The frame is copied without audio_input_mutex. The capture thread is
    // the ring's only writer and fills the slot behind the last counted
    // buffer; this reader keeps between input_lag_min and input_lag_max
    // behind buffers_done, as it loads it under the lock every 16 frames,
    // so the samples at the cursor belong to a buffer already counted and
    // not to the one being filled.
    const uint32_t at = cursor % uint32_t(input_ring_samples);
    shared_string frame;
    if (at + music_on_hold_frame_samples <= uint32_t(input_ring_samples))
        frame = shared_string(reinterpret_cast<const char*>(input_ring + at), music_on_hold_frame_bytes);
    else
        frame = silence();
    const bool correct = frame_count % 16 == 0;
    cursor += music_on_hold_frame_samples;
    frame_count += 1;
    if (correct) {
        audio_input_mutex.lock("moh_file::read", 0);
        const uint32_t lag = buffers_done.load() * uint32_t(input_buffer_samples) - cursor;
        audio_input_mutex.unlock("moh_file::read", 0);
        if (lag > input_lag_max)
            cursor += music_on_hold_frame_samples;
        else if (lag < input_lag_min)
            cursor -= music_on_hold_frame_samples;
    }
    return frame;
}

shared_string moh_file::read_music_file()
{
    if (!start_mode.equals("false")) {
        if (!file.loaded)
            file.load_from_cache();
        if (!file.loaded)
            return file.read_frame();
        if (start_mode.empty()) {
            const int64_t duration = duration_ms(file);
            if (duration < 10)
                return silence();
            const int64_t now = ms_from_ticks(moh_counter());
            seek(file, int32_t((now / 10) % (duration / 10) * 10));
        } else if (start_mode.equals("begin")) {
            rewind(file);
        } else if (start_mode.equals("last")) {
            const auto saved = moh_positions.find(owner);
            if (saved != moh_positions.end())
                seek(file, saved->second);
        }
        start_mode = "false";
    }
    shared_string frame = file.read_frame();
    if (frame.length() == music_on_hold_frame_bytes) {
        moh_positions[owner] = position_ms(file);
        return frame;
    }
    if (file.loaded)
        rewind(file);
    moh_positions[owner] = 0;
    frame = file.read_frame();
    return frame.length() == music_on_hold_frame_bytes ? frame : silence();
}

// ---- sound-card input ----

void start_audio_input()
{
    if (input_started)
        return;
    input_started = true;
    std::memset(input_ring, 0, sizeof input_ring);
    std::string error;
    input_device = plat::open_audio_input(error);
    if (!input_device) {
        if (log_enabled(log_category_media, 0)) {
            shared_string line;
            format_text(line, "Media: Open audio input: %s", 1, format_arg_text(error.c_str()));
            log_add_message_global(0, line, shared_string(), log_category_media, 0);
        }
        return;
    }
    const int r = input_thread.start(playin_function, nullptr);
    if (r != 0) {
        if (log_enabled(log_category_media, 0)) {
            shared_string line;
            format_text(line, "PBX failed to create playin_function thread, errno %d", 1, format_arg_int(r));
            log_add_message_global(0, line, shared_string(), log_category_media, 0);
        }
        input_device.reset();
        return;
    }
    input_thread.set_name("playin");
    input_thread.set_priority(plat::thread_priority::above_normal,
                              "Media: sound-card input runs at normal priority");
}

void reset_audio_input()
{
    input_thread.join();
    input_device.reset();
    input_started = false;
    buffers_done = 0;
    std::memset(input_ring, 0, sizeof input_ring);
}

// ---- moh_rtp ----

void moh_rtp::bind(int32_t udp_port)
{
    port = udp_port;
    if (ipv4_enabled.load() && !socket4.is_open())
        socket4.open(udp_port, shared_string(), true);
    if (ipv6_enabled.load() && !socket6.is_open())
        socket6.open(udp_port, shared_string('\0', 16), true);
}

void moh_rtp::on_rtp(const shared_string& datagram) { on_rtp(datagram.data(), datagram.length(), ticks_now()); }

void moh_rtp::on_rtp(const char* bytes, int32_t length, int64_t now)
{
    if (length < 12)
        return;
    const uint8_t first = uint8_t(bytes[0]);
    if (first < 128 || first > 191)
        return;
    int32_t header = 12 + 4 * (first & 0x0f);
    if ((first & 0x10) != 0) {
        // An extension header whose length field lies beyond the datagram
        // leaves no payload either.
        const bool length_present = header + 4 <= length;
        header += 4 + (length_present ? 4 * ((uint8_t(bytes[header + 2]) << 8) | uint8_t(bytes[header + 3])) : length);
    }
    const shared_string packet_ssrc(bytes + 8, 4);
    if (!ssrc.equals(packet_ssrc)) {
        if (!ssrc.empty() && ms_from_ticks(now - last_time) < 100)
            return;
        ssrc = packet_ssrc;
    }
    last_time = now;
    // A header that reaches beyond the datagram leaves no payload.
    const shared_string payload =
        header < length ? shared_string(bytes + header, length - header) : shared_string();
    const shared_string samples = decoder.decode(codec, payload, true);
    const int16_t* s = reinterpret_cast<const int16_t*>(samples.data());
    const int32_t n = samples.length() / 2;
    audio_input_mutex.lock("moh_rtp::on_rtp", 0);
    for (int32_t i = 0; i < n; ++i) {
        int16_t v;
        std::memcpy(&v, s + i, 2);
        ring[write_count % rtp_ring_samples] = v;
        write_count = uint16_t(write_count + 1);
    }
    audio_input_mutex.unlock("moh_rtp::on_rtp", 0);
}

shared_string moh_rtp::get_samples(uint32_t& cursor, bool restart)
{
    int16_t out[music_on_hold_frame_samples];
    audio_input_mutex.lock("moh_rtp::get_samples", 0);
    uint16_t at = uint16_t(cursor);
    if (restart)
        at = uint16_t(write_count - rtp_listen_lag);
    for (int32_t i = 0; i < music_on_hold_frame_samples; ++i) {
        out[i] = ring[at % rtp_ring_samples];
        at = uint16_t(at + 1);
        const uint16_t behind = uint16_t(write_count - at);
        if (behind > rtp_ring_samples)
            at = uint16_t(write_count - rtp_ring_samples);
        else if (behind == 0)
            at = uint16_t(write_count - 1);
    }
    audio_input_mutex.unlock("moh_rtp::get_samples", 0);
    cursor = at;
    return shared_string(reinterpret_cast<const char*>(out), music_on_hold_frame_bytes);
}

} // namespace pbx

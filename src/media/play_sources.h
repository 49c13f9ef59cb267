#pragma once
// The audio sources and sinks a call port mixes from and records to: the
// play source of its play list, its recordings and its music on hold.
//
// A read_file plays a prompt or music file from the media file worker's
// cache (silence while it loads), "space<n>" (n tenths of a second of
// silence) or "dtmf:<digit>[:<ms>]" (a DTMF tone, one second by default).
// A write_file turns 10 ms frames into a WAV recording (µ-law, GSM 06.10 or
// 16-bit PCM) whose bytes go to the worker in chunks of about 124 KB.
//
// Everything runs under srv_run_mutex.
#include <cstdint>
#include <deque>

#include "core/shared_string.h"
#include "media/dtmf_tones.h"

struct gsm_state;

namespace pbx {

// One play source: a prompt or music file, silence or a tone.
class read_file {
public:
    read_file() = default;
    ~read_file();
    read_file(const read_file&) = delete;
    // The copy plays on from where other stands: every member, buffered
    // samples and position included; a file source takes its own hold on
    // the cache entry (callport/state_copy.cpp).
    read_file& operator=(const read_file& other);

    // Starts playing name (long_cache: the file stays cached for an hour
    // after use). Closes what played before.
    void read_open(const shared_string& name, bool long_cache);
    void read_close();
    // The next 10 ms: 160 bytes; shorter or empty at the end.
    shared_string read_frame();
    bool is_open() const { return !name.empty(); }

    // The source itself, behind the three calls above.
    void open_source(const shared_string& file_name, bool long_cache);
    void close_source();
    shared_string next_frame();
    // Takes the file from the cache when it is there and reads its header.
    void load_from_cache();
    // Moves the play position forward by ms milliseconds.
    void skip(int32_t ms);

    // The name as opened ("space" and "dtmf" for the pseudo files); empty
    // while closed.
    shared_string name;
    // The file's bytes, shared with its cache entry.
    shared_string content;
    bool loaded = false;
    // Bytes of audio data (pseudo files: bytes of 16-bit audio to make).
    int32_t data_length = 0;
    int32_t data_offset = 0;
    // Bytes of the audio data played.
    int32_t position = 0;
    // PCM frames advanced per frame read (0 pauses, negative plays
    // backwards).
    int32_t step = 1;
    // WAV format tag (1, 7, 49; others play as PCM), 254 tone, 255 silence.
    uint8_t kind = 0;
    // Decoded GSM samples not yet handed out.
    shared_string gsm_pending;
    gsm_state* gsm = nullptr;
    dtmf_generator tone;
    // 0-9 the digits, 10 "*", 11 "#".
    int32_t tone_row = 0;
};

constexpr uint8_t read_kind_tone = 254;
constexpr uint8_t read_kind_silence = 255;

// One recording file of a port.
class write_file {
public:
    write_file() = default;
    ~write_file();
    write_file(const write_file&) = delete;
    write_file& operator=(const write_file&) = delete;

    // Finishes the file; afterwards it is closed (no file name).
    void close();
    void write_frame(const shared_string& frame);
    bool is_open() const { return !file_name.empty(); }

    // The recording itself, behind the two calls above: write_delayed takes
    // the frames of the send clock, close_recording finishes the file
    // (final chunk, rename to final_name) and resets.
    void write(const shared_string& frame);
    void write_delayed(const shared_string& frame);
    void close_recording();
    void reset();

    // Bytes offered through write_delayed.
    int32_t received_bytes = 0;
    // Encoded bytes so far (the file's data size).
    int32_t data_bytes = 0;
    // Frames are taken only while this is 1.
    int32_t enabled = 1;
    // 10 ms frames the file may take; 0: no limit.
    int32_t frame_limit = 0;
    int32_t frames_written = 0;
    shared_string file_name;
    // The name the file gets when it is closed (empty: file_name).
    shared_string final_name;
    // Encoded bytes not yet handed to the worker.
    shared_string buffer;
    std::deque<shared_string> delay_queue;
    // WAV format tag: 7 G.711 µ-law, 49 GSM 06.10; others 16-bit PCM.
    int32_t format = 0;
    // Start a new file (false: append to the existing one).
    bool create = true;
    // PCM samples not yet encoded into a GSM block.
    shared_string gsm_pending;
    gsm_state* gsm = nullptr;
    // Frames go through delay_queue.
    bool delayed = true;
};

// A recording of a port, under its key in the port's recordings.
struct recording {
    write_file file;
};

} // namespace pbx

#pragma once
// The audio sources and sinks a call port mixes from and records to, as
// far as the send clock sees them: the play source of its play list, its
// recordings and its music on hold. Their files are read and written by
// the media file units through media_neighbours; until those are wired a
// source plays nothing and a recording keeps nothing.
#include <cstdint>

#include "core/shared_string.h"

namespace pbx {

// One play source: a prompt or music file, silence or a tone.
class read_file {
public:
    read_file() = default;
    ~read_file() { read_close(); }
    read_file(const read_file&) = delete;
    read_file& operator=(const read_file&) = delete;

    // Starts playing name (long_cache: the file stays cached for an hour
    // after use). Closes what played before.
    void read_open(const shared_string& name, bool long_cache);
    void read_close();
    // The next 10 ms: 160 bytes; shorter or empty at the end.
    shared_string read_frame();
    bool is_open() const { return !name.empty(); }

    // The name as opened; empty while closed.
    shared_string name;
    // PCM frames advanced per frame read (0 pauses, negative plays
    // backwards).
    int32_t step = 1;
};

// One recording file of a port.
class write_file {
public:
    write_file() = default;
    ~write_file() { close(); }
    write_file(const write_file&) = delete;
    write_file& operator=(const write_file&) = delete;

    // Finishes the file; afterwards it is closed (no file name).
    void close();
    void write_frame(const shared_string& frame);
    bool is_open() const { return !file_name.empty(); }

    shared_string file_name;
    // WAV format tag: 7 G.711 µ-law, 49 GSM 06.10.
    int32_t format = 7;
    // 10 ms frames the file may take; 0: no limit.
    int32_t frame_limit = 0;
    // Start a new file (false: append to the existing one).
    bool create = true;
};

// A recording of a port, under its key in the port's recordings.
struct recording {
    write_file file;
};

// The port's music on hold: active while its source text is set.
struct moh_file {
    shared_string source;
    bool active() const { return !source.empty(); }
};

} // namespace pbx

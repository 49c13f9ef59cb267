#pragma once
// The play sources and recording files of the media file worker, as the
// send clock of call ports reaches them: read_file and write_file call
// these, wire_media_files points them at their own members, and tests
// assign fakes that produce frames without files. All run under
// srv_run_mutex.
#include <cstdint>

#include "core/shared_string.h"

namespace pbx {

class read_file;
class write_file;

struct play_source_services {
    // The play source of a name (read_open: a prompt file through the media
    // file worker, "space<n>" silence, "dtmf:<digit>[:<ms>]" a tone). It
    // sets the source's name when something plays. Default: nothing opens.
    void (*read_open)(read_file& file, const shared_string& name, bool long_cache);
    // The next 10 ms (160 bytes); shorter or empty at the end. Default:
    // empty.
    shared_string (*read_frame)(read_file& file);
    // read_close: stops the source and releases its cached file. Default:
    // nothing (the source forgets its name).
    void (*read_close)(read_file& file);

    // A recording file takes one frame of linear audio. Default: nothing.
    void (*write_frame)(write_file& file, const shared_string& frame);
    // write_file::close: the file is finished (renamed, reported). Default:
    // nothing.
    void (*write_close)(write_file& file);
};

extern play_source_services play_source_neighbours;

} // namespace pbx

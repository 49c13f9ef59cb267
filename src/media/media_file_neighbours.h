#pragma once
// What the media file worker takes from the bus built after it. Runs on the
// RTP thread under srv_run_mutex.
#include "core/shared_string.h"

namespace pbx {

struct media_file_services {
    // post_file_written: bus message 30 to the control half, a file written
    // through the worker is complete (the writer's notify text, the file's
    // name). Only files whose every chunk reached the disk are reported.
    // Default: nothing (the control half never hears of the file).
    void (*post_file_written)(const shared_string& notify_text, const shared_string& file_name);
};

extern media_file_services media_file_neighbours;

} // namespace pbx

#pragma once
// What the process's start-up, threads and operations take from subsystems
// built on top of them. Each has a documented default; the owner assigns its
// own in wire_app() (or its own wiring function called from main) and tests
// assign fakes.
#include <cstdint>

#include "plat/thread.h"

namespace pbx {

struct operations_neighbours {
    // The media file worker's thread body: reads and writes WAV files on
    // request. Assigned by the media files. Default: null, and no media file
    // thread is started.
    plat::thread_function media_file_thread;
    // Applies the CPU affinity setting to the process or to the calling
    // thread (the RTP thread calls it first). Assigned by the service code.
    // Default: nothing, every CPU stays allowed.
    void (*set_thread_affinity)();
    // The RTP thread's loop over the media sockets with its 10 ms clock;
    // returns only when the loop ends. Assigned by the RTP loop. Default:
    // run_rtp_timer_loop, which serves rtp_timer_queue under srv_run_mutex
    // (media timers run; no sockets are read).
    void (*run_pbxsrv_rtp)();
    // Reloads the failover settings ("telmond-failover.xml"). Assigned by
    // the failover monitor. Default: nothing.
    void (*failover_load)();
    // Bytes held by the script engine's heap. Assigned by the scripting
    // host. Default: 0.
    int64_t (*script_heap_bytes)();
    // Whether the account exists and is an extension: the accounts'
    // is_extension, assigned in wire_app(). Default: false, so no
    // extension's legs are counted.
    bool (*is_extension)(int32_t account);
};

extern operations_neighbours app_neighbours;

// The default RTP loop: the timer queues' serving loop on rtp_timer_queue,
// label "run_pbxsrv_rtp"; never returns.
void run_rtp_timer_loop();

} // namespace pbx

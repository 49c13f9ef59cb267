#include "app/neighbours.h"

#include "bus/queues.h"
#include "core/timeout.h"

namespace pbx {

namespace {

void nothing() {}
int64_t no_bytes() { return 0; }
bool no_extension(int32_t) { return false; }

} // namespace

void run_rtp_timer_loop() { rtp_timer_queue.serve(srv_run_mutex, "run_pbxsrv_rtp", out_flush); }

operations_neighbours app_neighbours = {
    nullptr,            // media_file_thread
    nothing,            // set_thread_affinity
    run_rtp_timer_loop, // run_pbxsrv_rtp
    nothing,            // failover_load
    no_bytes,           // script_heap_bytes
    no_extension,       // is_extension
};

} // namespace pbx

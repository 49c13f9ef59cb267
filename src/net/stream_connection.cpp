/*
 * Queues output, encrypted where needed, on a connection's socket and keeps its idle timer, which
 * reports by id.
 */
#include "net/stream_connection.h"

#include <climits>

#include "core/callback.h"
#include "core/run_mutexes.h"
#include "core/time_ms.h"

namespace pbx {

namespace {

void idle_passes(int32_t) {}

} // namespace

void stream_connection::set_timeout(int seconds)
{
    const int64_t ms = int64_t(seconds) * 1000;
    if (kind == connection_websocket)
        return;
    // The value only grows: at 60000 ms, a call with 10 seconds keeps 60000 and restarts the
    // period. An ending connection keeps its value but is still re-armed.
    if (ms > idle_timeout_ms && !ending)
        idle_timeout_ms = ms > INT32_MAX ? INT32_MAX : int32_t(ms);
    idle_timer.callback(ctrl_timer_queue, int64_t(idle_timeout_ms) * counter_frequency / 1000,
                        callback_argument(on_idle ? on_idle : idle_passes, id));
}

void stream_connection::send(const shared_string& data)
{
    ctrl_run_mutex.must_own("http_request::send", 1);
    ++send_count;
    if (tls) {
        // Before the handshake has finished the engine keeps the data and
        // hands back only its handshake records.
        shared_string records;
        tls_engine.encrypt(records, data);
        socket.append(records);
    } else {
        socket.append(data);
    }
    schedule_output();
}

void stream_connection::schedule_output()
{
    // Held output stays queued in the socket record until a later call finds the hold lifted.
    if (!output_held)
        socket.send(shared_string());
}

} // namespace pbx

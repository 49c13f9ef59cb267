/*
 * Both loops here run under srv_run_mutex and give it up just for their waits, which is when other
 * threads of the server half get their turn. The resolver loop reaches its flush and its waits
 * through server_loops, so replacing those pointers changes its timing without touching its logic.
 * The load meter is separate: its caller passes in tick times, which are summed in media_cpu until
 * a window is full, then smoothed, published in media_cpu_meter and compared with the limit for
 * ending a call.
 */
#include "bus/server_loops.h"

#include <errno.h>
#include <vector>

#include "bus/neighbours.h"
#include "bus/queues.h"
#include "bus/settings_copy.h"
#include "core/format_text.h"
#include "core/logging.h"
#include "core/time_ms.h"
#include "core/timeout.h"
#include "net/dns_resolver.h"
#include "plat/poll_set.h"
#include "plat/semaphore.h"

namespace pbx {

std::atomic<int32_t> media_cpu_meter{0};
media_cpu_state media_cpu;

namespace {

// The longest wait on the resolver sockets, and the sleep of a loop that
// has none (no socket can appear later: they are opened once, before it).
constexpr int socket_wait_ms = 60000;
constexpr int64_t no_socket_sleep_ms = 60000000;
// Idle passes between two "waited" lines.
constexpr int idle_report_passes = 60;

constexpr int call_port_limit = 1024;
constexpr int64_t preemption_gap_ms = 2000;

// Built on first use, so it exists for whichever side comes first, sleeper or waker. It counts
// releases: one made before the sleep begins is kept and ends the next wait at once.
plat::semaphore& sleep_wakeup()
{
    static plat::semaphore semaphore(0, INT32_MAX);
    return semaphore;
}

int poll_wait(plat::poll_set& set, int ms) { return set.wait(ms); }

void interruptible_sleep(int64_t ms)
{
    // The semaphore takes at most 2^31 - 1 ms per wait.
    while (ms > 0) {
        const int32_t step = ms > INT32_MAX ? INT32_MAX : int32_t(ms);
        // A release ends the whole sleep, not just this step; a timeout goes on with what is left.
        if (sleep_wakeup().wait(step))
            return;
        ms -= step;
    }
}

// Reads one datagram of a readable resolver socket into the resolver.
void read_resolver_socket(udp_socket& socket)
{
    shared_string data;
    address_port sender;
    socket.receive(data, sender);
    if (!data.empty())
        the_dns_resolver.on_pdu_available(data, sender);
}

void log_general(int level, const shared_string& text)
{
    log_add_message_global(0, text, shared_string(), log_category_general, level);
}

} // namespace

server_loop_waits server_loops = {out_flush, poll_wait, interruptible_sleep};

void wake_server_loops() { sleep_wakeup().release(); }

void run_pbxsrv_sip(const std::atomic<bool>* stop)
{
    // The loop top is reached with the mutex held: it is taken here for the first pass and again
    // after each wait, before any continue. The final unlock relies on that.
    srv_run_mutex.lock("run_pbxsrv_sip", 1);
    plat::poll_set set;
    int idle_passes = 0;
    int64_t idle_ms = 0;
    while (stop == nullptr || !stop->load(std::memory_order_acquire)) {
        server_loops.flush();
        srv_run_mutex.must_own("run_pbxsrv_sip", 1);
        // The set is rebuilt each pass, so v4 and v6 are positions valid for this pass alone; -1
        // marks a socket that is not in it.
        set.clear();
        int v4 = -1, v6 = -1;
        if (dns_socket_ipv4.is_open())
            v4 = int(set.add(dns_socket_ipv4.handle, true, false));
        if (dns_socket_ipv6.is_open())
            v6 = int(set.add(dns_socket_ipv6.handle, true, false));
        srv_run_mutex.unlock("run_pbxsrv_sip", 4);

        if (set.size() > 0) {
            const int ready = server_loops.wait_sockets(set, socket_wait_ms);
            // Saved before the lock call, which may itself change errno.
            const int error = errno;
            srv_run_mutex.lock("run_pbxsrv_sip", 5);
            srv_run_mutex.must_own("run_pbxsrv_sip", 6);
            if (ready < 0) {
                if (error != EINTR && error != EBADF && log_enabled(log_category_general, 4)) {
                    shared_string line;
                    log_general(4, format_text(line, "select returns error %d (sip)", 1, format_arg_int(error)));
                }
                continue;
            }
            if (ready > 0) {
                idle_passes = 0;
                idle_ms = 0;
                // Both sockets can be readable after one wait, so neither check excludes the
                // other. One datagram is taken from each; the next pass polls again.
                if (v4 >= 0 && set.readable(size_t(v4)))
                    read_resolver_socket(dns_socket_ipv4);
                if (v6 >= 0 && set.readable(size_t(v6)))
                    read_resolver_socket(dns_socket_ipv6);
                continue;
            }
            idle_ms += socket_wait_ms;
        } else {
            server_loops.long_sleep(no_socket_sleep_ms);
            srv_run_mutex.lock("run_pbxsrv_sip", 5);
            srv_run_mutex.must_own("run_pbxsrv_sip", 6);
            idle_ms += no_socket_sleep_ms;
        }

        // An idle pass: once an hour of silence (and every hour after),
        // say how long the resolver has waited.
        if (idle_passes > 0 && idle_passes % idle_report_passes == 0 && log_enabled(log_category_general, 4)) {
            shared_string line;
            log_general(4, format_text(line, "SIP client waited for %d sec!", 1,
                                       format_arg_int64(idle_ms / 1000)));
        }
        // Counted after the check, so the first line comes on the 61st idle pass since the last
        // datagram: 61 waits of 60,000 ms print 3660 sec.
        ++idle_passes;
    }
    srv_run_mutex.unlock("run_pbxsrv_sip", 4);
}

void run_pbxsrv_sip_timer(const std::atomic<bool>* stop)
{
    srv_timer_queue.serve(srv_run_mutex, "run_pbxsrv_sip_timer", server_loops.flush, stop);
}

void performance_statistics(int64_t work_start, int64_t wait_start, int64_t wait_end)
{
    srv_run_mutex.must_own("performance_statistics", 1);
    // A zero time means a point that was not measured. Such a pass, or one whose times run
    // backwards, is dropped whole and leaves the window as it was.
    if (work_start == 0 || wait_start == 0 || wait_end == 0 || wait_start < work_start || wait_end < wait_start ||
        wait_end - work_start <= 0)
        return;
    media_cpu.busy += wait_start - work_start;
    media_cpu.idle += wait_end - wait_start;
    const int64_t window = media_cpu.busy + media_cpu.idle;
    // Too short a window keeps its sums for the next pass. At 10,000,000 ticks per second it needs
    // 2,000,000.
    if (window < counter_frequency * 200 / 1000)
        return;
    const int64_t load = media_cpu.busy * 10000 / window;
    media_cpu.busy = 0;
    media_cpu.idle = 0;
    // Weighted 1 to 7, with 4 added to round to the nearest. A meter of 2000 and a load of 10,000
    // give 24,004 / 8 = 3000. Under full load from zero it takes 16 windows to pass 8700.
    const int32_t meter = int32_t((load + 7 * int64_t(media_cpu_meter.load(std::memory_order_relaxed)) + 4) / 8);
    media_cpu_meter.store(meter, std::memory_order_relaxed);

    // The server half's copy is empty until the settings arrive: the
    // setting's default then.
    const shared_string limit_text = srv_read_registry(setting_performance_limit);
    const int32_t threshold = limit_text.empty() ? 50 : limit_text.to_int();
    // The default 50 gives 50 + 37 = 87 percent, compared below as 8700.
    const int32_t limit = threshold + (100 - threshold) * 3 / 4;
    if (meter <= int64_t(limit) * 100)
        return;
    std::vector<int32_t> ports;
    bus_neighbours.call_id_ports(ports);
    if (ports.empty())
        return;
    if (media_cpu.last_preemption != 0 && ms_from_ticks(wait_end - media_cpu.last_preemption) <= preemption_gap_ms)
        return;
    for (int32_t port : ports) {
        if (port < 0 || port >= call_port_limit || !bus_neighbours.port_sending_rtp(port))
            continue;
        bus_neighbours.preempt_for_cpu(port, (meter + 50) / 100, threshold, int32_t(ports.size()));
        // Set only when a call was really preempted; if no port is sending, the next full window
        // may try again without waiting out the gap.
        media_cpu.last_preemption = wait_end;
        return;
    }
}

} // namespace pbx

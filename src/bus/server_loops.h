#pragma once
// Two of the server half's thread loops, and the media CPU meter.
//
// run_pbxsrv_sip (the SIP thread) waits on the DNS resolver's two sockets
// and hands each answer to the resolver; run_pbxsrv_sip_timer (the SIP
// timer thread) serves srv_timer_queue: the drain of the control half's
// posts, retransmissions, transaction timers and trunk keep-alives. Both
// hold srv_run_mutex while they work and release it only while they wait,
// and both hand the server half's posts on (out_flush) every pass.
//
// performance_statistics keeps media_cpu_meter, the smoothed load of the RTP
// thread, from the RTP loop's work and wait times, and ends a call when the
// meter stays above the limit that the setting performance_limit gives.
#include <atomic>
#include <cstdint>

namespace pbx {

namespace plat {
class poll_set;
}

// The resolver loop. Returns only when stop is given and found set at the
// start of a pass (tests, shutdown).
void run_pbxsrv_sip(const std::atomic<bool>* stop = nullptr);
// The timer loop; returns under the same condition.
void run_pbxsrv_sip_timer(const std::atomic<bool>* stop = nullptr);

// The resolver loop's waits, replaced by tests to run it in milliseconds.
struct server_loop_waits {
    // Hands the server half's posts on. Default: out_flush.
    void (*flush)();
    // Waits at most ms for a readable resolver socket; as plat::poll_set::wait.
    int (*wait_sockets)(plat::poll_set& set, int ms);
    // The long sleep of a loop without resolver sockets. Default: a wait
    // that wake_server_loops ends early.
    void (*long_sleep)(int64_t ms);
};
extern server_loop_waits server_loops;

// Ends the long sleep of a resolver loop without sockets (shutdown, tests).
void wake_server_loops();

// ---- the media CPU meter ----

// The RTP thread's load in hundredths of a percent (0..10,000). Written only
// by the RTP thread; call admission and the metrics report read it.
extern std::atomic<int32_t> media_cpu_meter;

// What performance_statistics keeps between calls (RTP thread only).
struct media_cpu_state {
    int64_t busy = 0;  // ticks of work in the current window
    int64_t idle = 0;  // ticks of waiting in the current window
    int64_t last_preemption = 0;  // tick time; 0 before the first
};
extern media_cpu_state media_cpu;

// Setting 252: the load in percent above which calls are preempted.
constexpr int setting_performance_limit = 252;

// One pass of the RTP loop: work from work_start to wait_start, waiting
// until wait_end (performance-counter values). Every 200 ms of passes the
// window's load moves the meter an eighth of the way toward it; when the
// meter is above threshold + (100 - threshold) x 3/4 percent, the first
// sending call port in Call-ID order is preempted, at most once per two
// seconds. Holds srv_run_mutex (asserted).
void performance_statistics(int64_t work_start, int64_t wait_start, int64_t wait_end);

} // namespace pbx

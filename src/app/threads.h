#pragma once
// The threads of the process. All are created once by start_threads and
// never end while the process lives:
//
//   thread            name          priority       works under
//   rtp_thread        "rtp"         time critical  srv_run_mutex (its loop)
//   sip_thread        "sip"         highest        srv_run_mutex (its loop)
//   sip_timer_thread  "sip-timer"   highest        srv_run_mutex (its loop)
//   cthread_func      "ctrl-timer"  highest        ctrl_run_mutex, released
//                                                  only while it waits
//   logging_thread    "log"         normal         the log store's own lock
//   media file worker "media-file"  normal         neither
//
// The main thread runs the select loop of the control half under
// ctrl_run_mutex and is not created here. Priorities above normal need
// CAP_SYS_NICE; a refusal is logged and the thread runs on at normal
// priority. No thread uses real-time scheduling.
#include <atomic>
#include <cstdint>

#include "core/shared_string.h"
#include "plat/thread.h"

namespace pbx {

// Creates the threads in the order of the table, after naming the run
// mutexes, applying the setting thread_level and clearing
// single_thread_mode (once, just before the first thread). Called once by
// the main loop's start, before anything else takes a run mutex.
void start_threads();

// The trace levels that the setting thread_level gives the four traced
// locks: "ctrl" ctrl_run_mutex, "srv" srv_run_mutex, "log" the log store's
// lock, "ip" the host address utilities' lock. Items are name=level,
// separated by blanks; the last item of a name decides, a name missing or
// without "=" gives 0; "bw", "str" and unknown names change nothing.
struct lock_trace_levels {
    uint32_t ctrl = 0;
    uint32_t srv = 0;
    uint32_t log = 0;
    uint32_t ip = 0;
};
lock_trace_levels parse_thread_level(const shared_string& text);
// Sets the four levels together from the setting's text.
void set_lock_trace_levels(const shared_string& text);

// Thread bodies (plat::thread_function; the argument is ignored, except the
// RTP thread's: a std::atomic<bool> that ends its loop when set, for tests;
// the program gives none).
void rtp_thread(void* stop);
void sip_thread(void*);
void sip_timer_thread(void*);
void cthread_func(void*);
void logging_thread(void*);

// The control timer thread's loop: every pass hands the control half's
// posts to the server half (pbxsrv_flush), then runs the earliest due timer
// of ctrl_timer_queue inside a "Cthread timeout" usage scope, with
// ctrl_run_mutex held; it waits (without limit on an empty queue) with the
// mutex released. Returns only when stop is given and found set at the
// start of a pass.
void run_control_timer_loop(const std::atomic<bool>* stop);

// How start_threads creates, names and raises its threads; tests replace
// it to watch the order. Defaults: plat::thread::start followed by
// set_name, and plat::thread::set_priority.
struct thread_start_calls {
    int (*start)(plat::thread& thread, plat::thread_function body, const char* name);
    bool (*set_priority)(plat::thread& thread, plat::thread_priority priority, const char* refusal_text);
};
extern thread_start_calls thread_start;

} // namespace pbx

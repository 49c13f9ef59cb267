#include "app/threads.h"

#include "app/neighbours.h"
#include "app/service_linux.h"
#include "bus/queues.h"
#include "bus/server_loops.h"
#include "callport/rtp_loop.h"
#include "core/log_file.h"
#include "core/logging.h"
#include "core/memory_pool.h"
#include "core/random.h"
#include "core/settings_reader.h"
#include "core/timeout.h"
#include "core/usage.h"
#include "crypto/aes_fast.h"
#include "db/setting_changes.h"
#include "media/media_files.h"
#include "net/dns_resolver.h"
#include "net/ip_utils.h"

namespace pbx {

namespace {

int start_named(plat::thread& thread, plat::thread_function body, const char* name)
{
    const int result = thread.start(body, nullptr);
    if (result == 0)
        thread.set_name(name);
    return result;
}

bool raise_priority(plat::thread& thread, plat::thread_priority priority, const char* refusal_text)
{
    return thread.set_priority(priority, refusal_text);
}

// Runs the earliest timer of the queue in its usage scope.
void run_in_usage_scope(timeout_queue& queue)
{
    usage_scope scope("Cthread timeout");
    queue.next();
}

} // namespace

thread_start_calls thread_start = {start_named, raise_priority};

lock_trace_levels parse_thread_level(const shared_string& text)
{
    lock_trace_levels levels;
    levels.ctrl = thread_level_of(text, "ctrl");
    levels.srv = thread_level_of(text, "srv");
    levels.log = thread_level_of(text, "log");
    levels.ip = thread_level_of(text, "ip");
    return levels;
}

void set_lock_trace_levels(const shared_string& text)
{
    const lock_trace_levels levels = parse_thread_level(text);
    ctrl_run_mutex.trace_level = levels.ctrl;
    srv_run_mutex.trace_level = levels.srv;
    log_lock.trace_level = levels.log;
    utils_mutex.trace_level = levels.ip;
}

void start_threads()
{
    if (log_enabled(log_category_general, 5))
        log_add_message_global(0, shared_string("Starting threads"), shared_string(), log_category_general, 5);
    // The memory pool's lock needs no initialisation: it is a constant-
    // initialised platform mutex.
    ctrl_run_mutex.name = "ctrl_run_mutex";
    srv_run_mutex.name = "srv_run_mutex";
    set_lock_trace_levels(ctrl_read_registry(setting_thread_level));
    single_thread_mode = false;

    // The handles are not kept: the records let their threads run on alone.
    plat::thread rtp, sip, sip_timer, control, logging, media_file;
    thread_start.start(rtp, rtp_thread, "rtp");
    thread_start.start(sip, sip_thread, "sip");
    thread_start.start(sip_timer, sip_timer_thread, "sip-timer");
    thread_start.set_priority(rtp, plat::thread_priority::time_critical,
                              "Could not set thread priority for RTP thread");
    thread_start.set_priority(sip, plat::thread_priority::highest, "Could not set thread priority for SIP thread");
    thread_start.set_priority(sip_timer, plat::thread_priority::highest,
                              "Could not set thread priority for SIP timer thread");
    thread_start.start(control, cthread_func, "ctrl-timer");
    thread_start.set_priority(control, plat::thread_priority::highest,
                              "Could not set thread priority for cthread_func thread");
    thread_start.start(logging, logging_thread, "log");
    thread_start.start(media_file, media_file_thread, "media-file");
}

void rtp_thread(void* stop)
{
    random_seed();
    aes_build_tables();
    set_thread_affinity();
    run_pbxsrv_rtp(static_cast<const std::atomic<bool>*>(stop));
}

void sip_thread(void*)
{
    random_seed();
    // The resolver's sockets exist before the loop that waits on them.
    dns_resolver::open_sockets();
    run_pbxsrv_sip();
}

void sip_timer_thread(void*)
{
    random_seed();
    run_pbxsrv_sip_timer();
}

void cthread_func(void*)
{
    run_control_timer_loop(nullptr);
}

void logging_thread(void*)
{
    random_seed();
    run_logging_loop(nullptr);
}

void run_control_timer_loop(const std::atomic<bool>* stop)
{
    random_seed();
    ctrl_timer_queue.serve(ctrl_run_mutex, "cthread_func", pbxsrv_flush, stop, run_in_usage_scope);
}

} // namespace pbx

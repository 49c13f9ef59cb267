#include "app/stop.h"

#include <csignal>
#include <cstring>
#include <deque>

#include <pthread.h>
#include <time.h>
#include <unistd.h>

#include "app/service_linux.h"
#include "app/system_restart.h"
#include "apps/messaging/cell_callbacks.h"
#include "bus/queues.h"
#include "core/log_file.h"
#include "core/logging.h"
#include "db/row_writer.h"
#include "net/neighbours.h"
#include "plat/clock.h"
#include "plat/file_system.h"
#include "plat/thread.h"

namespace pbx {

namespace {

void sleep_for(int ms)
{
    timespec t{ms / 1000, long(ms % 1000) * 1000000L};
    while (::nanosleep(&t, &t) != 0 && errno == EINTR) {
    }
}

void stop_end_process(int code) { ::_exit(code); }

sigset_t stop_signals()
{
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGHUP);
    return set;
}

void signal_thread(void*)
{
    const sigset_t set = stop_signals();
    for (;;) {
        int signal = 0;
        if (sigwait(&set, &signal) != 0)
            continue;
        if (signal == SIGHUP) {
            if (log_enabled(log_category_general, 2))
                log_add_message_global(0, shared_string("SIGHUP received and ignored"), shared_string(),
                                       log_category_general, 2);
            continue;
        }
        if (log_enabled(log_category_general, 1))
            log_add_message_global(0, shared_string(signal == SIGINT ? "Stopping on SIGINT" : "Stopping on SIGTERM"),
                                   shared_string(), log_category_general, 1);
        stop_process();
    }
}

} // namespace

stop_actions stop_acts = {sleep_for, stop_end_process};

void block_stop_signals()
{
    const sigset_t set = stop_signals();
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

void start_signal_thread()
{
    plat::thread t;
    if (t.start(signal_thread, nullptr) == 0)
        t.set_name("signals");
}

void stop_process()
{
    service_stop_begins();
    // Never released: no control handler, timer or main-loop pass runs
    // again; the server half goes on until the process ends.
    ctrl_run_mutex.lock("service_handler", 1);
    // No voicemail call-back is placed once the stop began.
    voicemail_callbacks_clear();
    // Every row file still queued goes to disk before anything else.
    row_writer_stop();
    if (net_neighbours.notify_admin)
        net_neighbours.notify_admin(-1, setting_email_restart_system, shared_string("PBX Stop"),
                                    shared_string("PBX service is stopped"), shared_string());
    stop_acts.sleep_ms(2000);
    if (log_enabled(log_category_general, 1))
        log_add_message_global(0, shared_string("Stopped"), shared_string(), log_category_general, 1);
    flush_log_queue_to_file();
    service_stopped();
    stop_acts.exit(0);
}

void flush_log_queue_to_file()
{
    log_lock.lock("flush_log_queue_to_file", 1);
    std::deque<log_message> batch;
    batch.swap(log_queue.messages);
    log_queue.count = 0;
    shared_string name = log_file_name;
    log_lock.unlock("flush_log_queue_to_file", 2);
    if (name.empty())
        return;
    // The logging thread keeps the file locked; the lines taken here are
    // appended beside it (each in one write), never twice.
    plat::file f;
    shared_string open_path;
    for (const log_message& m : batch) {
        plat::broken_time t;
        plat::local_time(m.time.value, t);
        shared_string path = log_day_file_name(name, t);
        if (!path.equals(open_path)) {
            f.close();
            open_path = path;
            path.append('\0');
            if (f.open_append(path.data(), 0640) != 0)
                continue;
        }
        shared_string line = format_log_line(m.level, m.text, m.extra, t);
        line.append("\r\n");
        if (f.is_open())
            f.write_all(line.data(), size_t(line.length()));
    }
}

} // namespace pbx

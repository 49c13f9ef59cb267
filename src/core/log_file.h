#pragma once
// The logging thread: takes the messages that the global log queues, appends
// each as a line to the log file (one file per day when the name holds '$')
// and hands it to the syslog sender, so that the threads that log never wait
// for the disk or the network.
#include <deque>

#include "core/logging.h"
#include "core/shared_string.h"
#include "plat/clock.h"
#include "plat/file_system.h"

namespace pbx {

// The name with its first '$' replaced by the date of t as YYYY-MM-DD.
shared_string log_day_file_name(const shared_string& name, const plat::broken_time& t);

// What the logging thread keeps between messages: the open file and its name.
class log_writer {
public:
    // Writes one message to the file that name (the configured log file
    // name) gives for the message's day, then to syslog.
    void write(const log_message& m, const shared_string& name);
    // The same for each message in order, their lines gathered into as
    // few writes as the files and log_write_block allow.
    void write_all(const std::deque<log_message>& messages, const shared_string& name);

    const shared_string& open_file_name() const { return open_file_name_; }

private:
    // The message's line joins the lines still to be written.
    void add(const log_message& m, const shared_string& name);
    void flush();

    plat::file file_;
    shared_string pending_;
    shared_string open_file_name_;
    // The local time of the last message's second.
    uint64_t time_seconds_ = 0;
    bool time_valid_ = false;
    plat::broken_time time_;
};

// The gathered lines are written once they reach this many bytes.
constexpr int log_write_block = 64 * 1024;

// How long the logging thread lets its queue fill after it was woken.
constexpr int log_gather_ms = 5;

// One round of the loop: waits at most wait_ms for log_semaphore (and,
// woken, log_gather_ms more), then writes every queued message in order.
void logging_pass(log_writer& writer, int wait_ms);
// The body of the logging thread (plat::thread_function); never returns.
void run_logging_loop(void* argument);

} // namespace pbx

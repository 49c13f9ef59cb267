#include "core/log_file.h"

#include <chrono>
#include <deque>
#include <thread>

#include "core/format_text.h"
#include "core/neighbours.h"
#include "core/settings_reader.h"

namespace pbx {

namespace {

constexpr int seconds_per_day = 86400;

bool local_day(uint64_t seconds, plat::broken_time& t) { return plat::local_time(seconds * 1000, t); }

} // namespace

shared_string log_day_file_name(const shared_string& name, const plat::broken_time& t)
{
    int dollar = name.find("$");
    if (dollar < 0)
        return name;
    shared_string out;
    return format_text(out, "%s%04d-%02d-%02d%s", 5, format_arg_string(name.left(dollar)), format_arg_int(t.year),
                       format_arg_int(t.month), format_arg_int(t.day), format_arg_string(name.substr_from(dollar + 1)));
}

void log_writer::write(const log_message& m, const shared_string& name)
{
    add(m, name);
    flush();
}

void log_writer::write_all(const std::deque<log_message>& messages, const shared_string& name)
{
    for (const log_message& m : messages)
        add(m, name);
    flush();
}

void log_writer::flush()
{
    if (!pending_.empty() && file_.is_open())
        file_.write_all(pending_.data(), size_t(pending_.length()));
    pending_.clear();
}

void log_writer::add(const log_message& m, const shared_string& name)
{
    const uint64_t seconds = m.time.seconds();
    if (!time_valid_ || seconds != time_seconds_) {
        time_valid_ = local_day(seconds, time_);
        time_seconds_ = seconds;
    }
    const plat::broken_time& t = time_;
    const bool daily = name.find("$") >= 0;
    shared_string path = log_day_file_name(name, t);

    if (!open_file_name_.empty() && !open_file_name_.equals(path)) {
        flush();
        file_.close();
        open_file_name_.clear();
        int keep = ctrl_read_registry(setting_log_keep).to_int();
        if (daily && keep > 0) {
            // The hour keeps the day right across a change of daylight time.
            plat::broken_time old;
            if (local_day(seconds - uint64_t(keep) * seconds_per_day + 3600, old)) {
                shared_string old_path = log_day_file_name(name, old);
                old_path.append('\0');
                plat::remove_file(old_path.data());
            }
        }
    }
    if (!path.empty() && !file_.is_open()) {
        shared_string native = path;
        native.append('\0');
        // Whole SIP and HTTP packets end up here: readable by owner and group
        // only, one writer at a time.
        if (file_.open_append(native.data(), 0640) == 0 && file_.try_lock_exclusive() == 0)
            open_file_name_ = path;
        else
            file_.close();
    }
    if (file_.is_open()) {
        pending_.append(format_log_line(m.level, m.text, m.extra, t));
        pending_.append("\r\n");
        if (pending_.length() >= log_write_block)
            flush();
    }
    neighbours.syslog_send(m.level, m.text, m.extra, t);
}

void logging_pass(log_writer& writer, int wait_ms)
{
    // Woken by the first message of a filling, the thread lets the queue
    // fill a moment before it takes it: under load a thread that took each
    // message as it came was woken for each, and each time took the CPU
    // from the thread that logged it. The lines reach the file a few
    // milliseconds later; stopping the exchange flushes the queue itself.
    if (log_semaphore.wait(wait_ms))
        std::this_thread::sleep_for(std::chrono::milliseconds(log_gather_ms));
    std::deque<log_message> batch;
    for (;;) {
        // Everything queued so far leaves in one hand-over, so that callers
        // meet the lock free nearly always; the order stays the queue's.
        log_lock.lock("run_logging_loop", 3);
        if (log_queue.messages.empty()) {
            log_lock.unlock("run_logging_loop", 2);
            return;
        }
        batch.swap(log_queue.messages);
        log_queue.count = 0;
        shared_string name = log_file_name;
        name.pin();  // read on this thread while the control thread may replace the setting
        log_lock.unlock("run_logging_loop", 4);
        writer.write_all(batch, name);
        batch.clear();
    }
}

void run_logging_loop(void*)
{
    log_writer writer;
    for (;;)
        logging_pass(writer, 60000);
}

} // namespace pbx

#pragma once
// Stopping the process on SIGTERM or SIGINT. One thread of its own takes
// the stop signals (every other thread blocks them): it locks the control
// half for good, sends the administrators the notice "PBX Stop", waits two
// seconds for work in flight, writes what the log queue still holds to the
// log file and ends the process with exit code 0. SIGHUP is logged and
// ignored.
namespace pbx {

// Blocks SIGTERM, SIGINT and SIGHUP in the calling thread and so in every
// thread it starts afterwards. Called by main before any thread exists.
void block_stop_signals();
// Starts the thread that waits for the stop signals.
void start_signal_thread();

// The stop sequence; does not return (stop_acts.exit ends the process).
void stop_process();

// Writes the messages still queued for the logging thread to the log file.
void flush_log_queue_to_file();

// What the stop sequence waits with and ends with; tests replace them.
// Defaults: a sleep, and _exit.
struct stop_actions {
    void (*sleep_ms)(int ms);
    void (*exit)(int code);
};
extern stop_actions stop_acts;

} // namespace pbx

// The logging thread's rate to the day file: lines formatted and written
// with one write(2) each, against the baseline of the same text through a
// buffered stdio stream (which would hold lines back from the file); and
// what a caller pays to queue a line while the thread drains.
#include "core/log_file.h"

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>

#include <benchmark/benchmark.h>

using namespace pbx;

namespace {

std::string temp_dir()
{
    char pattern[] = "/tmp/log_bench_XXXXXX";
    return mkdtemp(pattern);
}

log_message sample()
{
    log_message m;
    m.level = 5;
    m.time = time_ms::now();
    m.text = shared_string("SIP/2.0 200 OK to 198.51.100.7:5060 for call 4711@pbx.example.com");
    return m;
}

void bm_log_writer_lines_to_day_file(benchmark::State& state)
{
    std::string dir = temp_dir();
    shared_string name((dir + "/log-$.txt").c_str());
    log_writer w;
    log_message m = sample();
    for (auto _ : state)
        w.write(m, name);
    state.SetItemsProcessed(state.iterations());
    std::filesystem::remove_all(dir);
}
BENCHMARK(bm_log_writer_lines_to_day_file);

void bm_baseline_stdio_buffered_lines(benchmark::State& state)
{
    std::string dir = temp_dir();
    FILE* f = fopen((dir + "/log.txt").c_str(), "ab");
    log_message m = sample();
    for (auto _ : state) {
        plat::broken_time t;
        plat::local_time(m.time.value, t);
        fprintf(f, "[%d] %04d%02d%02d%02d%02d%02d: %s\r\n", m.level, t.year, t.month, t.day, t.hour, t.minute,
                t.second, m.text.data());
    }
    fclose(f);
    state.SetItemsProcessed(state.iterations());
    std::filesystem::remove_all(dir);
}
BENCHMARK(bm_baseline_stdio_buffered_lines);

// Callers log while the logging thread writes the day file: the caller's
// cost per line and the lines per second that reach the file.
void bm_log_add_message_with_logging_thread(benchmark::State& state)
{
    std::string dir = temp_dir();
    single_thread_mode = false;  // the threads are started: the mutexes lock
    logging_on = true;
    global_log.levels[log_category_general] = 9;
    set_log_file(shared_string((dir + "/log-$.txt").c_str()));
    log_writer writer;
    std::atomic<bool> stop{false};
    std::thread loop([&] {
        while (!stop)
            logging_pass(writer, 10);
        logging_pass(writer, 0);
    });
    int i = 0;
    for (auto _ : state)
        log_add_message_global(0, shared_string(++i), shared_string(), log_category_general, 4);
    stop = true;
    loop.join();
    set_log_file(shared_string());
    logging_on = false;
    state.SetItemsProcessed(state.iterations());
    std::filesystem::remove_all(dir);
}
BENCHMARK(bm_log_add_message_with_logging_thread)->UseRealTime();

} // namespace

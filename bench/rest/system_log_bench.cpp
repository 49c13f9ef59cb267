// GET /rest/system/log over a full global store of 10,000 lines while
// another thread keeps logging under the same lock.
//
// bench_system_log_read/under_lock is what the handler does while it holds
// log_lock (the lines copied out); the target is under 5 ms and within 2x
// of the baseline, which only copies the 10,000 log_message records.
// bench_system_log_read/objects and /whole add the formatting and the join
// that follow the unlock, for the handler's total time.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "core/logging.h"
#include "core/run_mutexes.h"
#include "core/text_utils.h"
#include "core/time_ms.h"
#include "db/schema.h"
#include "db/settings_store.h"
#include "db/table.h"
#include "rest/system/log_resources.h"

using namespace pbx;

namespace {

constexpr int system_log_lines = 10000;

// The store full of lines of a few domains, a background writer, and the
// domains' rows in memory.
struct system_log_ground {
    std::atomic<bool> stop{false};
    std::thread writer;
    std::string directory;

    system_log_ground()
    {
        char pattern[] = "/tmp/pbx_system_log_bench_XXXXXX";
        if (mkdtemp(pattern) == nullptr)
            abort();
        directory = pattern;
        std::filesystem::current_path(directory);
        ctrl_run_mutex.lock("system_log_bench", 1);
        ctrl_load_settings();
        if (!tables::domains.has_column(shared_string("name")))
            define_tables();
        tables::domains.directory = shared_string();
        int32_t domains[4];
        for (int i = 0; i < 4; ++i) {
            domains[i] = tables::domains.create(false);
            tables::domains.set(domains[i], "name", shared_string(("d" + std::to_string(i) + ".example.com").c_str()),
                                false, false);
        }
        ctrl_run_mutex.unlock("system_log_bench", 2);
        logging_on = true;
        log_set_length(system_log_lines);
        const std::string body = "INVITE sip:40@example.com SIP/2.0 from 192.0.2.10:5060 \"quoted\" text";
        log_lock.lock("system_log_bench", 3);
        for (int i = 0; i < system_log_lines; ++i) {
            log_message m;
            m.level = i % 9;
            m.category = i % 23;
            m.domain = i % 5 == 0 ? 0 : domains[i % 4];
            m.time = time_ms(1'609'459'200'000ull + uint64_t(i) * 7);
            m.text = shared_string((body + " #" + std::to_string(i)).c_str());
            global_log.messages.push_back(m);
        }
        global_log.count = system_log_lines;
        log_lock.unlock("system_log_bench", 4);
        // Another thread logs under the same lock meanwhile; the store
        // keeps its length.
        writer = std::thread([this] {
            const shared_string texts[2] = {shared_string("background line a"), shared_string("background line b")};
            int i = 0;
            while (!stop.load(std::memory_order_relaxed)) {
                log_add_message_global(0, texts[i++ & 1], shared_string(), log_category_sip, 1);
                std::this_thread::sleep_for(std::chrono::microseconds(50));
            }
        });
    }
    ~system_log_ground()
    {
        stop = true;
        writer.join();
        std::filesystem::remove_all(directory);
    }
};

system_log_ground& system_log_root()
{
    static system_log_ground ground;
    return ground;
}

// The handler's locked step alone: the copy of the lines into plain bytes.
void bench_system_log_under_lock(benchmark::State& state)
{
    system_log_root();
    struct line_copy {
        int32_t level, category, domain;
        uint64_t time;
        std::string text, extra;
    };
    std::vector<line_copy> lines;
    for (auto _ : state) {
        lines.clear();
        log_lock.lock("bench_system_log_under_lock", 1);
        lines.reserve(global_log.messages.size());
        for (const log_message& m : global_log.messages)
            lines.push_back(line_copy{m.level, m.category, m.domain, m.time.value, std::string(view_of(m.text)),
                                      std::string(view_of(m.extra))});
        log_lock.unlock("bench_system_log_under_lock", 2);
        benchmark::DoNotOptimize(lines.data());
    }
}
BENCHMARK(bench_system_log_under_lock)->Name("bench_system_log_read/under_lock")->Unit(benchmark::kMillisecond);

void bench_system_log_locked_walk(benchmark::State& state)
{
    system_log_root();
    std::vector<std::string> objects;
    ctrl_run_mutex.lock("bench_system_log_locked_walk", 1);
    for (auto _ : state) {
        log_store_objects(global_log, true, "bench_system_log_locked_walk", objects);
        benchmark::DoNotOptimize(objects.data());
    }
    ctrl_run_mutex.unlock("bench_system_log_locked_walk", 2);
    state.counters["lines"] = double(objects.size());
}
BENCHMARK(bench_system_log_locked_walk)->Name("bench_system_log_read/objects")->Unit(benchmark::kMillisecond);

void bench_system_log_whole(benchmark::State& state)
{
    system_log_root();
    ctrl_run_mutex.lock("bench_system_log_whole", 1);
    for (auto _ : state) {
        shared_string json = log_store_json(global_log, true, "bench_system_log_whole");
        benchmark::DoNotOptimize(json.data());
    }
    ctrl_run_mutex.unlock("bench_system_log_whole", 2);
}
BENCHMARK(bench_system_log_whole)->Name("bench_system_log_read/whole")->Unit(benchmark::kMillisecond);

// Baseline: the records copied under the lock, nothing formatted.
void bench_system_log_copy_baseline(benchmark::State& state)
{
    system_log_root();
    std::vector<log_message> copy;
    for (auto _ : state) {
        log_lock.lock("bench_system_log_copy_baseline", 1);
        copy.assign(global_log.messages.begin(), global_log.messages.end());
        log_lock.unlock("bench_system_log_copy_baseline", 2);
        benchmark::DoNotOptimize(copy.data());
    }
}
BENCHMARK(bench_system_log_copy_baseline)->Name("bench_system_log_read/copy_baseline")->Unit(benchmark::kMillisecond);

} // namespace

// The enable test on a disabled category and storing an enabled message.
#include <benchmark/benchmark.h>

#include <string>

#include "core/logging.h"

using namespace pbx;

namespace {

void log_enabled_disabled(benchmark::State& state)
{
    logging_on = true;
    log_set_level(log_category_sip, shared_string("0"));
    int level = 5;
    for (auto _ : state) {
        benchmark::DoNotOptimize(level);
        bool on = log_enabled(log_category_sip, level);
        benchmark::DoNotOptimize(on);
    }
    logging_on = false;
}
BENCHMARK(log_enabled_disabled)->Name("log_enabled/disabled_category");

void log_store_message(benchmark::State& state)
{
    logging_on = true;
    log_set_length(100);
    shared_string texts[2] = {shared_string(std::string(100, 'a').c_str()),
                              shared_string(std::string(100, 'b').c_str())};
    int i = 0;
    for (auto _ : state) {
        // Alternate the texts so that no message is a repeat.
        log_add_message_global(0, texts[i++ & 1], shared_string(), log_category_sip, 1);
    }
    clear_log();
    logging_on = false;
}
BENCHMARK(log_store_message)->Name("log_add_message_global/100_chars");

} // namespace

// format_text against snprintf into a std::string and std::format (where the
// standard library has it: libstdc++ 12 does not).
#include <benchmark/benchmark.h>

#include <cstdio>
#if __has_include(<format>)
#include <format>
#endif
#include <string>

#include "core/format_text.h"
#include "core/memory_pool.h"

using namespace pbx;

namespace {

// Formats one host, port and branch text with each formatter, so the timings compare equal output
// of 63 characters. The inputs are constructed before the timed loop, and out lives across
// iterations.
const char* const host_text = "pbx.example.com";
const char* const branch_text = "z9hG4bK-524287-1---77ba7b2f4a9c8d12";

// Arg 1: with the threads started, every pool operation takes pool_lock.
void format_text_via(benchmark::State& state)
{
    bool saved = single_thread_mode;
    // The flag is shared by the whole process, so the old value is saved first and put back after
    // the loop; otherwise later benchmarks would run in the mode chosen here.
    single_thread_mode = state.range(0) == 0;
    shared_string host(host_text), branch(branch_text), out;
    for (auto _ : state) {
        // The 3 is the number of arguments that follow and has to change with them.
        format_text(out, "%s:%d;branch=%s", 3, format_arg_string(host), format_arg_int(5060),
                    format_arg_string(branch));
        benchmark::DoNotOptimize(out);
    }
    single_thread_mode = saved;
}
BENCHMARK(format_text_via)->Name("format_text/sip_via/threads_started")->Arg(0)->Arg(1);

void snprintf_via(benchmark::State& state)
{
    std::string host(host_text), branch(branch_text), out;
    for (auto _ : state) {
        char buf[256];
        int n = std::snprintf(buf, sizeof buf, "%s:%d;branch=%s", host.c_str(), 5060, branch.c_str());
        // snprintf returns the length the full text needs, even if it was cut. Using n as the copy
        // length therefore relies on the text fitting in buf, as these 63 characters do.
        out.assign(buf, size_t(n));
        benchmark::DoNotOptimize(out);
    }
}
BENCHMARK(snprintf_via)->Name("baseline_snprintf/sip_via");

#if defined(__cpp_lib_format)
void std_format_via(benchmark::State& state)
{
    std::string host(host_text), branch(branch_text), out;
    for (auto _ : state) {
        // Each iteration builds a new string and moves it into out, whereas the snprintf baseline
        // assigns into the existing one.
        out = std::format("{}:{};branch={}", host, 5060, branch);
        benchmark::DoNotOptimize(out);
    }
}
BENCHMARK(std_format_via)->Name("baseline_std_format/sip_via");
#endif

} // namespace

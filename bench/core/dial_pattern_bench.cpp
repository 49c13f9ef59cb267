// Eight typical administrator patterns against a million dialled numbers.
// Baseline: fnmatch(3) of the C library on the same patterns written as
// shell globs ('%' as '*', '$' as '?'), which has no dial-character classes.
#include "core/dial_pattern.h"

#include <benchmark/benchmark.h>

#include <fnmatch.h>

#include <string>
#include <vector>

using namespace pbx;

namespace {

// Times dial_pattern_match and fnmatch on the same work: each of the eight patterns is tried on
// each generated number and the hits are added up. The two tables are parallel, entry by entry, so
// an edit to one needs the matching edit in the other. Strings are built before the timed loops,
// and the hit count goes to DoNotOptimize so that the matching can't be dropped as unused.
const char* const patterns[] = {"49%", "1*", "[1-3]00", "$$$", "0049*", "+49%", "*99", "1??"};
const char* const globs[] = {"49*", "1*", "[1-3]00", "???", "0049*", "+49*", "*99", "1??"};

std::vector<std::string> make_numbers() {
    std::vector<std::string> numbers;
    uint32_t x = 12345;
    for (int i = 0; i < 1000000; ++i) {
        // Unsigned arithmetic wraps modulo 2^32, and the fixed seed gives both benchmarks the same
        // list. The first step yields x = 3554416254, so kind is 0, digits is "13884438" and the
        // number stored is "138".
        x = x * 1103515245u + 12345u;
        const unsigned kind = (x >> 16) % 4;
        const std::string digits = std::to_string((x >> 8) % 100000000u);
        numbers.push_back(kind == 0 ? digits.substr(0, 3) : kind == 1 ? "49" + digits : kind == 2 ? "+49" + digits : digits);
    }
    return numbers;
}

void dial_pattern_match_numbers(benchmark::State& state) {
    const std::vector<std::string> raw = make_numbers();
    std::vector<shared_string> numbers;
    for (const std::string& n : raw) numbers.emplace_back(n.data(), static_cast<int>(n.size()));
    std::vector<shared_string> compiled;
    // Plain strings made once; dial_pattern_match receives the pattern text itself on each call.
    for (const char* p : patterns) compiled.emplace_back(p);
    for (auto _ : state) {
        size_t hits = 0;
        for (const shared_string& n : numbers)
            for (const shared_string& p : compiled) hits += dial_pattern_match(n, p);
        benchmark::DoNotOptimize(hits);
    }
    // One item is one number tried on one pattern, so the 8 must follow the length of the tables.
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(numbers.size() * 8));
}
BENCHMARK(dial_pattern_match_numbers)->Unit(benchmark::kMillisecond);

void baseline_fnmatch(benchmark::State& state) {
    const std::vector<std::string> numbers = make_numbers();
    for (auto _ : state) {
        size_t hits = 0;
        // fnmatch returns 0 for a match, hence the comparison before adding.
        for (const std::string& n : numbers)
            for (const char* g : globs) hits += fnmatch(g, n.c_str(), 0) == 0;
        benchmark::DoNotOptimize(hits);
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(numbers.size() * 8));
}
BENCHMARK(baseline_fnmatch)->Unit(benchmark::kMillisecond);

}  // namespace

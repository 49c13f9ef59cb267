// A dial-plan rule over many numbers, against std::regex_replace; and the
// time that the complexity bound takes to give up on hostile expressions.
#include "core/regex.h"

#include <benchmark/benchmark.h>

#include <regex>
#include <string>
#include <vector>

using namespace pbx;

namespace {

// Runs one dial rule over a thousand generated numbers, with regex_substitute_plain and with
// std::regex_replace, then times regex_search on two expressions that are costly to evaluate.
// numbers() uses a fixed seed, so both substitution benchmarks see the same texts in the same
// order.
std::vector<std::string> numbers()
{
    std::vector<std::string> v;
    uint32_t x = 12345;
    for (int i = 0; i < 1000; ++i) {
        x = x * 1103515245u + 12345u;
        // Every fourth number starts with "00" and the others with a single "0", followed by a
        // value from 100000 to 900099999 that never begins with a zero.
        std::string n = (i % 4 == 0 ? "00" : "0") + std::to_string(100000 + x % 900000000);
        v.push_back(n);
    }
    return v;
}

void BM_regex_substitute_dial_rule(benchmark::State& state)
{
    std::vector<shared_string> texts;
    for (const std::string& n : numbers())
        texts.emplace_back(n.data(), int(n.size()));
    // The first character, '!', separates expression and replacement. "0812345678" becomes
    // "+49812345678", while the "00" numbers don't match, since a digit from 1 to 9 must follow
    // the first zero.
    shared_string rule("!^0([1-9][0-9]*)$!+49\\1!");
    size_t i = 0;
    for (auto _ : state) {
        shared_string out = regex_substitute_plain(texts[i], rule);
        benchmark::DoNotOptimize(out.length());
        if (++i == texts.size())
            i = 0;
    }
    state.SetItemsProcessed(int64_t(state.iterations()));
}
BENCHMARK(BM_regex_substitute_dial_rule);

void BM_std_regex_replace_dial_rule(benchmark::State& state)
{
    std::vector<std::string> texts = numbers();
    // Built once before the loop, whereas regex_substitute_plain is handed the rule as text on
    // each call.
    std::regex re("^0([1-9][0-9]*)$");
    size_t i = 0;
    for (auto _ : state) {
        std::string out = std::regex_replace(texts[i], re, "+49$1");
        benchmark::DoNotOptimize(out.size());
        if (++i == texts.size())
            i = 0;
    }
    state.SetItemsProcessed(int64_t(state.iterations()));
}
BENCHMARK(BM_std_regex_replace_dial_rule);

void BM_regex_gives_up_nested_groups(benchmark::State& state)
{
    // A single 'a' inside 200 nested groups: the text is trivial and the cost lies in the nesting.
    shared_string expression((std::string(200, '(') + "a" + std::string(200, ')')).c_str());
    shared_string text("a");
    for (auto _ : state)
        benchmark::DoNotOptimize(regex_search(text, expression).length());
}
BENCHMARK(BM_regex_gives_up_nested_groups)->Unit(benchmark::kMillisecond);

void BM_regex_gives_up_stars(benchmark::State& state)
{
    // Twenty nested stars followed by a 'b' that the text of 10000 'a' lacks. No match exists, and
    // the run of 'a' can be divided among the stars in a vast number of ways, which is what makes
    // a backtracking search explode.
    std::string e;
    for (int i = 0; i < 20; ++i)
        e += "(a*)*";
    e += "b";
    shared_string expression(e.c_str());
    std::string t(10000, 'a');
    shared_string text(t.data(), int(t.size()));
    for (auto _ : state)
        benchmark::DoNotOptimize(regex_search(text, expression).length());
}
BENCHMARK(BM_regex_gives_up_stars)->Unit(benchmark::kMillisecond);

} // namespace

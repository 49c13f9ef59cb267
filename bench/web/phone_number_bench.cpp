// The normal form of typed numbers over a mix of what routing and the web
// forms see: international numbers with separators, national numbers,
// 3-digit extensions, names and star codes, half of them already in normal
// form. Domain 0: the scan alone, no country conversion.
//   BM_normalize_phone_number: normalize_phone_number.
//   BM_normalize_regex: baseline (a), std::regex for the test and the
//     removal of separators, std::string throughout.
//   BM_normalize_std_string: baseline (b), the same scan as a plain loop
//     building a std::string.
// Targets: at least 10 times faster than (a), at most 1.3 times the time
// of (b); a number in normal form is returned without a copy.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <regex>
#include <string>
#include <vector>

#include "web/forms/phone_number.h"

using namespace pbx;

namespace {

const char* const inputs[] = {
    "+41 (44) 123 45 67", "+41441234567", "044 123 45 67", "0441234567", "123",
    "Alice Smith",        "alice",        "*72",           "+1 555-123-4567", "100",
};

const std::vector<shared_string>& shared_inputs()
{
    static const std::vector<shared_string> v(std::begin(inputs), std::end(inputs));
    return v;
}

const std::vector<std::string>& std_inputs()
{
    static const std::vector<std::string> v(std::begin(inputs), std::end(inputs));
    return v;
}

void BM_normalize_phone_number(benchmark::State& state)
{
    const std::vector<shared_string>& in = shared_inputs();
    for (auto _ : state)
        for (const shared_string& number : in)
            benchmark::DoNotOptimize(normalize_phone_number(0, number));
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(in.size()));
}
BENCHMARK(BM_normalize_phone_number);

std::string lower(std::string s)
{
    std::transform(s.begin(), s.end(), s.begin(), [](char c) { return c >= 'A' && c <= 'Z' ? char(c + 32) : c; });
    return s;
}

std::string normalize_regex(const std::string& number)
{
    static const std::regex is_number("^\\+?[0-9 ().\\-/]*$");
    static const std::regex separators("[ ().\\-/]");
    if (!std::regex_match(number, is_number))
        return lower(number);
    return std::regex_replace(number, separators, "");
}

void BM_normalize_regex(benchmark::State& state)
{
    const std::vector<std::string>& in = std_inputs();
    for (auto _ : state)
        for (const std::string& number : in)
            benchmark::DoNotOptimize(normalize_regex(number));
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(in.size()));
}
BENCHMARK(BM_normalize_regex);

std::string normalize_loop(const std::string& number)
{
    std::string out;
    out.reserve(number.size());
    for (size_t i = 0; i < number.size(); ++i) {
        const char c = number[i];
        if ((c >= '0' && c <= '9') || (c == '+' && i == 0))
            out += c;
        else if (c != ' ' && c != '(' && c != ')' && c != '-' && c != '.' && c != '/')
            return lower(number);
    }
    return out;
}

void BM_normalize_std_string(benchmark::State& state)
{
    const std::vector<std::string>& in = std_inputs();
    for (auto _ : state)
        for (const std::string& number : in)
            benchmark::DoNotOptimize(normalize_loop(number));
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(in.size()));
}
BENCHMARK(BM_normalize_std_string);

} // namespace

// Parsing and writing a 100 KB REST body. Baseline: one pass that only
// counts the structural characters of the same text (what any parser must
// at least read), and a plain copy of the written text.
#include "core/json_value.h"

#include <benchmark/benchmark.h>

#include <string>

using namespace pbx;

namespace {

std::string make_body() {
    std::string s = "{\"accounts\":[";
    for (int i = 0; s.size() < 100 * 1024; ++i) {
        if (i) s += ",";
        s += "{\"id\":" + std::to_string(1000 + i) + ",\"name\":\"Extension " + std::to_string(i) +
             "\",\"email\":\"user" + std::to_string(i) +
             "@example.com\",\"enabled\":true,\"groups\":[\"sales\",\"support\"],\"limits\":{\"calls\":4,\"credit\":12.5},"
             "\"note\":\"caf\\u00e9 \\\"quoted\\\"\"}";
    }
    s += "]}";
    return s;
}

void json_parse_rest_body(benchmark::State& state) {
    const std::string body = make_body();
    const shared_string text(body.data(), static_cast<int>(body.size()));
    for (auto _ : state) {
        json_value v(text);
        benchmark::DoNotOptimize(v);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(body.size()));
}
BENCHMARK(json_parse_rest_body);

void json_to_text_rest_body(benchmark::State& state) {
    const std::string body = make_body();
    const json_value v(shared_string(body.data(), static_cast<int>(body.size())));
    const int64_t written = v.to_text().length();
    for (auto _ : state) {
        shared_string out = v.to_text();
        benchmark::DoNotOptimize(out);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * written);
}
BENCHMARK(json_to_text_rest_body);

void baseline_structural_scan(benchmark::State& state) {
    const std::string body = make_body();
    for (auto _ : state) {
        size_t marks = 0;
        for (const char c : body) marks += c == '{' || c == '[' || c == ',' || c == ':' || c == '"';
        benchmark::DoNotOptimize(marks);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(body.size()));
}
BENCHMARK(baseline_structural_scan);

void baseline_copy_written_text(benchmark::State& state) {
    const std::string body = make_body();
    const std::string written(view_of(json_value(shared_string(body.data(), static_cast<int>(body.size()))).to_text()));
    for (auto _ : state) {
        std::string copy = written;
        benchmark::DoNotOptimize(copy);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(written.size()));
}
BENCHMARK(baseline_copy_written_text);

}  // namespace

// Parsing and writing a 100 KB REST body. Baseline: one pass that only
// counts the structural characters of the same text (what any parser must
// at least read), and a plain copy of the written text. Long strings of
// escapes, against a string of the same length without any.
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

// One string of n "\\n" escapes: the time must grow in proportion to n.
void json_parse_escaped_string(benchmark::State& state) {
    const size_t n = static_cast<size_t>(state.range(0));
    std::string body = "\"";
    for (size_t i = 0; i < n; ++i) body += "\\n";
    body += "\"";
    const shared_string text(body.data(), static_cast<int>(body.size()));
    for (auto _ : state) {
        json_value v(text);
        benchmark::DoNotOptimize(v);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(body.size()));
}
BENCHMARK(json_parse_escaped_string)->Arg(160000)->Arg(320000)->Arg(640000)->Unit(benchmark::kMicrosecond);

// A 1 MB string of escapes against its baseline, a 1 MB string without any.
void json_parse_1mb_string(benchmark::State& state) {
    const bool escaped = state.range(0) != 0;
    std::string body = "\"";
    while (body.size() < (1u << 20)) body += escaped ? "\\n" : "ab";
    body += "\"";
    const shared_string text(body.data(), static_cast<int>(body.size()));
    for (auto _ : state) {
        json_value v(text);
        benchmark::DoNotOptimize(v);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(body.size()));
}
BENCHMARK(json_parse_1mb_string)->ArgName("escaped")->Arg(1)->Arg(0)->Unit(benchmark::kMicrosecond);

// Only the tokenizer's search for the end of the same strings, without
// decoding the escapes.
void json_find_end_of_1mb_string(benchmark::State& state) {
    const bool escaped = state.range(0) != 0;
    std::string body = "\"";
    while (body.size() < (1u << 20)) body += escaped ? "\\n" : "ab";
    body += "\"";
    const shared_string text(body.data(), static_cast<int>(body.size()));
    for (auto _ : state) {
        json_token_list tokens(text);
        benchmark::DoNotOptimize(tokens.empty());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(body.size()));
}
BENCHMARK(json_find_end_of_1mb_string)->ArgName("escaped")->Arg(1)->Arg(0)->Unit(benchmark::kMicrosecond);

}  // namespace

// Renders of a provisioning template: 64 KB of text with 1,000 value
// placeholders, nested if blocks and a loop over 4 accounts, and the same
// four times over. Baseline: a naive single-pass std::string substitution
// of the same placeholders with precomputed values.
// Targets: the 4x template takes at most 4.4x the time (no rescanning);
// at most 3x the baseline; under 2 ms per 64 KB render.
#include "prov/template/template_engine.h"

#include <benchmark/benchmark.h>

#include <string>
#include <unordered_map>
#include <vector>

using namespace pbx;

namespace {

struct workload {
    std::string text;
    pnp_attribute_map attributes;
    std::unordered_map<std::string, std::string> values;
};

// Blocks of about 640 bytes with 10 placeholders each; one block in 25
// holds the account loop.
workload make(int blocks)
{
    workload w;
    for (int i = 0; i < 100; ++i) {
        const std::string name = "v" + std::to_string(i);
        const std::string value = "value-" + std::to_string(i * 7919);
        w.attributes[shared_string(name.data(), int(name.size()))] = shared_string(value.data(), int(value.size()));
        w.values["get " + name] = value;
    }
    const std::string pad(44, 'x');
    for (int b = 0; b < blocks; ++b) {
        w.text += "{if \"1\" == \"1\"}{if \"a\" != \"b\"}\n";
        for (int p = 0; p < 10; ++p)
            w.text += "setting." + std::to_string(b) + "." + std::to_string(p) + "=" + pad + "{get v" +
                      std::to_string((b * 10 + p) % 100) + "}\n";
        w.text += "{fi}{fi}\n";
        if (b % 25 == 0)
            w.text += "{loop-start}line{lc 0}={get v1}\n{loop-end}";
    }
    return w;
}

std::string naive(const std::string& text, const std::unordered_map<std::string, std::string>& values)
{
    std::string out;
    out.reserve(text.size());
    size_t at = 0;
    while (true) {
        const size_t open = text.find('{', at);
        if (open == std::string::npos)
            break;
        const size_t close = text.find('}', open);
        if (close == std::string::npos)
            break;
        out.append(text, at, open - at);
        auto it = values.find(text.substr(open + 1, close - open - 1));
        if (it != values.end())
            out += it->second;
        at = close + 1;
    }
    out.append(text, at, std::string::npos);
    return out;
}

void render_template(benchmark::State& state)
{
    workload w = make(int(state.range(0)));
    const shared_string text(w.text.data(), int(w.text.size()));
    for (auto _ : state) {
        std::vector<int32_t> accounts{1, 2, 3, 4};
        pnp_secret_spans spans;
        const shared_string out = get_pnp_parameter(0, text, "t.cfg", "", accounts, w.attributes, 1, spans);
        benchmark::DoNotOptimize(out);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(w.text.size()));
}

void naive_substitution(benchmark::State& state)
{
    workload w = make(int(state.range(0)));
    for (auto _ : state) {
        std::string out = naive(w.text, w.values);
        benchmark::DoNotOptimize(out);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(w.text.size()));
}

} // namespace

BENCHMARK(render_template)->Arg(100)->Arg(400)->Unit(benchmark::kMicrosecond);
BENCHMARK(naive_substitution)->Arg(100)->Unit(benchmark::kMicrosecond);

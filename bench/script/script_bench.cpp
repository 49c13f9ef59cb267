// The scripting host's costs.
//
//   BM_HookUnchangedScript    a hook with an unchanged 100 KB model.js:
//                             fetch, compare, protected call, answer
//   BM_HookRecompiledScript   the same when the text changes every call
//   BM_EnginePoolHeap         JSON.parse + JSON.stringify of a 200 KB
//                             document and an object-churn loop on the
//                             pool heap
//   BM_EngineDefaultHeap      the same on the engine's own allocator
//   BM_TimerChurn             100,000 setTimeout/clearTimeout pairs
//
// Baseline (release build, shared 8-core machine under load, one core of
// 2-7; CPU time, medians of 5; the machine's load moves every figure by up
// to 60 %; targets in brackets):
//   BM_HookUnchangedScript    1.9-2.7 us             [median <= 20 us]
//   BM_HookRecompiledScript   18-32 ms               [unchanged >= 50x faster: ~10,000x]
//   BM_EnginePoolHeap         94-111 ms
//   BM_EngineDefaultHeap      80-95 ms               [pool / default <= 1.15: 1.17-1.18]
//   BM_TimerChurn             133-215 ms             [<= 200 ms]
// The pool heap's extra cost is the pool's own: handing out a block writes
// its header, a cache miss on a block from the free list. Most of the timer
// churn is the engine's: the stash object's index keys become interned
// strings once the object is sparse.
#include <benchmark/benchmark.h>

#include <string>

#include <duktape.h>

#include "script/hooks/provisioning_hooks.h"
#include "script/script_heap.h"
#include "script/script_host.h"
#include "script/script_loader.h"
#include "script/script_timers.h"
#include "web/web_pages.h"

using namespace pbx;

namespace {

// About 100 KB of functions; getButtons answers a constant.
std::string model_script(int variant)
{
    std::string s = "system.getButtons = function () { return 'b'; };\n";
    for (int i = 0; s.size() < 100 * 1024; ++i)
        s += "function helper_" + std::to_string(i) + "(a, b) { var x = a + b * " + std::to_string(i) +
             "; return x > 10 ? 'big' : 'small'; }\n";
    s += "// " + std::to_string(variant) + "\n";
    return s;
}

void engine()
{
    if (!script_context)
        load_builtin_scripts();
}

void put(const char* name, const std::string& text)
{
    builtin_pages[shared_string(name)] = shared_string(text.data(), int(text.size()));
}

void BM_HookUnchangedScript(benchmark::State& state)
{
    engine();
    put("model.js", model_script(0));
    const shared_string vendor("v"), model("m");
    for (auto _ : state) {
        shared_string answer = jsGetButtons(vendor, model);
        benchmark::DoNotOptimize(answer);
    }
}
BENCHMARK(BM_HookUnchangedScript)->Repetitions(5)->ReportAggregatesOnly(true);

void BM_HookRecompiledScript(benchmark::State& state)
{
    engine();
    const std::string texts[] = {model_script(1), model_script(2)};
    const shared_string vendor("v"), model("m");
    int n = 0;
    for (auto _ : state) {
        put("model.js", texts[n++ % 2]);
        shared_string answer = jsGetButtons(vendor, model);
        benchmark::DoNotOptimize(answer);
    }
}
BENCHMARK(BM_HookRecompiledScript)->Repetitions(5)->ReportAggregatesOnly(true);

// A 200 KB document parsed and written back, then many short-lived objects.
const char* const workload =
    "var doc = []; for (var i = 0; i < 2600; i++) doc.push({id: i, name: 'account ' + i,"
    " tags: ['a', 'b', 'c'], nested: {x: i * 2, y: 'yes'}});"
    "var text = JSON.stringify(doc);"
    "(function () { for (var r = 0; r < 3; r++) { var back = JSON.parse(text); text = JSON.stringify(back); }"
    " var keep = null; for (var k = 0; k < 50000; k++) { keep = {k: k, s: 'v' + k, list: [k, k + 1]}; }"
    " return text.length + (keep ? 1 : 0); })()";

void run_workload(benchmark::State& state, duk_context* ctx)
{
    for (auto _ : state) {
        duk_peval_string(ctx, workload);
        benchmark::DoNotOptimize(duk_get_number(ctx, -1));
        duk_pop(ctx);
    }
}

void BM_EnginePoolHeap(benchmark::State& state)
{
    duk_context* ctx = create_script_heap();
    run_workload(state, ctx);
    duk_destroy_heap(ctx);
}
BENCHMARK(BM_EnginePoolHeap)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

void BM_EngineDefaultHeap(benchmark::State& state)
{
    duk_context* ctx = duk_create_heap_default();
    run_workload(state, ctx);
    duk_destroy_heap(ctx);
}
BENCHMARK(BM_EngineDefaultHeap)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

void BM_TimerChurn(benchmark::State& state)
{
    engine();
    for (auto _ : state) {
        duk_peval_string(script_context, "(function () { var f = function () {};"
                                         " for (var i = 0; i < 100000; i++) system.clearTimeout(system.setTimeout(f, 1000));"
                                         " })()");
        duk_pop(script_context);
    }
}
BENCHMARK(BM_TimerChurn)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

} // namespace

// The per-call costs of the trunk-header hook and of the CDR event.
//
//   BM_TrunkHeaderCachedContext  jsTrunkHeaders with unchanged trunks.js and
//                                trunk script in the trunk's existing
//                                context: load checks, cobj and two leg
//                                objects built, header called, answer read
//   BM_TrunkHeaderFreshContext   the naive design the per-trunk cache
//                                avoids: a new context (heap, globals,
//                                polyfills, both scripts) for every call
//   BM_EmitCdr                   jsEmitCdr with 1 recording, 3 states, 2
//                                trunk legs and 2 extension legs against
//                                an emit that does nothing
//
// Release build, shared 15-core machine at load 34-41, one core; CPU time
// (wall time), medians of 5; targets in brackets:
//   BM_TrunkHeaderCachedContext  61 us  (107 us)  [median <= 100 us: met]
//   BM_TrunkHeaderFreshContext   410 us (614 us)  [cached >= 20x faster: 6.7x]
//   BM_EmitCdr                   37 us  (59 us)   [<= 60 us: met]
// Baseline, the same run before the indexed tables kept their recent rows:
// BM_EmitCdr 80 us (148 us), its 9 rows read from their files.
// The cached trunk call is mostly the engine building its objects: some
// 225 properties (46 of cobj, 2 x 43 of the legs, 87 trunk settings). Built
// alone in a bare engine, that many properties take 38-60 us; a fresh
// context costs a heap, the global bindings and the small polyfills.js on
// top. So the ratio stays near 7x while each call must hand the script
// objects built anew.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <string>

#include <duktape.h>

#include "db/schema.h"
#include "db/settings_store.h"
#include "script/hooks/event_hooks.h"
#include "script/hooks/trunk_hooks.h"
#include "script/script_host.h"
#include "script/script_loader.h"
#include "web/web_pages.h"

using namespace pbx;

namespace {

void put(const char* name, const std::string& text)
{
    builtin_pages[shared_string(name)] = shared_string(text.data(), int(text.size()));
}

struct hook_bench_ground {
    int32_t domain = 0, trunk = 0, call = 0, cdr = 0;

    hook_bench_ground()
    {
        std::string pattern = "/tmp/pbx_hook_bench_XXXXXX";
        if (mkdtemp(pattern.data()) == nullptr)
            abort();
        std::filesystem::current_path(pattern);
        ctrl_load_settings();
        define_tables();
        if (!script_context)
            load_builtin_scripts();
        domain = tables::domains.create(false);
        tables::domains.set(domain, "name", "bench.example", false, false);
        trunk = tables::trunks.create(false);
        tables::trunks.set(trunk, "name", "Carrier", false, false);
        tables::trunks.set(trunk, "code", "bench", false, false);
        tables::trunks.set(trunk, "domain", shared_string(domain), false, false);
        call = tables::cobjs.create(false);
        tables::cobjs.set(call, "id", "cobj-1", false, false);
        tables::cobjs.set(call, "domain", shared_string(domain), false, false);
        for (int i = 0; i < 2; ++i) {
            const int32_t leg = tables::legs.create(false);
            tables::legs.set(leg, "ref", shared_string(call), false, false);
            tables::legs.set(leg, "cid", "leg-call-id", false, false);
        }
        put("trunks.js", "function pai(a) { return {name: a.cnam, uri: 'sip:' + a.ani + '@carrier.example'}; }");
        put("trunk-bench.js", "function header(a) { return {from: pai(a), 'p-asserted-identity': pai(a),"
                              " other: 'X-Legs: ' + a.legs.length}; }");

        cdr = tables::cdr.create(false);
        const shared_string id("cdr-call");
        tables::cdr.set(cdr, "i", id, false);
        tables::cdr.set(cdr, "t0", "1700000000000", false);
        auto add = [&](indexed_table& t, const char* column) {
            const int32_t row = t.create(false);
            t.set(row, column, id, false);
            t.set(row, "f", "sip:41@bench.example", false);
            t.set(row, "s", "1700000000000", false);
        };
        add(tables::recs, "c");
        for (int i = 0; i < 3; ++i)
            add(tables::cdri, "cid");
        for (int i = 0; i < 2; ++i) {
            add(tables::cdrt, "cid");
            add(tables::cdre, "cid");
        }
    }
};

hook_bench_ground& ground()
{
    static hook_bench_ground g;
    return g;
}

void BM_TrunkHeaderCachedContext(benchmark::State& state)
{
    hook_bench_ground& g = ground();
    const shared_string uri("sip:123@carrier.example"), ani("4100"), cnam("Alice"), number("123");
    for (auto _ : state) {
        variable_list headers;
        benchmark::DoNotOptimize(jsTrunkHeaders(g.trunk, 0, g.call, false, uri, ani, cnam, number, headers));
    }
}
BENCHMARK(BM_TrunkHeaderCachedContext)->Repetitions(5)->ReportAggregatesOnly(true);

void BM_TrunkHeaderFreshContext(benchmark::State& state)
{
    hook_bench_ground& g = ground();
    const shared_string uri("sip:123@carrier.example"), ani("4100"), cnam("Alice"), number("123");
    for (auto _ : state) {
        auto it = trunk_script_contexts.find(g.trunk);
        if (it != trunk_script_contexts.end()) {
            loaded_script_texts.erase(it->second);
            duk_destroy_heap(it->second);
            trunk_script_contexts.erase(it);
        }
        variable_list headers;
        benchmark::DoNotOptimize(jsTrunkHeaders(g.trunk, 0, g.call, false, uri, ani, cnam, number, headers));
    }
}
BENCHMARK(BM_TrunkHeaderFreshContext)->Repetitions(5)->ReportAggregatesOnly(true);

void BM_EmitCdr(benchmark::State& state)
{
    hook_bench_ground& g = ground();
    duk_peval_string_noresult(script_context, "system.emit = function () {};");
    for (auto _ : state)
        jsEmitCdr(g.domain, g.cdr);
}
BENCHMARK(BM_EmitCdr)->Repetitions(5)->ReportAggregatesOnly(true);

} // namespace

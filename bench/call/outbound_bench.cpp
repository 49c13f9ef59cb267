// Starting an outside call: start_outbound_call of extension 201 to
// 5550100, which the domain's dial plan sends to one trunk, in a domain
// whose "max_trunk_calls" is set, so that every start counts the domain's
// live trunk calls. The tables live in a data root on tmpfs (/dev/shm); the
// control-to-server queue is emptied between starts without running the
// server half, and the new leg is removed again, so every start meets the
// same tables.
//   BM_start_outbound_call/0: no other call in the domain.
//   BM_start_outbound_call/2000: 2,000 live trunk calls in the domain.
// Targets: the loaded case at most 3 times slower than the empty one and at
// least 1,000 starts per second.
//
// Baseline (release build, pinned to one core of the shared 8-core machine,
// means of 3 runs; targets in brackets):
//   BM_start_outbound_call/0     36.6 us, 27,400 starts/s
//   BM_start_outbound_call/2000  80.4 us, 12,400 starts/s  [at least 1,000/s:
//                                met; at most 3 times /0: 2.2, met]
// Before: a walk of find/next_same over the domain's calls and their legs
// took 1,132 us at 2,000 calls (32 times /0).
#include "call/dialplan/outbound.h"

#include <benchmark/benchmark.h>

#include <climits>

#include "accounts/wire.h"
#include "bench_data.h"
#include "bus/neighbours.h"
#include "bus/queues.h"
#include "call/wiring.h"
#include "core/logging.h"
#include "db/schema.h"
#include "db/table.h"
#include "db/wire.h"
#include "presence/wire.h"

using namespace pbx;

namespace {

void BM_start_outbound_call(benchmark::State& state)
{
    bench_data_directory root;
    wire_db();
    wire_accounts();
    wire_call();
    wire_presence();
    logging_on = false;

    const int32_t domain = bench_add_row(tables::domains, {{"name", shared_string("example.org")},
                                                 {"country_code", shared_string("1")},
                                                 {"area_code", shared_string("415")},
                                                 {"max_trunk_calls", shared_string("100000")}});
    bench_add_row(tables::domain_alias, {{"domain", shared_string(domain)}, {"name", shared_string("example.org")}});
    const int32_t row = bench_add_row(tables::extensions, {});
    const int32_t caller = bench_add_row(tables::users, {{"domain", shared_string(domain)},
                                               {"type", shared_string("extensions")},
                                               {"id", shared_string(row)}});
    bench_add_row(tables::user_alias, {{"user", shared_string(caller)}, {"domain", shared_string(domain)},
                             {"name", shared_string("201")}});
    const int32_t trunk = bench_add_row(tables::trunks, {{"name", shared_string("Carrier")},
                                               {"domain", shared_string(domain)},
                                               {"outbound_proxy", shared_string("carrier.example.net")}});
    const int32_t plan = bench_add_row(tables::dial_plan, {{"name", shared_string("Out")}, {"domain", shared_string(domain)}});
    bench_add_row(tables::dial_plan_entry, {{"id", shared_string(plan)},
                                  {"preference", shared_string("100")},
                                  {"pattern", shared_string("555xxxx")},
                                  {"trunk", shared_string(trunk)}});
    for (int64_t i = 0; i < state.range(0); ++i) {
        const int32_t call = bench_add_row(tables::cobjs, {{"domain", shared_string(domain)}});
        bench_add_row(tables::legs, {{"ref", shared_string(call)},
                           {"trunk", shared_string(trunk)},
                           {"inbound", shared_string(i % 2 == 0 ? "true" : "false")}});
    }
    const int32_t call = bench_add_row(tables::cobjs, {{"domain", shared_string(domain)},
                                             {"dialplan", shared_string(plan)},
                                             {"from", shared_string("<sip:201@example.org>")},
                                             {"to", shared_string("<sip:5550100@example.org>")}});
    const int32_t calling = bench_add_row(tables::legs, {{"ref", shared_string(call)},
                                               {"id", shared_string("7")},
                                               {"ext", shared_string(caller)}});
    const shared_string number("5550100");

    int n = 0;
    int started = 0;
    for (auto _ : state) {
        int32_t leg = 0;
        started += int(start_outbound_call(leg, call, calling, caller, number, INT32_MIN, false) == 0);
        ++n;
        state.PauseTiming();
        bench_empty_server_queue();
        if (leg != 0)
            tables::legs.remove(leg);
        state.ResumeTiming();
    }
    if (started != n)
        state.SkipWithError("a call was not started");
    state.counters["starts/s"] = benchmark::Counter(double(n), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_start_outbound_call)->Arg(0)->Arg(2000)->Unit(benchmark::kMicrosecond);

} // namespace

// Writing the CDR of a finished call with 25,000 CDRs stored (the setting
// max_cdr_num at its default of 25,000), trimming included: every call adds
// one row and the count limit deletes the oldest (its row file and its
// per-leg rows), the age pass of the domain looks at its oldest row, and the
// orphan passes at the first per-leg rows. Row files live in a temporary
// data directory.
//
// Target: at most 5 ms on the control thread per call.
//
// Baseline (release build, shared 8-core machine at load 25-30; wall time,
// CPU time in brackets):
//   BM_write_call_cdr/1 (in memory)  152 us (144 us)          [target: at most 5 ms: met]
//   BM_write_call_cdr/0 (on disk)    17.8-25.8 ms (1.9-3.1 ms) [missed on disk: the waits are the
//     fsync of the row files that the table store makes for every row it writes]
#include "call/cdr.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include <unistd.h>

#include "call/neighbours.h"
#include "db/indexed_table.h"
#include "db/schema.h"
#include "db/settings_store.h"
#include "db/table.h"
#include "bench_data.h"

using namespace pbx;

namespace {

constexpr int stored = 25000;

void BM_write_call_cdr(benchmark::State& state)
{
    // Argument 0: the data directory on disk (/tmp); 1: in memory
    // (/dev/shm), which leaves out the waits for the row files' fsync.
    bench_data_directory root(state.range(0) == 0 ? "/tmp" : "/dev/shm", true);
    const int32_t domain = tables::domains.create(false);
    tables::domains.set(domain, shared_string("name"), shared_string("example.org"), false, false);
    const shared_string domain_text(domain);
    const time_ms now = time_ms::now();
    const shared_string start = now.to_text();
    indexed_table& cdr = tables::cdr;
    for (int i = 0; i < stored; ++i) {
        const int32_t row = cdr.create(false);
        cdr.set(row, shared_string("i"), shared_string(i), false);
        cdr.set(row, shared_string("d"), domain_text, false);
        cdr.set(row, shared_string("t0"), start, true);
    }
    int n = 0;
    for (auto _ : state) {
        state.PauseTiming();
        const int32_t call = tables::cobjs.create(false);
        tables::cobjs.set(call, shared_string("domain"), domain_text, false, false);
        tables::cobjs.set(call, shared_string("id"), shared_string(stored + n++), false, false);
        tables::cobjs.set(call, shared_string("t0"), start, false, false);
        tables::cobjs.set(call, shared_string("t1"), start, false, false);
        tables::cobjs.set(call, shared_string("to"), shared_string("<sip:41@example.org>"), false, false);
        state.ResumeTiming();
        write_call_cdr_at(call, now);
    }
    if (cdr.row_ids.size() != stored)
        state.SkipWithError("the count limit did not hold the table at 25,000 rows");
}
BENCHMARK(BM_write_call_cdr)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond)->Iterations(2000);

} // namespace

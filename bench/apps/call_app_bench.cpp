// The per-event cost of a call application object, paid on every call event
// under ctrl_run_mutex: 10,000 call objects owned by auto attendants, each
// with its slots in written form and a primary leg.
//   BM_attendant_no_change: build an attendant on a random call and let it
//     go without a change (no column set, no row written; the counter
//     "rows_written" must stay 0).
//   BM_attendant_one_change: the same with the state changed (one column
//     set, the row written once).
//   BM_naive_copy_whole_row: the baseline, a view that copies the whole row
//     (table::get_row) and writes it all back (table::set_row,
//     table::write_row) on every event.
//
// Targets: BM_attendant_no_change at most 2 us median, zero row writes, and
// at least 5 times faster than BM_naive_copy_whole_row.
//
// Baseline (release build, shared 8-core machine under a load average of
// 6 to 13, one core of 2-7, medians of 5 repetitions; the figures move with
// the other work on the machine, the ratio much less):
//   BM_attendant_no_change    1,390-2,410 ns  rows_written=0
//   BM_attendant_one_change   1,860-2,540 ns
//   BM_naive_copy_whole_row  10,260-11,720 ns  (about 5 times the object's
//                                              cost, 4.8-5.1 in the same run)
#include "apps/common/call_app.h"

#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "../call/bench_data.h"
#include "db/row_file.h"

using namespace pbx;

namespace {

constexpr int calls = 10000;

struct call_rows {
    bench_data_directory dir{"/dev/shm", true};
    std::vector<int32_t> ids;

    call_rows()
    {
        const int32_t domain = bench_add_row(tables::domains, {{"name", "a.example.com"}});
        const int32_t settings = bench_add_row(tables::attendants, {});
        const int32_t owner = bench_add_row(
            tables::users, {{"domain", shared_string(domain)}, {"type", "attendants"}, {"id", shared_string(settings)}});
        for (int i = 0; i < calls; ++i) {
            const int32_t call = bench_add_row(tables::cobjs, {{"type", "attendant"},
                                                               {"iu", shared_string(owner)},
                                                               {"domain", shared_string(domain)},
                                                               {"from", "\"Bob\" <sip:+12125550301@b.example.com>"},
                                                               {"is", "welcome"},
                                                               {"i1", "0 123 0"},
                                                               {"i2", "recordings/name.wav"},
                                                               {"i7", "1"}});
            const int32_t leg = bench_add_row(tables::legs, {{"ref", shared_string(call)}, {"id", shared_string(i)}});
            tables::cobjs.set(call, shared_string("leg"), shared_string(leg), false, false);
            ids.push_back(call);
        }
        std::shuffle(ids.begin(), ids.end(), std::mt19937(7));
    }
};

call_rows& rows()
{
    static call_rows made;
    return made;
}

void BM_attendant_no_change(benchmark::State& state)
{
    call_rows& r = rows();
    const uint64_t written = call_application_rows_written;
    size_t next = 0;
    for (auto _ : state) {
        attendant a(r.ids[next]);
        benchmark::DoNotOptimize(a.loop_count);
        next = next + 1 == r.ids.size() ? 0 : next + 1;
    }
    state.counters["rows_written"] = double(call_application_rows_written - written);
}
BENCHMARK(BM_attendant_no_change);

void BM_attendant_one_change(benchmark::State& state)
{
    call_rows& r = rows();
    size_t next = 0;
    bool flip = false;
    for (auto _ : state) {
        attendant a(r.ids[next]);
        a.state = flip ? "welcome" : "ask_extension";
        next = next + 1 == r.ids.size() ? 0 : next + 1;
        if (next == 0)
            flip = !flip;
    }
}
BENCHMARK(BM_attendant_one_change);

// The same view built the naive way: the whole row copied out
// (table::get_row), the common fields and the attendant's fields taken from
// the copy, and the whole row written back on every event.
void BM_naive_copy_whole_row(benchmark::State& state)
{
    call_rows& r = rows();
    table& cobjs = tables::cobjs;
    const shared_string leg_column("leg"), id_column("id"), iu_column("iu"), domain_column("domain");
    const shared_string slots[] = {"is", "i1", "i2", "i3", "i4", "i5", "i6", "i7"};
    row_values values;
    size_t next = 0;
    for (auto _ : state) {
        const int32_t call = r.ids[next];
        cobjs.get_row(call, values);
        const int32_t leg = values[leg_column].to_int();
        const shared_string call_id = tables::legs.get(leg, id_column);
        const int32_t account = values[iu_column].to_int();
        benchmark::DoNotOptimize(tables::users.get(account, domain_column).to_int());
        benchmark::DoNotOptimize(tables::users.get(account, id_column).to_int());
        benchmark::DoNotOptimize(call_id);
        const shared_string view_state = values[slots[0]].field(0, ' ');
        const attendant_target target = read_attendant_target(values[slots[1]]);
        shared_string texts[5];
        for (int i = 0; i < 5; ++i)
            texts[i] = values[slots[2 + i]];
        const int32_t loops = values[slots[7]].to_int();
        benchmark::DoNotOptimize(view_state);
        benchmark::DoNotOptimize(target.alias);
        benchmark::DoNotOptimize(texts);
        benchmark::DoNotOptimize(loops);
        cobjs.set_row(call, values, true);
        cobjs.write_row(call, false);
        next = next + 1 == r.ids.size() ? 0 : next + 1;
    }
}
BENCHMARK(BM_naive_copy_whole_row);

} // namespace

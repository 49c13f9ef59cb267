// DBSearch over SOAP on a table of 100,000 rows that all match one indexed
// condition, logging off.
//   BM_db_search_back_max10: Back "true", Max 10: the scan from the highest
//     id stops after ten candidates. Target: at most 1 ms per request and at
//     least 100 times faster than BM_collect_then_cut_baseline.
//   BM_collect_then_cut_baseline: the naive way: every matching id walked
//     and collected, then the ten highest kept and written.
// Release build, one core of a loaded shared machine (load average about
// 19, CPU time; wall time up to 1.5 times more): BM_db_search_back_max10
// 4.3 us, BM_collect_then_cut_baseline 20.6 ms, about 4,800 times.
#include <benchmark/benchmark.h>

#include <set>
#include <string>

#include "core/shared_string.h"
#include "cti/soap/soap_database.h"
#include "cti/soap/soap_request.h"
#include "db/schema.h"
#include "db/table.h"

using namespace pbx;

namespace {

constexpr int soap_bench_rows = 100000;

void fill_locations()
{
    static bool filled = false;
    if (filled)
        return;
    filled = true;
    table& t = tables::locations;
    t.add_column(shared_string("domain"), true, false);
    t.add_column(shared_string("name"), false, false);
    const shared_string domain("1");
    for (int i = 0; i < soap_bench_rows; ++i) {
        const int32_t row = t.create(false);
        t.set(row, shared_string("domain"), domain, false, false);
    }
}

const char* const soap_bench_request =
    "<Table>locations</Table><Back>true</Back><Max>10</Max><Column><Name>domain</Name><Value>1</Value></Column>";

void BM_db_search_back_max10(benchmark::State& state)
{
    fill_locations();
    const shared_string content(soap_bench_request);
    for (auto _ : state) {
        shared_string answer = soap_db_search(content);
        benchmark::DoNotOptimize(answer);
    }
}
BENCHMARK(BM_db_search_back_max10)->Unit(benchmark::kMicrosecond);

void BM_collect_then_cut_baseline(benchmark::State& state)
{
    fill_locations();
    const table& t = tables::locations;
    const shared_string column("domain");
    const shared_string value("1");
    for (auto _ : state) {
        std::set<int32_t> all;
        for (int32_t id = t.find(column, value); id > 0; id = t.next_same(id, column))
            all.insert(id);
        shared_string answer;
        int kept = 0;
        for (auto it = all.rbegin(); it != all.rend() && kept < 10; ++it, ++kept)
            soap_append_element(answer, "Index", shared_string(*it));
        benchmark::DoNotOptimize(answer);
    }
}
BENCHMARK(BM_collect_then_cut_baseline)->Unit(benchmark::kMicrosecond);

} // namespace

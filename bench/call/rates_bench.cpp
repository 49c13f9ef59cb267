// Rate tables of 50,000 lines: random "+" prefixes of 2 to 8 digits and a
// wildcard line, looked up with 4,096 random 12-digit destinations.
//   BM_find_rate: find_rate (longest prefix through the prefix index).
//   BM_find_rate_naive_scan: the baseline, a scan of every entry keeping
//     the longest prefix the destination begins with.
//   BM_load_rates: reading the 50,000-line text into the table.
// Targets: find_rate at least 100 times faster than the scan and at most
// 2 microseconds a lookup; load_rates at most 100 ms.
#include <benchmark/benchmark.h>

#include <random>
#include <string>
#include <vector>

#include "call/dialplan/rates.h"
#include "core/text_utils.h"
#include "db/schema.h"
#include "db/table.h"

using namespace pbx;

namespace {

struct rate_data {
    int32_t plan = 0;
    int32_t domain = 0;
    std::string text;
    std::vector<shared_string> destinations;

    rate_data()
    {
        tables::domains.add_plain_column("bill_plan");
        tables::billcfg.add_plain_column("rates");
        plan = tables::billcfg.create(false);
        domain = tables::domains.create(false);
        tables::domains.set(domain, "bill_plan", shared_string(plan), false, false);
        std::mt19937 random(11);
        for (int i = 0; i < 49999; i++) {
            std::string prefix = "+";
            const int digits = 2 + int(random() % 7);
            for (int d = 0; d < digits; d++)
                prefix += char('0' + random() % 10);
            text += "Rate " + std::to_string(i) + "," + prefix + ",0.0" + std::to_string(random() % 100) + ",60,0.1\n";
        }
        text += "Other,*,1\n";
        for (int i = 0; i < 4096; i++) {
            std::string number = "+";
            for (int d = 0; d < 12; d++)
                number += char('0' + random() % 10);
            destinations.push_back(shared_string(number.data(), int(number.size())));
        }
        load_rates(plan, shared_string(text.data(), int(text.size())));
    }
};

const rate_data& data()
{
    static const rate_data d;
    return d;
}

void BM_find_rate(benchmark::State& state)
{
    const rate_data& d = data();
    size_t i = 0;
    for (auto _ : state) {
        decimal_amount connect, price;
        int32_t interval = 0;
        shared_string name;
        benchmark::DoNotOptimize(
            find_rate(d.domain, true, d.destinations[i++ % d.destinations.size()], connect, interval, price, name));
    }
}
BENCHMARK(BM_find_rate);

void BM_find_rate_naive_scan(benchmark::State& state)
{
    const rate_data& d = data();
    const rate_table& table = rate_tables.at(d.plan);
    size_t i = 0;
    for (auto _ : state) {
        const std::string_view destination = view_of(d.destinations[i++ % d.destinations.size()]);
        const rate_entry* best = nullptr;
        const rate_entry* wildcard = nullptr;
        size_t best_length = 0;
        for (const rate_entry& e : table.entries) {
            if (e.inbound)
                continue;
            const std::string_view prefix(e.prefix.data(), size_t(e.prefix.length()));
            if (prefix == "*")
                wildcard = &e;
            else if (prefix.size() >= best_length && destination.substr(0, prefix.size()) == prefix) {
                best = &e;
                best_length = prefix.size();
            }
        }
        benchmark::DoNotOptimize(best ? best : wildcard);
    }
}
BENCHMARK(BM_find_rate_naive_scan);

void BM_load_rates(benchmark::State& state)
{
    const rate_data& d = data();
    const shared_string text(d.text.data(), int(d.text.size()));
    for (auto _ : state)
        benchmark::DoNotOptimize(load_rates(d.plan + 1, text));
    state.SetLabel("50,000 lines");
}
BENCHMARK(BM_load_rates)->Unit(benchmark::kMillisecond);

} // namespace

// Conversions to the global form over a mixed set of 10,000 numbers with
// the domain and trunk rows in memory: a third through a trunk with its own
// codes (country 41), a third through a trunk without (the domain's codes),
// a third through the domain alone (country 49, area 030); national,
// local, international and already global numbers.
//   BM_to_global_number: to_global_number.
//   BM_to_global_number_table_reads: the table reads alone that a
//     conversion makes (the baseline: what the rules add on top of them).
// Target: at least 1,000,000 conversions per second on one core.
#include <benchmark/benchmark.h>

#include <random>
#include <string>
#include <vector>

#include "accounts/number_forms.h"
#include "db/schema.h"
#include "db/table.h"

using namespace pbx;

namespace {

struct mixed_numbers {
    struct item {
        int32_t domain;
        int32_t trunk;
        shared_string number;
    };
    std::vector<item> items;

    mixed_numbers()
    {
        for (const char* column : {"country_code", "area_code"})
            tables::domains.add_plain_column(column);
        for (const char* column : {"country_code", "area_code", "domain", "glob"})
            tables::trunks.add_plain_column(column);
        const int32_t domain = tables::domains.create(false);
        tables::domains.set(domain, "country_code", "49", false, false);
        tables::domains.set(domain, "area_code", "030", false, false);
        const int32_t swiss = tables::trunks.create(false);
        tables::trunks.set(swiss, "country_code", "41", false, false);
        tables::trunks.set(swiss, "domain", shared_string(domain), false, false);
        const int32_t plain = tables::trunks.create(false);
        tables::trunks.set(plain, "domain", shared_string(domain), false, false);
        const char* const forms[] = {"0", "00", "", "+49"};
        std::mt19937 random(7);
        for (int i = 0; i < 10000; ++i) {
            std::string number = forms[random() % 4];
            const size_t length = number.size() + 7 + random() % 5;
            while (number.size() < length)
                number += char('1' + random() % 9);
            const int32_t trunk = i % 3 == 0 ? swiss : i % 3 == 1 ? plain : 0;
            items.push_back({domain, trunk, shared_string(number.data(), int(number.size()))});
        }
    }
};

const mixed_numbers& data()
{
    static const mixed_numbers d;
    return d;
}

void BM_to_global_number(benchmark::State& state)
{
    const mixed_numbers& d = data();
    for (auto _ : state)
        for (const mixed_numbers::item& item : d.items)
            benchmark::DoNotOptimize(to_global_number(item.domain, item.trunk, item.number));
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(d.items.size()));
}
BENCHMARK(BM_to_global_number);

void BM_to_global_number_table_reads(benchmark::State& state)
{
    const mixed_numbers& d = data();
    static const shared_string country_code("country_code");
    static const shared_string area_code("area_code");
    for (auto _ : state)
        for (const mixed_numbers::item& item : d.items) {
            if (item.trunk != 0)
                benchmark::DoNotOptimize(tables::trunks.get(item.trunk, country_code));
            benchmark::DoNotOptimize(tables::domains.exists(item.domain));
            benchmark::DoNotOptimize(tables::domains.get(item.domain, country_code));
            benchmark::DoNotOptimize(tables::domains.get(item.domain, area_code));
        }
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(d.items.size()));
}
BENCHMARK(BM_to_global_number_table_reads);

} // namespace

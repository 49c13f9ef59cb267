// The address-book import and the account import with the tables in
// memory. BM_adrbook_import for 1,000 and 10,000 lines, BM_account_import
// for 500 and 5,000 lines. Targets: 10x the lines in at most 12x the time
// (the entry lookups go through the value indexes), and 10,000 address-book
// lines in at most 1 s. Baseline: BM_adrbook_split, the same text only
// taken apart into its fields, the floor of any import.
//
// The work per line does not grow with the tables: callgrind counts the
// same instructions a line (within 2 %) at either size of both imports.
// The time per line does, by about 1.7x from the smaller size to the
// larger: the larger tables no longer fit the caches, so the probes into
// the value indexes and the pieces the allocator hands out again (those
// the previous round's clear gave back, scattered over the heap) miss
// them. That is the table store's and the allocator's memory, not a scan.
#include <benchmark/benchmark.h>

#include <string>

#include "accounts/neighbours.h"
#include "db/schema.h"
#include "web/forms/account_import.h"
#include "web/forms/adrbook_forms.h"
#include "web/forms/csv_text.h"
#include "web/web_session.h"

using namespace pbx;

namespace {

int32_t aib_domain = 0;

void aib_setup()
{
    static const bool done = [] {
        for (const table_definition& t : table_catalogue)
            for (int32_t c = 0; c < t.column_count; ++c) {
                if (t.plain)
                    t.plain->add_column(t.columns[c].name, t.columns[c].indexed, false);
                else
                    t.indexed->add_column(t.columns[c].name, t.columns[c].indexed);
            }
        accounts_neighbours.session_type = [](const web_session& s) { return int(s.type); };
        accounts_neighbours.session_variable = [](const web_session& s, const shared_string& name) {
            return s.get(name);
        };
        accounts_neighbours.set_session_variable = [](web_session& s, const shared_string& name,
                                                      const shared_string& value) { s.set(name, value); };
        aib_domain = tables::domains.create(false);
        tables::domains.set(aib_domain, "name", shared_string("bench.test"), false, false);
        return true;
    }();
    (void)done;
}

shared_string aib_adrbook_text(int64_t lines)
{
    std::string t;
    for (int64_t k = 0; k < lines; ++k)
        t += "First" + std::to_string(k) + ";\"Last, " + std::to_string(k) + "\";(030) " + std::to_string(100000 + k) +
             ";" + (k % 10 == 0 ? "*" + std::to_string(k) : std::string()) + ";" + std::to_string(k % 7) + ";0170 " +
             std::to_string(k) + ";\r\n";
    return shared_string(t.data(), int(t.size()));
}

void BM_adrbook_import(benchmark::State& state)
{
    aib_setup();
    const shared_string text = aib_adrbook_text(state.range(0));
    for (auto _ : state) {
        state.PauseTiming();
        tables::adrbook.clear();
        state.ResumeTiming();
        import_adrbook(shared_string(aib_domain), shared_string(), true, false, text);
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_adrbook_import)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

void BM_adrbook_split(benchmark::State& state)
{
    const shared_string input = aib_adrbook_text(state.range(0));
    int64_t fields = 0;
    for (auto _ : state) {
        shared_string text = input, line, field;
        while (!text.empty()) {
            split_lines(line, text);
            while (!line.empty()) {
                split_csv_line(field, line, ';');
                ++fields;
            }
        }
    }
    benchmark::DoNotOptimize(fields);
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_adrbook_split)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

void BM_account_import(benchmark::State& state)
{
    aib_setup();
    std::string t = "type,alias,first_name,display_name,department\n";
    for (int64_t k = 0; k < state.range(0); ++k)
        t += "extensions," + std::to_string(1000 + k) + " r" + std::to_string(k) + ",F" + std::to_string(k) +
             ",\"L " + std::to_string(k) + "\",Sales\n";
    const shared_string text(t.data(), int(t.size()));
    for (auto _ : state) {
        state.PauseTiming();
        tables::users.clear();
        tables::user_alias.clear();
        tables::extensions.clear();
        web_session session;
        session.type = session_system_admin;
        session.set("domain", shared_string(aib_domain));
        state.ResumeTiming();
        create_account_from_form(text, session);
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_account_import)->Arg(500)->Arg(5000)->Unit(benchmark::kMillisecond);

} // namespace

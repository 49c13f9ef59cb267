// The in-memory table store: finds through a value index against a scan,
// random reads of an extension-like table against a naive hash map of
// maps, iteration against std::map, row-file decoding of both forms, and
// loading a directory of row files against reading the same files raw,
// and a binding's refresh written into its packed row: cell by cell and
// packed again, against all values at once into the packed row.
// Row files live in a tmpfs folder (/dev/shm).
//
// The refresh's write, release build on one core of the shared 15-core
// machine under the load of other work, medians of five, two runs:
//   BM_refresh_write_cell_by_cell   1.70-2.72 us (the row unpacked into 21
//                                   cells, written, packed again)
//   BM_refresh_write_at_once        1.06-1.35 us
#include "db/table.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdlib>

#include <filesystem>
#include <map>
#include <random>
#include <string>
#include <unistd.h>
#include <unordered_map>
#include <vector>

#include "core/files.h"
#include "db/row_file.h"
#include "db/settings_catalogue.h"

using namespace pbx;

namespace {

shared_string S(const std::string& s) { return shared_string(s.data(), int(s.size())); }

constexpr int big_rows = 100000;

// 100k rows; "k" indexed and "u" not, both holding "v<id>".
table& big_table()
{
    static table* t = [] {
        auto* made = new table(false);
        made->add_column(S("k"), true, false);
        made->add_column(S("u"), false, false);
        for (int i = 1; i <= big_rows; ++i) {
            const shared_string v = S("v" + std::to_string(i));
            made->set(i, S("k"), v, false, false);
            made->set(i, S("u"), v, false, false);
        }
        return made;
    }();
    return *t;
}

// Finds of random values through a column; the scan is slow, so it
// cycles through fewer probes.
void find_bench(benchmark::State& state, const char* column_name, size_t probes)
{
    table& t = big_table();
    std::vector<shared_string> keys;
    std::mt19937 rng(1);
    for (size_t i = 0; i < probes; ++i)
        keys.push_back(S("v" + std::to_string(1 + rng() % big_rows)));
    const shared_string column(column_name);
    size_t i = 0;
    for (auto _ : state)
        benchmark::DoNotOptimize(t.find(column, keys[i++ % probes]));
}

void BM_find_indexed(benchmark::State& state) { find_bench(state, "k", 1024); }
BENCHMARK(BM_find_indexed);

void BM_find_scan(benchmark::State& state) { find_bench(state, "u", 64); }
BENCHMARK(BM_find_scan);

// ---- random reads of an extension-like table ----

constexpr int ext_rows = 10000;
constexpr int ext_columns = 180;

std::vector<std::string> column_names()
{
    std::vector<std::string> names;
    for (int c = 0; c < ext_columns; ++c)
        names.push_back("column_" + std::to_string(c * 7919 % 1000));
    return names;
}

// 4096 random (row id, column number) pairs, the same for both benchmarks.
std::vector<std::pair<int32_t, int>> get_probes()
{
    std::mt19937 rng(2);
    std::vector<std::pair<int32_t, int>> probes;
    for (int i = 0; i < 4096; ++i)
        probes.emplace_back(1 + rng() % ext_rows, int(rng() % ext_columns));
    return probes;
}

void BM_get(benchmark::State& state)
{
    static table* t = [] {
        auto* made = new table(false);
        const std::vector<std::string> names = column_names();
        for (const std::string& n : names)
            made->add_column(S(n), false, false);
        for (int i = 1; i <= ext_rows; ++i)
            for (int c = 0; c < ext_columns; c += 3)
                made->set(i, S(names[size_t(c)]), S("value " + std::to_string(i * c)), false, false);
        return made;
    }();
    std::vector<shared_string> names;
    for (const std::string& n : column_names())
        names.push_back(S(n));
    const std::vector<std::pair<int32_t, int>> probes = get_probes();
    size_t i = 0;
    for (auto _ : state) {
        const auto& [id, c] = probes[i++ & 4095];
        shared_string v = t->get(id, names[size_t(c)]);
        benchmark::DoNotOptimize(v);
    }
}
BENCHMARK(BM_get);

void BM_get_baseline_unordered_map(benchmark::State& state)
{
    static auto* rows = [] {
        auto* made = new std::unordered_map<int, std::map<std::string, std::string>>();
        const std::vector<std::string> names = column_names();
        for (int i = 1; i <= ext_rows; ++i)
            for (int c = 0; c < ext_columns; ++c)
                (*made)[i][names[size_t(c)]] = c % 3 == 0 ? "value " + std::to_string(i * c) : "";
        return made;
    }();
    const std::vector<std::string> names = column_names();
    const std::vector<std::pair<int32_t, int>> probes = get_probes();
    size_t i = 0;
    for (auto _ : state) {
        const auto& [id, c] = probes[i++ & 4095];
        std::string v;
        auto row = rows->find(id);
        if (row != rows->end()) {
            auto value = row->second.find(names[size_t(c)]);
            if (value != row->second.end())
                v = value->second;
        }
        benchmark::DoNotOptimize(v);
    }
}
BENCHMARK(BM_get_baseline_unordered_map);

// ---- iteration ----

// Walks the whole table with first/next per iteration.
void iterate_bench(benchmark::State& state, const table& t)
{
    for (auto _ : state) {
        int64_t sum = 0;
        for (int32_t id = t.first(); id != 0; id = t.next(id))
            sum += id;
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * t.size());
}

void BM_iterate(benchmark::State& state) { iterate_bench(state, big_table()); }
BENCHMARK(BM_iterate);

void BM_iterate_baseline_std_map(benchmark::State& state)
{
    static auto* rows = [] {
        auto* made = new std::map<int, table_row>();
        for (int i = 1; i <= big_rows; ++i)
            (*made)[i].values.resize(2);
        return made;
    }();
    for (auto _ : state) {
        int64_t sum = 0;
        for (const auto& [id, row] : *rows)
            sum += id;
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * big_rows);
}
BENCHMARK(BM_iterate_baseline_std_map);

// Pages of 1024 ids holding 3 rows each: a step costs about a row, not a slot.
void BM_iterate_sparse_pages(benchmark::State& state)
{
    static table* t = [] {
        auto* made = new table(false);
        made->add_column(S("a"), false, false);
        for (int p = 0; p < 1000; ++p)
            for (int s : {17, 500, 1001})
                made->set(p * 1024 + s, S("a"), S("x"), false, false);
        return made;
    }();
    iterate_bench(state, *t);
}
BENCHMARK(BM_iterate_sparse_pages);

// ---- row files ----

// An extension row: 60 non-empty values among 180 columns.
row_fields extension_fields()
{
    std::vector<std::string> names = column_names();
    std::sort(names.begin(), names.end());
    row_fields fields;
    for (int c = 0; c < ext_columns; c += 3)
        fields.push_back(row_field{S(names[size_t(c)]), S("value of " + std::to_string(c * 12345) + " & more"), false});
    return fields;
}

void decode_bench(benchmark::State& state, bool binary)
{
    const shared_string text = encode_row_fields(extension_fields(), binary);
    for (auto _ : state) {
        row_fields out;
        decode_row_fields(text, out);
        benchmark::DoNotOptimize(out.data());
    }
}

void BM_row_decode_xml(benchmark::State& state) { decode_bench(state, false); }
BENCHMARK(BM_row_decode_xml);

void BM_row_decode_tlvb(benchmark::State& state) { decode_bench(state, true); }
BENCHMARK(BM_row_decode_tlvb);

// ---- loading ----

const std::string& load_directory()
{
    static const std::string dir = [] {
        std::string d = "/dev/shm/pbx_table_bench_" + std::to_string(getpid());
        std::filesystem::remove_all(d);
        std::filesystem::create_directories(d);
        const shared_string text = encode_row_fields(extension_fields(), false);
        for (int i = 1; i <= ext_rows; ++i)
            save_file(text, S(d + "/" + std::to_string(i) + ".xml"));
        std::atexit([] { std::filesystem::remove_all("/dev/shm/pbx_table_bench_" + std::to_string(getpid())); });
        return d;
    }();
    return dir;
}

void BM_table_load(benchmark::State& state)
{
    const std::string& dir = load_directory();
    table t(true);
    for (const std::string& n : column_names())
        t.add_column(S(n), false, false);
    // One untimed load first: the memory pool then holds the blocks that a
    // table of this size needs, as the raw read finds them too (a first load
    // in a fresh process also pays for growing the heap).
    t.load(S(dir));
    for (auto _ : state) {
        t.load(S(dir));
        benchmark::DoNotOptimize(t.size());
    }
    state.SetItemsProcessed(state.iterations() * ext_rows);
}
BENCHMARK(BM_table_load)->Unit(benchmark::kMillisecond)->MinTime(2.0);

void BM_table_load_baseline_raw_read(benchmark::State& state)
{
    const std::string& dir = load_directory();
    for (auto _ : state) {
        std::vector<directory_entry> entries;
        list_directory(entries, S(dir));
        std::vector<shared_string> texts;
        texts.reserve(entries.size());
        for (const directory_entry& e : entries) {
            shared_string path = S(dir);
            path.append('/');
            path.append(e.name);
            texts.push_back(load_file(path));
        }
        benchmark::DoNotOptimize(texts.data());
    }
    state.SetItemsProcessed(state.iterations() * ext_rows);
}
BENCHMARK(BM_table_load_baseline_raw_read)->Unit(benchmark::kMillisecond)->MinTime(2.0);

// A binding's refresh in a "registrations"-like row of 21 columns (5
// indexed), packed as the registrar leaves it: 16 values written, of which
// the From (its tag), the Call-ID (indexed) and the expiry change. Rows
// cycle over 1024 with a Call-ID of their own each round.
struct refresh_rows {
    std::vector<shared_string> columns;
    table t{false};
    std::vector<shared_string> froms, call_ids;
    std::vector<shared_string> same;

    refresh_rows()
    {
        const char* names[] = {"domain", "from", "to", "fuser", "tuser", "start", "accounted",
                               "date", "ad", "contact", "instance", "callid", "event", "parameter",
                               "www", "user_agent", "adr", "socket", "body", "ct", "un"};
        for (const char* name : names) {
            columns.push_back(S(name));
            const std::string n(name);
            t.add_column(columns.back(), n == "domain" || n == "fuser" || n == "tuser" || n == "callid" ||
                                             n == "event", false);
        }
        // The values a refresh repeats, by column: domain, to, fuser,
        // tuser, event, instance, contact, www, user_agent, un, adr, socket.
        same = {S("1"), S("<sip:10000@localhost>"), S("7"), S("7"), S(""), S(""),
                S("<sip:10000@127.0.0.1:6300;transport=udp>"), S(""), S("sipp"), S("10000"),
                S("udp:127.0.0.1:6300"), S("udp:1")};
        for (int i = 0; i < 4096; ++i) {
            froms.push_back(S("<sip:10000@localhost>;tag=" + std::to_string(i)));
            call_ids.push_back(S(std::to_string(i) + "-1234@127.0.0.1"));
        }
        for (int r = 1; r <= 1024; ++r) {
            write_one_by_one(r, r);
            t.compact_row(r);
        }
    }
    const shared_string& column(const char* name) const
    {
        for (const shared_string& c : columns)
            if (c.equals(name))
                return c;
        abort();
    }
    // The writes of a refresh: the repeated values, then From, Call-ID
    // and "date" (filled in by each write).
    std::vector<table::cell_write> writes(int n, const shared_string& date) const
    {
        const char* repeated[] = {"domain", "to", "fuser", "tuser", "event", "instance",
                                  "contact", "www", "user_agent", "un", "adr", "socket"};
        std::vector<table::cell_write> out;
        for (size_t k = 0; k < 12; ++k)
            out.push_back({&column(repeated[k]), &same[k]});
        out.push_back({&column("from"), &froms[size_t(n % 4096)]});
        out.push_back({&column("callid"), &call_ids[size_t(n % 4096)]});
        out.push_back({&column("date"), &date});
        return out;
    }
    void write_one_by_one(int32_t row, int n)
    {
        const shared_string date = S(std::to_string(1000000 + n));
        write_one_by_one(row, writes(n, date));
    }
    void write_one_by_one(int32_t row, const std::vector<table::cell_write>& cells)
    {
        for (const table::cell_write& c : cells)
            t.set(row, *c.column, *c.value, false, false);
        t.compact_row(row);
    }
    void write_at_once(int32_t row, const std::vector<table::cell_write>& cells)
    {
        t.set_values(row, cells.data(), cells.size());
        t.compact_row(row);
    }
};

template <bool at_once>
void refresh_bench(benchmark::State& state)
{
    static refresh_rows rows;
    // The writes made beforehand: the bench times the table alone.
    std::vector<shared_string> dates;
    std::vector<std::vector<table::cell_write>> writes;
    dates.reserve(4096);
    for (int n = 0; n < 4096; ++n) {
        dates.push_back(S(std::to_string(1000000 + n)));
        writes.push_back(rows.writes(n, dates.back()));
    }
    int n = 1024;
    for (auto _ : state) {
        ++n;
        const int32_t row = 1 + n % 1024;
        if (at_once)
            rows.write_at_once(row, writes[size_t(n % 4096)]);
        else
            rows.write_one_by_one(row, writes[size_t(n % 4096)]);
    }
    if (!rows.t.get_row_slot(1).values.packed())
        state.SkipWithError("the row was left loose");
}

void BM_refresh_write_cell_by_cell(benchmark::State& state) { refresh_bench<false>(state); }
BENCHMARK(BM_refresh_write_cell_by_cell);

void BM_refresh_write_at_once(benchmark::State& state) { refresh_bench<true>(state); }
BENCHMARK(BM_refresh_write_at_once);

} // namespace

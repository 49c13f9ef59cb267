// Indexed tables on tmpfs with call-record-like rows: 12 columns of which 5
// are indexed (domain, day, from, to, type).
//   BM_read_index / BM_rebuild_index: loading 1,000,000 rows from the index
//     block files, and from the row files when the index folder is missing.
//   BM_memory_per_row: pool bytes held per row after the load, against
//     BM_memory_map_baseline, one std::map<int, shared_string> per column.
//   BM_create_set_write: create + 6 sets + write_row, against the bare
//     atomic replace of a row file of the same size.
//   BM_list2: the intersection of two 100k-id sets, against
//     std::set_intersection on sorted vectors.
#include "db/indexed_table.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <unistd.h>

#include "core/files.h"
#include "core/memory_pool.h"
#include "db/row_file.h"

using namespace pbx;

namespace {

namespace fs = std::filesystem;

// PBX_BENCH_ROWS overrides the number of rows for a quicker run.
const int32_t row_count = [] {
    const char* rows = getenv("PBX_BENCH_ROWS");
    return rows && atoi(rows) > 0 ? atoi(rows) : 1000000;
}();

const char* const cdr_columns[] = {"i", "d", "f", "t", "w", "r", "p", "t0", "t1", "t2", "y", "calledback"};

bool cdr_indexed(const std::string& name)
{
    return name == "i" || name == "d" || name == "f" || name == "t" || name == "y";
}

void define_cdr(indexed_table& t)
{
    for (const char* name : cdr_columns)
        t.add_column(name, cdr_indexed(name));
}

shared_string text(const std::string& s)
{
    return shared_string(s.data(), int(s.size()));
}

// One row's values: 10 domains, 365 days in order, 2,000 callers, 10,000
// callees, 3 types, and the unindexed rest.
row_fields cdr_row(int32_t id, std::mt19937& random)
{
    std::map<std::string, std::string> values = {
        {"i", std::to_string(1 + random() % 10)},
        {"d", std::to_string(20260101 + int64_t(id) * 365 / row_count)},
        {"f", std::to_string(1000 + random() % 2000)},
        {"t", "+4930" + std::to_string(5550000 + random() % 10000)},
        {"y", random() % 3 == 0 ? "in" : random() % 2 ? "out" : "int"},
        {"w", "sip:" + std::to_string(random() % 100000) + "@example.com"},
        {"r", std::to_string(random() % 3600)},
        {"p", "16"},
        {"t0", std::to_string(1767225600 + id)},
        {"t1", std::to_string(1767225605 + id)},
        {"t2", std::to_string(1767225660 + id)},
        {"calledback", "false"},
    };
    row_fields fields;
    for (const auto& [name, value] : values)
        fields.push_back(row_field{text(name), text(value), false});
    return fields;
}

// The data folder with its row files and index, made once per run.
struct cdr_data {
    std::string root;
    std::string directory;

    cdr_data()
    {
        std::string pattern = (fs::is_directory("/dev/shm") ? "/dev/shm" : "/tmp") + std::string("/pbx_itb_XXXXXX");
        if (!mkdtemp(pattern.data()))
            abort();
        root = pattern;
        directory = root + "/cdr";
        fs::create_directories(directory);
        std::mt19937 random(7);
        for (int32_t id = 1; id <= row_count; ++id) {
            const shared_string file = encode_row_fields(cdr_row(id, random), true);
            std::ofstream(directory + "/" + std::to_string(id) + ".xml", std::ios::binary)
                .write(file.data(), file.length());
        }
        std::ofstream(directory + "/index.txt") << row_count + 1;
        indexed_table t;
        define_cdr(t);
        t.load(text(directory)); // rebuilds the index folder
    }
    ~cdr_data() { fs::remove_all(root); }
};

cdr_data& data()
{
    static cdr_data d;
    return d;
}

// Bytes of pool blocks in use: every block created less the free ones.
int64_t pool_bytes_in_use()
{
    int64_t bytes = 0;
    for (int i = 0; i < pool_class_count; ++i) {
        const int64_t blocks = pool_classes[i].blocks_created.load() - int64_t(memory_pool::free_blocks(i));
        bytes += blocks * int64_t(pool_class_span(i));
    }
    return bytes;
}

// Loads the data folder once per iteration; with rebuild the index folder
// is deleted first (outside the timing).
void load_cdr(benchmark::State& state, bool rebuild)
{
    const shared_string directory = text(data().directory);
    for (auto _ : state) {
        if (rebuild) {
            state.PauseTiming();
            fs::remove_all(data().directory + "/index");
            state.ResumeTiming();
        }
        auto t = std::make_unique<indexed_table>();
        define_cdr(*t);
        t->load(directory);
        state.PauseTiming();
        if (t->row_ids.size() != row_count)
            state.SkipWithError("rows missing");
        t.reset(); // the release of the table is not part of the load
        state.ResumeTiming();
    }
    state.counters["rows"] = row_count;
}

void BM_read_index(benchmark::State& state)
{
    load_cdr(state, false);
}

void BM_rebuild_index(benchmark::State& state)
{
    load_cdr(state, true);
}

void BM_memory_per_row(benchmark::State& state)
{
    const shared_string directory = text(data().directory);
    for (auto _ : state) {
        const int64_t before = pool_bytes_in_use();
        indexed_table t;
        define_cdr(t);
        t.load(directory);
        const int64_t after = pool_bytes_in_use();
        state.counters["bytes_per_row"] = double(after - before) / row_count;
        state.counters["bytes_per_indexed_column_per_row"] = double(after - before) / row_count / 5;
    }
}

void BM_memory_map_baseline(benchmark::State& state)
{
    // The same values in one ordered map per indexed column, keys shared.
    for (auto _ : state) {
        std::mt19937 random(7);
        std::vector<shared_string> keys;
        for (int i = 0; i < 10000; ++i)
            keys.push_back(text("+4930" + std::to_string(5550000 + i)));
        const int64_t before = pool_bytes_in_use();
        {
            std::map<int32_t, shared_string> columns[5];
            for (int32_t id = 1; id <= row_count; ++id)
                for (auto& column : columns)
                    column.emplace(id, keys[random() % keys.size()]);
            const int64_t after = pool_bytes_in_use();
            state.counters["bytes_per_row"] = double(after - before) / row_count;
            state.counters["bytes_per_indexed_column_per_row"] = double(after - before) / row_count / 5;
        }
    }
}

void BM_create_set_write(benchmark::State& state)
{
    std::string pattern = (fs::is_directory("/dev/shm") ? "/dev/shm" : "/tmp") + std::string("/pbx_itw_XXXXXX");
    if (!mkdtemp(pattern.data()))
        abort();
    indexed_table t;
    define_cdr(t);
    t.load(text(pattern + "/cdr"));
    const shared_string names[] = {"i", "d", "f", "t", "w", "y"};
    const shared_string values[] = {"3", "20261214", "1042", "+4930555123", "sip:42@example.com", "out"};
    for (auto _ : state) {
        const int32_t id = t.create(false);
        for (int c = 0; c < 6; ++c)
            t.set(id, names[c], values[c], false);
        t.write_row(id);
    }
    fs::remove_all(pattern);
}

void BM_create_set_write_baseline(benchmark::State& state)
{
    // Only the row file's atomic replace, with the same 6 values.
    std::string pattern = (fs::is_directory("/dev/shm") ? "/dev/shm" : "/tmp") + std::string("/pbx_itw_XXXXXX");
    if (!mkdtemp(pattern.data()))
        abort();
    row_fields fields;
    const char* pairs[][2] = {{"d", "20261214"},     {"f", "1042"},
                              {"i", "3"},            {"t", "+4930555123"},
                              {"w", "sip:42@example.com"}, {"y", "out"}};
    for (const auto& p : pairs)
        fields.push_back(row_field{p[0], p[1], false});
    const shared_string file = encode_row_fields(fields, true);
    int32_t id = 0;
    for (auto _ : state)
        save_file(file, text(pattern + "/cdr/" + std::to_string(++id) + ".xml"));
    fs::remove_all(pattern);
}

struct two_sets {
    indexed_table table;
    std::vector<int32_t> a, b;

    two_sets()
    {
        table.add_column("a", true);
        table.add_column("b", true);
        std::mt19937 random(3);
        for (int32_t i = 0; i < 200000; ++i) {
            const int32_t id = table.create(false);
            if (random() % 2) {
                table.set(id, "a", "x", false);
                a.push_back(id);
            }
            if (random() % 2) {
                table.set(id, "b", "y", false);
                b.push_back(id);
            }
        }
    }
};

two_sets& sets()
{
    static two_sets s; // in memory only: the table is never loaded
    return s;
}

void BM_list2(benchmark::State& state)
{
    two_sets& s = sets();
    resultset out;
    for (auto _ : state) {
        s.table.list2(out, "a", "x", "b", "y");
        benchmark::DoNotOptimize(out.size());
    }
    state.counters["ids_a"] = double(s.a.size());
    state.counters["ids_b"] = double(s.b.size());
    state.counters["common"] = out.size();
}

void BM_list2_baseline(benchmark::State& state)
{
    two_sets& s = sets();
    std::vector<int32_t> out;
    out.reserve(s.a.size());
    for (auto _ : state) {
        out.clear();
        std::set_intersection(s.a.begin(), s.a.end(), s.b.begin(), s.b.end(), std::back_inserter(out));
        benchmark::DoNotOptimize(out.data());
    }
    state.counters["common"] = double(out.size());
}

} // namespace

BENCHMARK(BM_read_index)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_rebuild_index)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_memory_per_row)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_memory_map_baseline)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_create_set_write)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_create_set_write_baseline)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_list2)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_list2_baseline)->Unit(benchmark::kMicrosecond);

// The database load of a start-up or a failover take-over, on a synthetic
// data root in tmpfs: 200 domains, 5,000 extensions (20 values each, the
// encrypted ones among them) with their accounts and aliases, 50,000 call
// records.
//   BM_load_database: load_database with the later subsystems' hooks at
//     their defaults (console echo and log file kept off).
//   BM_read_tree_baseline: reading every file of the same tree into memory.
#include "db/load.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <unistd.h>

#include "db/indexed_table.h"
#include "db/neighbours.h"
#include "db/schema.h"
#include "db/settings_store.h"
#include "db/table.h"

using namespace pbx;

namespace {

namespace fs = std::filesystem;

shared_string text(const std::string& s)
{
    return shared_string(s.data(), int(s.size()));
}

// Both hooks become no-ops for the rest of the process. data_root installs them before it loads
// settings, so no later load can turn the echo or the log file on through them.
void quiet_hooks()
{
    db_neighbours.set_console_echo = [](bool) {};
    db_neighbours.set_log_file = [](const shared_string&) {};
}

// Builds the tree once per process in /dev/shm and enters it.
const std::string& data_root()
{
    // A static local runs the builder once, on the first call, and both benchmarks then share the
    // tree and the changed working directory.
    static const std::string root = [] {
        // mkdtemp replaces the X's in place, so this must be a writable array; afterwards it holds
        // the real path.
        char name[] = "/dev/shm/pbx_load_bench_XXXXXX";
        if (!mkdtemp(name))
            std::abort();
        if (chdir(name) != 0)
            std::abort();
        quiet_hooks();
        ctrl_load_settings();
        define_tables();
        for (int d = 1; d <= 200; d++) {
            int32_t id = tables::domains.create(true);
            tables::domains.set(id, "name", text("d" + std::to_string(d) + ".example"), true, false);
        }
        const char* plain[] = {"first_name", "display_name", "cfb", "bob", "email_address", "dial_plan",
                               "cell_dis", "cell_in", "name_use", "personal", "avail", "extts", "cfb_times",
                               "cfa_numbers", "cfb_numbers"};
        const char* secret[] = {"password", "web_pass", "web_recover", "ldap_pass", "mb_pin"};
        for (int e = 1; e <= 5000; e++) {
            int32_t ext = tables::extensions.create(true);
            for (const char* c : plain)
                tables::extensions.set(ext, c, text(std::string(c) + std::to_string(e)), false, false);
            for (const char* c : secret)
                tables::extensions.set(ext, c, text("s" + std::to_string(e * 7919)), false, false);
            // Replaces the "bob" text written by the loop over plain, so the row still has 15 + 5
            // = 20 values.
            tables::extensions.set(ext, "bob", "false", true, false);
            // Relies on the domain rows having ids 1 to 200. Extension 199 goes to domain 200 and
            // extension 200 to domain 1, which gives 25 per domain.
            std::string domain = std::to_string(1 + e % 200);
            // Account and alias refer to each other by id, so both rows must exist before either
            // is filled.
            int32_t account = tables::users.create(true);
            int32_t alias = tables::user_alias.create(true);
            tables::user_alias.set(alias, "name", text(std::to_string(1000 + e)), false, false);
            tables::user_alias.set(alias, "user", shared_string(account), false, false);
            tables::user_alias.set(alias, "domain", text(domain), false, false);
            tables::user_alias.set(alias, "type", "acc", false, false);
            tables::user_alias.set(alias, "display", text(std::to_string(1000 + e)), true, false);
            tables::users.set(account, "type", "extensions", false, false);
            tables::users.set(account, "id", shared_string(ext), false, false);
            tables::users.set(account, "domain", text(domain), false, false);
            tables::users.set(account, "alias", shared_string(alias), true, false);
        }
        // Spreads the records evenly: 250 per domain, 5,000 callers and 977 callees. Record 5000
        // gets domain 1, caller "100" and callee "20115".
        for (int c = 1; c <= 50000; c++) {
            int32_t id = tables::cdr.create(true);
            tables::cdr.set(id, "d", text(std::to_string(1 + c % 200)), false);
            tables::cdr.set(id, "f", text("10" + std::to_string(c % 5000)), false);
            tables::cdr.set(id, "t", text("20" + std::to_string(c % 977)), false);
            tables::cdr.set(id, "t0", text(std::to_string(1700000000 + c) + ".5"), false);
            tables::cdr.set(id, "y", "20231114", true);
        }
        load_database(); // the first repair pass fills the domain defaults
        // The atexit handler captures nothing, so the path needs static storage. It is constructed
        // before the handler is registered and therefore destroyed only after the handler has run.
        static std::string kept = name;
        std::atexit([] { fs::remove_all(kept); });
        return std::string(name);
    }();
    return root;
}

void BM_load_database(benchmark::State& state)
{
    // Builds the tree outside the timing. The global tables are already filled when the first
    // timed load begins.
    data_root();
    for (auto _ : state)
        load_database();
    state.counters["extensions"] = double(tables::extensions.size());
}
BENCHMARK(BM_load_database)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_read_tree_baseline(benchmark::State& state)
{
    // Needed for the working directory too: the walk below starts at ".", which is the tree only
    // after this call.
    data_root();
    for (auto _ : state) {
        size_t bytes = 0;
        for (const auto& e : fs::recursive_directory_iterator("."))
            if (e.is_regular_file()) {
                std::ifstream in(e.path(), std::ios::binary);
                std::ostringstream s;
                // An empty file sets the stream's failbit here and adds 0 bytes; the next file
                // gets a fresh stream.
                s << in.rdbuf();
                bytes += s.str().size();
            }
        benchmark::DoNotOptimize(bytes);
    }
}
BENCHMARK(BM_read_tree_baseline)->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace

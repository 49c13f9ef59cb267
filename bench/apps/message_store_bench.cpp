// Counting an account's voicemail (mailbox_count_messages), run on every
// message-waiting recount and so on the path of every voicemail deposit:
// one account with N "vmail" rows whose files exist on tmpfs.
//   BM_count_messages/N: the count over N rows (the file of each is
//     tested, as it must be).
//   BM_stat_loop/N: the baseline, a bare stat() of the same N paths.
//
// Targets: BM_count_messages/10000 at most 3 times BM_stat_loop/10000 (the
// file test is the required cost; more means per-row overhead in the table
// access or the text building), and BM_count_messages/10000 at most 11
// times BM_count_messages/1000.
//
// Baseline (release build, shared 8-core machine, one core of 2-7, medians
// of 5 repetitions; two runs, the second beside a compile):
//   BM_count_messages/1000      3,243 us   10,216 us
//   BM_count_messages/10000    40,349 us   90,782 us
//   BM_stat_loop/1000           2,487 us    6,150 us
//   BM_stat_loop/10000         31,124 us  121,836 us
// The count costs 1.3 (0.75) times the stat loop; 10,000 rows cost 12.4
// (8.9) times 1,000, where the bare stat loop itself grows 12.5 (19.8)
// times: the growth beyond 10 is the file system's, not the table's.
#include "apps/mailbox/message_store.h"

#include <benchmark/benchmark.h>
#include <sys/stat.h>

#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "../call/bench_data.h"
#include "core/time_ms.h"

using namespace pbx;

namespace {

struct mailbox_rows {
    bench_data_directory dir{"/dev/shm", true};
    int32_t account = 0;
    std::vector<std::string> paths;

    explicit mailbox_rows(int n)
    {
        std::filesystem::create_directories("recordings");
        const int32_t domain = bench_add_row(tables::domains, {{"name", "a.example.com"}});
        account = bench_add_row(tables::users, {{"domain", shared_string(domain)}, {"type", "extensions"}});
        const shared_string start = time_ms::now().to_text();
        for (int i = 0; i < n; ++i) {
            const int32_t m = bench_add_row(tables::messages, {{"user", shared_string(account)},
                                                               {"from", "<sip:41@a.example.com>"},
                                                               {"start", start},
                                                               {"type", "vmail"},
                                                               {"new", i % 3 ? "true" : "false"},
                                                               {"urgent", i % 5 ? "" : "urgent"}});
            const std::string path = "recordings/msg" + std::to_string(m) + ".wav";
            std::ofstream(path) << "x";
            tables::messages.set(m, shared_string("filename"), shared_string(path.c_str()), false, false);
            paths.push_back(path);
        }
        // Rows of other accounts and types beside them.
        for (int i = 0; i < n; ++i)
            bench_add_row(tables::messages, {{"user", shared_string(account + 1)}, {"type", "vmail"}});
    }
};

// One data set at a time (each enters its own directory).
mailbox_rows& rows_of(int n)
{
    static std::unique_ptr<mailbox_rows> made;
    static int made_for = 0;
    if (made_for != n) {
        made.reset();
        made = std::make_unique<mailbox_rows>(n);
        made_for = n;
    }
    return *made;
}

void BM_count_messages(benchmark::State& state)
{
    mailbox_rows& rows = rows_of(int(state.range(0)));
    for (auto _ : state) {
        const message_counts c = mailbox_count_messages(rows.account);
        benchmark::DoNotOptimize(c.queue);
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_count_messages)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond);

void BM_stat_loop(benchmark::State& state)
{
    mailbox_rows& rows = rows_of(int(state.range(0)));
    for (auto _ : state) {
        int found = 0;
        for (const std::string& path : rows.paths) {
            struct stat s;
            found += ::stat(path.c_str(), &s) == 0;
        }
        benchmark::DoNotOptimize(found);
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_stat_loop)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond);

} // namespace

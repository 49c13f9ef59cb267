// Dial by name runs the directory search on every key of the caller, under
// ctrl_run_mutex: a domain of 5,000 extensions with three name words each
// (a first name and a two-word display name).
//   BM_name_directory/<letters>: attendant_name_directory for the typed
//     keys "2" (a wide match) and "5366" (a narrow one).
//   BM_naive_directory/<letters>: the baseline, the same search building a
//     std::string of digits for every word and splitting the names with
//     std::regex.
//
// Targets: BM_name_directory at most 2 ms per key, and at least 3 times
// faster than BM_naive_directory for the same keys.
//
// Figures (release build, shared 8-core machine at load average 18, one
// core, medians of 5 repetitions, CPU time):
//   BM_name_directory/0    1,517 us     BM_naive_directory/0    6,629 us
//   BM_name_directory/1    1,089 us     BM_naive_directory/1    6,610 us
// Both targets are met: under 2 ms per key, 4.4 and 6.1 times faster than
// the baseline. (Before the columns were looked up once per search and the
// two names scanned in place: 8,588 and 6,178 us at load 24.)
#include <benchmark/benchmark.h>

#include <map>
#include <memory>
#include <regex>
#include <string>

#include "../call/bench_data.h"
#include "accounts/account_accessors.h"
#include "apps/attendant/attendant.h"

using namespace pbx;

namespace {

const char* const bench_names[] = {"Anna", "Ken", "Len", "Maria", "Bo-Ann", "Zoe", "Jérôme", "Peter", "Olga", "Sam"};

struct name_domain {
    bench_data_directory dir{"/dev/shm", true};
    int32_t domain = 0;

    name_domain()
    {
        domain = bench_add_row(tables::domains, {{"name", "a.example.com"}});
        for (int i = 0; i < 5000; ++i) {
            std::string display = std::string(bench_names[(i / 10) % 10]) + " " + bench_names[(i / 100) % 10] +
                                  std::to_string(i);
            const int32_t row = bench_add_row(tables::extensions,
                                              {{"first_name", shared_string(bench_names[i % 10])},
                                               {"display_name", shared_string(display.c_str())}});
            const int32_t a = bench_add_row(tables::users, {{"domain", shared_string(domain)},
                                                            {"type", "extensions"},
                                                            {"id", shared_string(row)}});
            const int32_t alias = bench_add_row(
                tables::user_alias, {{"user", shared_string(a)}, {"domain", shared_string(domain)},
                                     {"name", shared_string(std::to_string(1000 + i).c_str())}});
            tables::users.set(a, shared_string("alias"), shared_string(alias), false, false);
        }
    }
};

name_domain& data()
{
    static std::unique_ptr<name_domain> made = std::make_unique<name_domain>();
    return *made;
}

const char* typed_of(int64_t n) { return n == 0 ? "2" : "5366"; }

void BM_name_directory(benchmark::State& state)
{
    name_domain& d = data();
    const shared_string typed(typed_of(state.range(0)));
    size_t found = 0;
    for (auto _ : state) {
        attendant_name_map out;
        attendant_name_directory(0, d.domain, out, typed);
        found = out.size();
        benchmark::DoNotOptimize(found);
    }
    state.counters["found"] = double(found);
}
BENCHMARK(BM_name_directory)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

void BM_naive_directory(benchmark::State& state)
{
    name_domain& d = data();
    const std::string typed = typed_of(state.range(0));
    const std::regex blanks("[ \\t\\r\\n]+");
    size_t found = 0;
    for (auto _ : state) {
        std::map<int32_t, std::string> out;
        const resultset accounts = search_users(shared_string("domain"), shared_string(d.domain),
                                                shared_string("type"), shared_string("extensions"));
        for (const int32_t account : accounts) {
            if (tables::users.get(account, shared_string("visible")).equals("false"))
                continue;
            const int32_t row = tables::users.get(account, shared_string("id")).to_int();
            const shared_string first = tables::extensions.get(row, shared_string("first_name"));
            const shared_string display = tables::extensions.get(row, shared_string("display_name"));
            const std::string text = std::string(first.data(), size_t(first.length())) + " " +
                                     std::string(display.data(), size_t(display.length()));
            for (std::sregex_token_iterator w(text.begin(), text.end(), blanks, -1), end; w != end; ++w) {
                std::string digits;
                for (const char c : w->str())
                    digits += attendant_keypad_digit(c);
                if (!digits.empty() && digits.compare(0, typed.size(), typed) == 0)
                    out[account] = digits;
            }
        }
        found = out.size();
        benchmark::DoNotOptimize(found);
    }
    state.counters["found"] = double(found);
}
BENCHMARK(BM_naive_directory)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

} // namespace

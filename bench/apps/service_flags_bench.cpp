// The cost of a service flag's value, asked by the routing for every call
// that passes an attendant, a hunt group or a dial-plan entry naming a flag
// (nothing may be cached): a clock flag with seven day lists of 2 to 4
// ranges, 20 holiday entries and an override of another day.
//   BM_service_flag_state: service_flag_state of the clock flag (row
//     lookups, the local time text, the holiday and the hours test).
//   BM_week_hours_match: week_hours_match over the same texts.
//   BM_naive_week_hours: the baseline, the same answer by a naive parse of
//     the same texts with std::istringstream and std::regex.
//
// Targets: BM_service_flag_state and BM_week_hours_match at most 3 us per
// query, and BM_week_hours_match at least 5 times faster than
// BM_naive_week_hours.
//
// Baseline (release build, shared 8-core machine under a load average of
// about 17, one core of 2-7, medians of 3 repetitions, wall time / CPU):
//   BM_service_flag_state   2,166 ns / 1,302 ns
//   BM_week_hours_match     1,830 ns /   751 ns
//   BM_naive_week_hours    15,572 ns / 8,510 ns  (8.5 times by wall time,
//                                                 11 times by CPU)
#include "apps/flags/service_flags.h"
#include "apps/flags/time_ranges.h"

#include <benchmark/benchmark.h>

#include <regex>
#include <sstream>
#include <string>

#include "../call/bench_data.h"
#include "accounts/neighbours.h"

using namespace pbx;

namespace {

const char* const sfb_days[7] = {"10:00-14:00 15:00-18:00",
                                 "7:00-12:00 13:00-17:00 18:00-20:00",
                                 "7:00-12:00 13:00-17:00",
                                 "7:00-12:00 13:00-17:00 18:00-20:00 21:00-22:00",
                                 "7:00-12:00 13:00-17:00",
                                 "7:00-12:00 13:00-16:00 17:00-19:00",
                                 "9:00-13:00 14:00-16:00"};
const char* const sfb_holidays =
    "1/1 1/6 5/1 8/15 10/3 11/1 12/24-12/26 12/31;12:00-12/31 4/18/2025 4/21/2025 5/29/2025 6/9/2025 6/19/2025 "
    "4/3/2026 4/6/2026 5/14/2026 5/25/2026 6/4/2026 7/20-7/31 2/16/2026-2/20/2026;13:00";
const char* const sfb_time = "2025 12 23 16:30:00 3";

struct sfb_flag {
    bench_data_directory dir{"/dev/shm", true};
    int32_t account = 0;

    sfb_flag()
    {
        const int32_t domain = bench_add_row(tables::domains, {{"name", "a.example.com"}});
        const int32_t row = bench_add_row(tables::srvflags, {{"mode", "clock"},
                                                             {"sun", sfb_days[0]},
                                                             {"mon", sfb_days[1]},
                                                             {"tue", sfb_days[2]},
                                                             {"wed", sfb_days[3]},
                                                             {"thu", sfb_days[4]},
                                                             {"fri", sfb_days[5]},
                                                             {"sat", sfb_days[6]},
                                                             {"holiday", sfb_holidays},
                                                             {"today", "2025 12 22 8:00-12:00"}});
        account = bench_add_row(tables::users,
                                {{"domain", shared_string(domain)}, {"type", "srvflags"}, {"id", shared_string(row)}});
        accounts_neighbours.format_local_time_numeric = [](uint32_t, const shared_string&) {
            return shared_string(sfb_time);
        };
    }
};

void BM_service_flag_state(benchmark::State& state)
{
    static sfb_flag flag;
    for (auto _ : state)
        benchmark::DoNotOptimize(service_flag_state(flag.account));
}
BENCHMARK(BM_service_flag_state);

void BM_week_hours_match(benchmark::State& state)
{
    const shared_string days[7] = {shared_string(sfb_days[0]), shared_string(sfb_days[1]), shared_string(sfb_days[2]),
                                   shared_string(sfb_days[3]), shared_string(sfb_days[4]), shared_string(sfb_days[5]),
                                   shared_string(sfb_days[6])};
    const shared_string holidays(sfb_holidays);
    const shared_string time(sfb_time);
    for (auto _ : state)
        benchmark::DoNotOptimize(week_hours_match(time, holidays, days, false));
}
BENCHMARK(BM_week_hours_match);

// ---- the naive baseline ----

long sfb_naive_clock(const std::string& text)
{
    static const std::regex clock(R"((\d+)(?::(\d+))?(?::(\d+))?\s*([aApP][mM]?)?)");
    std::smatch m;
    if (!std::regex_match(text, m, clock))
        return 0;
    long h = std::stol(m[1]);
    if (m[4].matched)
        h = h % 12 + ((m[4].str()[0] | 32) == 'p' ? 12 : 0);
    return h * 3600 + (m[2].matched ? std::stol(m[2]) * 60 : 0) + (m[3].matched ? std::stol(m[3]) : 0);
}

bool sfb_naive_closed(const std::string& time, const std::string& holidays, const char* const (&days)[7])
{
    std::istringstream in(time);
    long year = 0, month = 0, day = 0, weekday = 0;
    std::string clock;
    in >> year >> month >> day >> clock >> weekday;
    const long now = sfb_naive_clock(clock);
    static const std::regex date(R"((\d+)/(\d+)(?:/(\d+))?(?:;(.*))?)");
    std::istringstream list(holidays);
    std::string entry;
    const long today = ((year * 12 + month) * 60 + day) * 86400 + now;
    while (list >> entry) {
        const size_t dash = entry.find('-');
        std::smatch a, b;
        if (dash == std::string::npos) {
            if (std::regex_match(entry, a, date) && std::stol(a[1]) == month && std::stol(a[2]) == day &&
                (!a[3].matched || std::stol(a[3]) == year))
                return true;
            continue;
        }
        const std::string from = entry.substr(0, dash), to = entry.substr(dash + 1);
        if (!std::regex_match(from, a, date) || !std::regex_match(to, b, date))
            continue;
        const auto key = [&](const std::smatch& m, long fallback) {
            const long y = m[3].matched ? std::stol(m[3]) : year;
            const long s = m[4].matched ? sfb_naive_clock(m[4]) : fallback;
            return ((y * 12 + std::stol(m[1])) * 60 + std::stol(m[2])) * 86400 + s;
        };
        if (key(a, 0) <= today && today <= key(b, 86400))
            return true;
    }
    std::istringstream hours(days[weekday - 1]);
    static const std::regex range(R"(([^-]*)-([^-]*))");
    while (hours >> entry) {
        std::smatch m;
        if (std::regex_match(entry, m, range) && sfb_naive_clock(m[1]) <= now && now < sfb_naive_clock(m[2]))
            return false;
    }
    return true;
}

void BM_naive_week_hours(benchmark::State& state)
{
    const std::string time(sfb_time), holidays(sfb_holidays);
    for (auto _ : state)
        benchmark::DoNotOptimize(sfb_naive_closed(time, holidays, sfb_days));
}
BENCHMARK(BM_naive_week_hours);

} // namespace

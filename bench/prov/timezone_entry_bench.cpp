// Local time of a zone with DST: our conversion (lock, map lookup, cached
// day code) against the C library's localtime_r with the same POSIX rule,
// and the way back against mktime, over 10^6 random instants of 2000 to
// 2099. Every CDR, log line, schedule check and web page converts.
//
// Baseline (release build, shared 8-core machine, one pinned core, lock
// taken as with the threads running; target: ours at least as fast,
// ratio >= 1.0):
//   BM_GetLocaltime3    98 ns    BM_LocaltimeR   108 ns    ratio 1.1
//   BM_GetTime          92 ns    BM_Mktime       220 ns    ratio 2.4
#include "prov/timezone/timezone_entry.h"

#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <time.h>

#include <vector>

#include "core/memory_pool.h"
#include "core/settings_reader.h"

using namespace pbx;

namespace {

constexpr int instants = 1000000;

const char* const zone_rule = "CET-1CEST,M3.5.0,M10.5.0/3";

shared_string default_zone_set(int index) { return shared_string(index == 242 ? "Europe/Berlin" : ""); }

// The zone loaded and TZ set to its rule, once; the random instants.
const std::vector<uint32_t>& prepared()
{
    static std::vector<uint32_t> list = [] {
        setenv("TZ", zone_rule, 1);
        tzset();
        // As in the running program: the lock is taken.
        single_thread_mode = false;
        ctrl_read_registry = default_zone_set;
        fill_timezones(shared_string(R"(<timezones><zone name="Europe/Berlin">
  <gmt_offset>3600</gmt_offset><dst_offset>3600</dst_offset>
  <dst_start_month>3</dst_start_month><dst_start_day_of_week>1</dst_start_day_of_week>
  <dst_start_week_of_month>last</dst_start_week_of_month><dst_start_time>2:00</dst_start_time>
  <dst_stop_month>10</dst_stop_month><dst_stop_day_of_week>1</dst_stop_day_of_week>
  <dst_stop_week_of_month>last</dst_stop_week_of_month><dst_stop_time>3:00</dst_stop_time>
</zone></timezones>)"));
        std::vector<uint32_t> v;
        v.reserve(instants);
        uint64_t seed = 12345;
        const uint32_t first = 946684800u, span = 4102444800u - first;
        for (int i = 0; i < instants; ++i) {
            seed = seed * 6364136223846793005ull + 1442695040888963407ull;
            v.push_back(first + uint32_t((seed >> 16) % span));
        }
        return v;
    }();
    return list;
}

void BM_GetLocaltime3(benchmark::State& state)
{
    const std::vector<uint32_t>& v = prepared();
    size_t i = 0;
    for (auto _ : state) {
        local_time t;
        timezone_entry::get_localtime3(t, v[i], "Europe/Berlin");
        benchmark::DoNotOptimize(t);
        if (++i == v.size())
            i = 0;
    }
}
BENCHMARK(BM_GetLocaltime3);

void BM_LocaltimeR(benchmark::State& state)
{
    const std::vector<uint32_t>& v = prepared();
    size_t i = 0;
    for (auto _ : state) {
        const time_t at = time_t(v[i]);
        tm t;
        localtime_r(&at, &t);
        benchmark::DoNotOptimize(t);
        if (++i == v.size())
            i = 0;
    }
}
BENCHMARK(BM_LocaltimeR);

// Wall times of the same instants, converted back.
const std::vector<tm>& walls()
{
    static std::vector<tm> list = [] {
        std::vector<tm> w;
        for (uint32_t t : prepared()) {
            const time_t at = time_t(t);
            tm l;
            localtime_r(&at, &l);
            w.push_back(l);
        }
        return w;
    }();
    return list;
}

void BM_GetTime(benchmark::State& state)
{
    const std::vector<tm>& w = walls();
    size_t i = 0;
    for (auto _ : state) {
        const tm& l = w[i];
        benchmark::DoNotOptimize(timezone_entry::get_time("Europe/Berlin", l.tm_year + 1900, l.tm_mon + 1,
                                                          l.tm_mday, l.tm_hour, l.tm_min, l.tm_sec));
        if (++i == w.size())
            i = 0;
    }
}
BENCHMARK(BM_GetTime);

void BM_Mktime(benchmark::State& state)
{
    const std::vector<tm>& w = walls();
    size_t i = 0;
    for (auto _ : state) {
        tm l = w[i];
        l.tm_isdst = -1;
        benchmark::DoNotOptimize(mktime(&l));
        if (++i == w.size())
            i = 0;
    }
}
BENCHMARK(BM_Mktime);

} // namespace

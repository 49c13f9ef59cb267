// The access list check of every SIP packet and connection, with 1,000
// manual entries spread over the prefix lengths and 10,000 timed entries,
// against a linear scan of the same entries.
#include "net/access_list.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <random>
#include <vector>

using namespace pbx;

namespace {

constexpr int manual_count = 1000;
constexpr int timed_count = 10000;
// fill() indexes this table with i % 14, so a changed number of lengths needs the same change
// there.
const int prefix_lengths[] = {32, 30, 29, 28, 27, 26, 25, 24, 23, 22, 21, 20, 16, 8};

address_port v4(uint32_t a, int port)
{
    char b[4] = {char(a >> 24), char(a >> 16), char(a >> 8), char(a)};
    return address_port(shared_string(b, 4), port);
}

// Baseline: every entry in one vector, each tested against the address.
struct linear_entry {
    uint32_t network;
    uint32_t mask;
    // An address with port 0 is stored here as -1, which linear_check looks for in its last pass.
    int port; // -1: any port
    int type; // 0: manual, any type
    int value;
};
std::vector<linear_entry> linear;

// The longest matching manual prefix decides first, whether it allows or denies. Without one, a
// timed entry of the asked type counts, exact port before any port; 0 means nothing matched.
int linear_check(uint32_t a, int port, int type)
{
    int best_bits = -1, result = 0;
    for (const linear_entry& e : linear) {
        if (e.type != 0)
            continue;
        const int bits = __builtin_popcount(e.mask);
        // The strict comparison keeps the earlier of two equally long matches.
        if ((a & e.mask) == e.network && bits > best_bits) {
            best_bits = bits;
            result = e.value;
        }
    }
    // Manual values are only 1 or -1, so 0 can stand for no manual match.
    if (result)
        return result;
    for (const linear_entry& e : linear)
        if (e.type == type && e.network == a && e.port == port)
            return e.value;
    for (const linear_entry& e : linear)
        if (e.type == type && e.network == a && e.port == -1)
            return e.value;
    return 0;
}

std::vector<std::pair<uint32_t, int>> probes;

void fill()
{
    // Both lookup benchmarks call this, and the library may run each several times; a second fill
    // would append duplicates to linear and probes.
    static bool done = false;
    if (done)
        return;
    done = true;
    // The fixed seed gives the same entries and probes on each run.
    std::mt19937 random(7);
    access_list_clear();
    for (int i = 0; i < manual_count; ++i) {
        const int bits = prefix_lengths[i % 14];
        const uint32_t a = random();
        // A 32-bit shift by 32 is undefined, hence the case for 0 bits. For 20 bits the shift is
        // 12 and the mask 0xFFFFF000.
        const uint32_t mask = bits ? ~uint32_t(0) << (32 - bits) : 0;
        access_list_add_manual(v4(a, 0), bits, i % 2 == 0, i);
        linear.push_back({a & mask, mask, -1, 0, i % 2 == 0 ? 1 : -1});
    }
    for (int i = 0; i < timed_count; ++i) {
        const uint32_t a = random();
        const int port = i % 2 ? 5060 : 0;
        // 48 bits are the 32 of the address plus 16 of the port.
        access_list_add_temporary(v4(a, port), port ? 48 : 32, true, 1 + i % 3, 0, shared_string());
        linear.push_back({a, ~uint32_t(0), port ? port : -1, 1 + i % 3, 1});
        // Probe k comes from entry 10k, whose type 1 + 10k % 3 equals 1 + k % 3, the type the
        // benchmarks ask for at index k. Another stride could break that match. These entries have
        // even i, so they are any-port ones.
        if (i % 10 == 0)
            probes.push_back({a, 5060});
    }
    while (probes.size() < 4096)
        probes.push_back({uint32_t(random()), 5060});
}

void access_list_check_10k(benchmark::State& state)
{
    fill();
    std::vector<address_port> addresses;
    for (const auto& p : probes)
        addresses.push_back(v4(p.first, p.second));
    std::size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(access_list_check(addresses[i], 1 + int(i % 3)));
        i = (i + 1) % addresses.size();
    }
}
BENCHMARK(access_list_check_10k);

void linear_scan_baseline(benchmark::State& state)
{
    fill();
    std::size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(linear_check(probes[i].first, probes[i].second, 1 + int(i % 3)));
        i = (i + 1) % probes.size();
    }
}
BENCHMARK(linear_scan_baseline);

} // namespace


namespace {

// A million single failures from distinct address:port pairs against the
// default cap: time per report, and the sizes the structures end at.
void failure_report_million(benchmark::State& state)
{
    for (auto _ : state) {
        failure_records_clear();
        char address[4] = {10, 0, 0, 0};
        const int64_t now = 1;
        for (int i = 0; i < 1000000; ++i) {
            // The low 24 bits of i fill the last three octets, so no address repeats: 999999 is
            // 0x0F423F, giving 10.15.66.63.
            address[1] = char(i >> 16);
            address[2] = char(i >> 8);
            address[3] = char(i);
            access_list_report_failure(now + i, address_port(shared_string(address, 4), 1000 + i % 7), 1, 1,
                                       shared_string("SIP"), shared_string());
        }
    }
    // The counts are read before the final clear, which would empty them.
    state.counters["records"] = double(failure_record_count());
    state.counters["log"] = double(failure_log_count());
    state.counters["cap"] = double(failure_record_cap);
    failure_records_clear();
}
// One iteration is already a million reports, so 1 ms shown means 1 ns per report.
BENCHMARK(failure_report_million)->Unit(benchmark::kMillisecond)->Iterations(1);

} // namespace

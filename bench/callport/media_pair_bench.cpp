// A call port's search for its media pair with most of the range in calls:
// 973 of 1024 pairs held by other call ports (95%), the new port's search
// starting at a random pair.
//   BM_allocate_media_pair: the search as call ports make it, passing over
//     the pairs other call ports hold without a bind.
//   BM_allocate_media_pair_binding_each: a bind tried on every pair from the
//     random start, giving up after ten (how the search was made before):
//     most searches fail, each after ten refused binds.
// Per iteration: the search, the share of searches that found a pair
// ("found" counter), then the pair given back.
//
// Baseline (release build, shared 15-core machine, 5 repetitions, median):
//   BM_allocate_media_pair               17.2 us, found 100%
//   BM_allocate_media_pair_binding_each  71.0 us, found 22%
#include "callport/call_port.h"
#include "callport/port_table.h"
#include "callport/rtp_ports.h"

#include <benchmark/benchmark.h>

#include <random>
#include <string>
#include <vector>

#include "net/ip_utils.h"

using namespace pbx;

namespace {

constexpr int32_t pairs = 1024;
constexpr int32_t held = 973;

// The first even port of a run of free pairs, with every pair bound just now.
int32_t free_range()
{
    for (int32_t p = 20000; p + 2 * pairs < 65000; p += 2 * pairs) {
        std::vector<udp_socket> sockets(size_t(2 * pairs));
        bool all = true;
        for (int32_t i = 0; i < 2 * pairs && all; ++i)
            all = sockets[size_t(i)].open(p + i, shared_string(), false);
        if (all)
            return p;
    }
    return 0;
}

// A new call port whose media range is low..low + 2 * pairs.
call_port& port_in_range(const shared_string& call_id, int32_t low)
{
    call_port& port = port_table[size_t(allocate_call_port(call_id, shared_string("t")))];
    port.rtp_port_begin = low;
    port.rtp_port_end = low + 2 * pairs;
    return port;
}

// held call ports with a pair each in low..low + 2 * pairs; the last port
// of the table (no pair) is the one that searches.
call_port& fill_range(int32_t low)
{
    create_port_table();
    ipv4_enabled = true;
    ipv6_enabled = false;
    for (int32_t i = 0; i < held; ++i)
        port_in_range(shared_string(std::to_string(i).c_str()), low).allocate_ports();
    return port_in_range(shared_string("searching"), low);
}

void empty_table()
{
    for (call_port& port : port_table)
        port.close_media_sockets();
    port_table.clear();
    port_callid_map.clear();
}

// The searches of one benchmark over a filled range: search(port, low)
// is timed and tells whether it found a pair, which is then given back.
template <typename Search>
void run_searches(benchmark::State& state, Search search)
{
    const int32_t low = free_range();
    if (low == 0) {
        state.SkipWithError("no free range of media ports");
        return;
    }
    call_port& port = fill_range(low);
    int64_t found = 0;
    for (auto _ : state) {
        found += search(port, low) ? 1 : 0;
        state.PauseTiming();
        port.close_media_sockets();
        port.rtp_port = 0;
        state.ResumeTiming();
    }
    state.counters["found"] = benchmark::Counter(double(found) / double(state.iterations()));
    empty_table();
}

void BM_allocate_media_pair(benchmark::State& state)
{
    run_searches(state, [](call_port& port, int32_t) {
        port.allocate_ports();
        return port.rtp_port != 0;
    });
}
BENCHMARK(BM_allocate_media_pair);

void BM_allocate_media_pair_binding_each(benchmark::State& state)
{
    const shared_string any('\0', 4);
    run_searches(state, [&any](call_port& port, int32_t low) {
        int32_t p = random_rtp_port(low, low + 2 * pairs);
        bool opened = false;
        for (int attempt = 0; attempt < 10 && !opened; ++attempt, p = next_rtp_port(p, low, low + 2 * pairs)) {
            opened = port.rtp_socket4.open(p, any, false) && port.rtcp_socket4.open(p + 1, any, false);
            if (!opened)
                port.close_media_sockets();
        }
        return opened;
    });
}
BENCHMARK(BM_allocate_media_pair_binding_each);

} // namespace

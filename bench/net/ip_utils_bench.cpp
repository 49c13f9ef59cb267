// The local address toward a destination, asked for every SIP message and
// SDP body: a cache hit of the IP utilities, against the kernel's route
// query (connect + getsockname) that a miss costs, and a plain std::map
// look-up with std::string keys as the floor.
#include "net/ip_utils.h"

#include <map>
#include <string>

#include <benchmark/benchmark.h>

using namespace pbx;

namespace {

shared_string destination()
{
    return shared_string("\xc6\x33\x64\x07", 4);  // 198.51.100.7
}

void bm_get_ip_adr_cache_hit(benchmark::State& state)
{
    utils::update_ip_routing_list(shared_string());
    shared_string d = destination();
    utils::get_ip_adr(d);
    for (auto _ : state)
        benchmark::DoNotOptimize(utils::get_ip_adr(d));
}
BENCHMARK(bm_get_ip_adr_cache_hit);

void bm_get_ip_adr_cache_hit_among_4000(benchmark::State& state)
{
    utils::update_ip_routing_list(shared_string());
    for (uint32_t i = 0; i < 4000; ++i) {
        uint32_t a = 0x0a000000u + i;
        utils::get_ip_adr(shared_string(reinterpret_cast<const char*>(&a), 4));
    }
    shared_string d = destination();
    utils::get_ip_adr(d);
    for (auto _ : state)
        benchmark::DoNotOptimize(utils::get_ip_adr(d));
}
BENCHMARK(bm_get_ip_adr_cache_hit_among_4000);

void bm_kernel_route_query(benchmark::State& state)
{
    uint8_t d[4] = {198, 51, 100, 7}, out[16];
    std::size_t n;
    for (auto _ : state)
        benchmark::DoNotOptimize(plat::source_address_toward(d, 4, out, n));
}
BENCHMARK(bm_kernel_route_query);

void bm_baseline_std_map_lookup(benchmark::State& state)
{
    std::map<std::string, std::string> cache;
    for (uint32_t i = 0; i < 4000; ++i)
        cache[std::string(reinterpret_cast<const char*>(&i), 4)] = "abcd";
    std::string d("\xc6\x33\x64\x07", 4);
    cache[d] = "wxyz";
    for (auto _ : state) {
        std::string copy = cache.find(d)->second;
        benchmark::DoNotOptimize(copy);
    }
}
BENCHMARK(bm_baseline_std_map_lookup);

} // namespace

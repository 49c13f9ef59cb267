// The port table's lookups, which run on every SIP packet of the server
// half.
//   BM_find_port: the port of a dialog among 1,000 active ports (Call-ID and
//     from tag), against BM_find_port_linear_scan, a walk over the 1024
//     slots comparing Call-ID and tag. Target: at least 10x faster.
//   BM_allocate_call_port: one allocation at 95% occupancy, with the ports in
//     use spread at random over the table. Target: at most 1 us on average.
//
// Baseline (release build, shared 8-core machine; targets in brackets):
//   BM_find_port           196 ns   linear scan 3193 ns   [at least 10 times faster: 16 times]
//   BM_allocate_call_port  405 ns                         [at most 1 us]
#include "callport/port_table.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <random>
#include <string>
#include <vector>

using namespace pbx;

namespace {

shared_string text(const std::string& s) { return shared_string(s.data(), int(s.size())); }

// A Call-ID as phones make them: 32 random hex digits and a host.
shared_string phone_call_id(std::mt19937& random)
{
    static const char digits[] = "0123456789abcdef";
    std::string id;
    for (int i = 0; i < 32; ++i)
        id += digits[random() & 15];
    return text(id + "@192.0.2.17");
}

struct dialog {
    shared_string call_id;
    shared_string tag;
};

// count active ports with distinct Call-IDs and tags.
std::vector<dialog> fill_table(int count, std::mt19937& random)
{
    create_port_table();
    std::vector<dialog> dialogs;
    for (int i = 0; i < count; ++i) {
        dialog d{phone_call_id(random), text("tag" + std::to_string(random()))};
        const int32_t index = allocate_call_port(d.call_id, d.tag);
        port_table[size_t(index)].call_id = d.call_id;
        port_table[size_t(index)].local_party.set_tag(d.tag);
        dialogs.push_back(d);
    }
    return dialogs;
}

void BM_find_port(benchmark::State& state)
{
    std::mt19937 random(1);
    std::vector<dialog> dialogs = fill_table(1000, random);
    std::shuffle(dialogs.begin(), dialogs.end(), random);
    const shared_string none;
    size_t next = 0;
    for (auto _ : state) {
        const dialog& d = dialogs[next];
        next = next + 1 == dialogs.size() ? 0 : next + 1;
        benchmark::DoNotOptimize(find_port(d.call_id, d.tag, none));
    }
    port_table.clear();
    port_callid_map.clear();
}
BENCHMARK(BM_find_port);

int32_t linear_find(const shared_string& call_id, const shared_string& tag)
{
    for (int32_t i = 0; i < port_table_size; ++i) {
        const call_port& port = port_table[size_t(i)];
        if (port.port_index == i && port.call_id.equals(call_id) && port.local_party.tag().equals(tag))
            return i;
    }
    return -1;
}

void BM_find_port_linear_scan(benchmark::State& state)
{
    std::mt19937 random(1);
    std::vector<dialog> dialogs = fill_table(1000, random);
    std::shuffle(dialogs.begin(), dialogs.end(), random);
    size_t next = 0;
    for (auto _ : state) {
        const dialog& d = dialogs[next];
        next = next + 1 == dialogs.size() ? 0 : next + 1;
        benchmark::DoNotOptimize(linear_find(d.call_id, d.tag));
    }
    port_table.clear();
    port_callid_map.clear();
}
BENCHMARK(BM_find_port_linear_scan);

void BM_allocate_call_port(benchmark::State& state)
{
    std::mt19937 random(2);
    fill_table(port_table_size, random);
    // 95% occupancy: 51 free slots at random places.
    std::vector<int32_t> used;
    for (int32_t i = 0; i < port_table_size; ++i)
        used.push_back(i);
    std::shuffle(used.begin(), used.end(), random);
    for (int i = 0; i < 51; ++i) {
        call_port::erase_call_port(used.back());
        used.pop_back();
    }
    std::vector<shared_string> call_ids;
    for (int i = 0; i < 4096; ++i)
        call_ids.push_back(phone_call_id(random));
    const shared_string tag("t");
    size_t next = 0;
    for (auto _ : state) {
        const shared_string& call_id = call_ids[next];
        next = (next + 1) & 4095;
        const auto start = std::chrono::steady_clock::now();
        const int32_t index = allocate_call_port(call_id, tag);
        const auto stop = std::chrono::steady_clock::now();
        state.SetIterationTime(std::chrono::duration<double>(stop - start).count());
        // Another port ends, so that occupancy stays and the free slots
        // keep moving.
        port_table[size_t(index)].call_id = call_id;
        used.push_back(index);
        const size_t victim = random() % used.size();
        call_port::erase_call_port(used[victim]);
        used[victim] = used.back();
        used.pop_back();
    }
    port_table.clear();
    port_callid_map.clear();
}
BENCHMARK(BM_allocate_call_port)->UseManualTime();

} // namespace

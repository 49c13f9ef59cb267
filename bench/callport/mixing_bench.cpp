// Conference mixing and music on hold.
//   BM_group_tick/N: one 10 ms step of a mixing group of N members that
//     all speak: each member's frame handed to the group (put_frame, with
//     the level gate), then mixing_group::tick (one sum, each member's own
//     frame taken out, the frames pushed into the members' ports).
//     Target: at most 50 us at 100 members.
//   BM_group_naive/N: the same step with a naive per-member sum over all
//     other members (O(N^2)). Target: at least 10x slower than
//     BM_group_tick at 100 members.
//   BM_mix_moh_ramp: call_port::mix_moh of one 80-sample frame while the
//     music gain ramps. Target: at most 0.5 us per frame.
//
// Baseline (release build, shared 8-core machine under a load average of
// about 20, wall time, medians of 5 repetitions; targets in brackets):
//   BM_group_tick/10 1.1 us, /100 9.9 us   [<= 50 us]
//   BM_group_naive/10 2.1 us, /100 163 us: 16x the group's tick   [>= 10x]
//   BM_mix_moh_ramp 196 ns   [<= 0.5 us]
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "bus/queues.h"
#include "callport/call_port.h"
#include "callport/port_table.h"
#include "media/codec_registry.h"
#include "callport/mixing_group.h"
#include "callport/rtp_clock.h"

using namespace pbx;

namespace {

constexpr int32_t group_id = 42;

std::vector<shared_string> spoken;

// A table with ports 0..n-1, all members of one group, each with a frame
// of its own to say.
mixing_group& make_group(int n)
{
    static bool ready = false;
    if (!ready) {
        reset_codec_registry();
        init_codec_ids();
        ready = true;
    }
    clear_mix_groups();
    create_port_table();
    spoken.clear();
    for (int i = 0; i < n; ++i) {
        const shared_string call_id(i);
        const int32_t index = allocate_call_port(call_id, call_id);
        call_port& p = *port_at(index);
        p.port_index = index;
        p.join_mix_group(group_id);
        std::vector<int16_t> s(80);
        for (int k = 0; k < 80; ++k)
            s[size_t(k)] = int16_t((i * 37 + k * 11) % 2000 - 1000);
        spoken.emplace_back(reinterpret_cast<const char*>(s.data()), 160);
    }
    return *find_mix_group(group_id);
}

// What the members' ports queued is taken out, as their send clocks do.
void drain(int n)
{
    for (int i = 0; i < n; ++i)
        for (source_slot& slot : port_at(i)->source_slots)
            slot.read_position = slot.write_position;
}

// The naive mix: each member's frame summed from all others.
void naive_tick(mixing_group& group)
{
    for (auto& [index, m] : group.members) {
        if (m.read_position == m.write_position) {
            m.current.clear();
            continue;
        }
        m.current = m.frames[m.read_position];
        m.read_position = (m.read_position + 1) % member_ring_size;
    }
    for (auto& [index, m] : group.members) {
        int32_t sum[80] = {};
        for (auto& [other, o] : group.members) {
            if (other == index || o.current.length() != 160)
                continue;
            int16_t s[80];
            std::memcpy(s, o.current.data(), 160);
            for (int k = 0; k < 80; ++k)
                sum[k] += s[k];
        }
        int16_t out[80];
        for (int k = 0; k < 80; ++k)
            out[k] = int16_t(std::clamp(sum[k], -32768, 32767));
        port_at(index)->push_listen_frame(index, slot_kind_group,
                                          shared_string(reinterpret_cast<const char*>(out), 160));
    }
}

void BM_group_tick(benchmark::State& state)
{
    const int n = int(state.range(0));
    srv_run_mutex.lock("bench", 1);
    mixing_group& group = make_group(n);
    for (auto _ : state) {
        for (int i = 0; i < n; ++i)
            group.put_frame(i, spoken[size_t(i)]);
        group.tick();
        drain(n);
    }
    clear_mix_groups();
    port_table.clear();
    srv_run_mutex.unlock("bench", 1);
}
BENCHMARK(BM_group_tick)->Arg(10)->Arg(100)->Unit(benchmark::kMicrosecond);

void BM_group_naive(benchmark::State& state)
{
    const int n = int(state.range(0));
    srv_run_mutex.lock("bench", 1);
    mixing_group& group = make_group(n);
    for (auto _ : state) {
        for (int i = 0; i < n; ++i)
            group.put_frame(i, spoken[size_t(i)]);
        naive_tick(group);
        drain(n);
    }
    clear_mix_groups();
    port_table.clear();
    srv_run_mutex.unlock("bench", 1);
}
BENCHMARK(BM_group_naive)->Arg(10)->Arg(100)->Unit(benchmark::kMicrosecond);

void BM_mix_moh_ramp(benchmark::State& state)
{
    create_port_table();
    call_port& port = *port_at(0);
    std::vector<int16_t> music(80);
    for (int k = 0; k < 80; ++k)
        music[size_t(k)] = int16_t(k * 300 - 12000);
    const shared_string frame(reinterpret_cast<const char*>(music.data()), 160);
    int16_t accumulator[80] = {};
    for (auto _ : state) {
        if (port.moh_gain_step == 0) {
            // A ramp from silence to full gain over one second.
            port.moh_gain = 0;
            port.moh_gain_target = 0x10000;
            port.moh_gain_step = 0x10000 / 8000;
        }
        port.mix_moh(accumulator, frame);
        benchmark::DoNotOptimize(accumulator);
    }
    port_table.clear();
}
BENCHMARK(BM_mix_moh_ramp);

} // namespace

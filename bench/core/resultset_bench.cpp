// Result sets against the standard library's ordered set: intersection of
// two dense sets and walking every id.
#include "core/resultset.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <iterator>
#include <set>
#include <vector>

using namespace pbx;

namespace {

// Builds dense sets of consecutive ids in a resultset and in a std::set, then times intersecting
// two of them and walking one. The sets are filled before the timed loops, so insertion into the
// inputs isn't measured. Sizes and sums go to DoNotOptimize to keep the work from being removed.
constexpr int dense_count = 50000;

// Two overlapping dense ranges: 0..49999 and 25000..74999.
resultset dense_set(int first)
{
    resultset set;
    for (int i = 0; i < dense_count; ++i)
        set.insert(first + i);
    return set;
}

std::set<int> dense_std_set(int first)
{
    std::set<int> set;
    for (int i = 0; i < dense_count; ++i)
        set.insert(first + i);
    return set;
}

void intersection_resultset(benchmark::State& state)
{
    // The second set starts at 25000, so the ids in common are 25000..49999, half of each input.
    resultset a = dense_set(0), b = dense_set(dense_count / 2);
    for (auto _ : state) {
        resultset both = resultset::intersection_of(a, b);
        benchmark::DoNotOptimize(both.size());
    }
    // Counts the 50000 ids of one input, not the 25000 found; the baseline counts alike, so the
    // rates compare.
    state.SetItemsProcessed(state.iterations() * dense_count);
}
BENCHMARK(intersection_resultset);

void intersection_std_set_baseline(benchmark::State& state)
{
    std::set<int> a = dense_std_set(0), b = dense_std_set(dense_count / 2);
    for (auto _ : state) {
        std::set<int> both;
        // Needs both inputs in ascending order, which std::set provides. The results come out
        // ascending too, so the hint at the end spares a search from the root for each insertion.
        std::set_intersection(a.begin(), a.end(), b.begin(), b.end(), std::inserter(both, both.end()));
        benchmark::DoNotOptimize(both.size());
    }
    state.SetItemsProcessed(state.iterations() * dense_count);
}
BENCHMARK(intersection_std_set_baseline);

void iterate_resultset(benchmark::State& state)
{
    resultset a = dense_set(0);
    for (auto _ : state) {
        // Adding up the ids forces each one to be read; the total is 49999 * 50000 / 2 =
        // 1249975000.
        int64_t sum = 0;
        for (auto it = a.begin(); it != a.end(); ++it)
            sum += *it;
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * dense_count);
}
BENCHMARK(iterate_resultset);

void iterate_std_set_baseline(benchmark::State& state)
{
    std::set<int> a = dense_std_set(0);
    for (auto _ : state) {
        int64_t sum = 0;
        for (int id : a)
            sum += id;
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * dense_count);
}
BENCHMARK(iterate_std_set_baseline);

} // namespace

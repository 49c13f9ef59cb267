// Lock and unlock of the traced mutex against a bare recursive pthread mutex.
#include <benchmark/benchmark.h>
#include <pthread.h>

#include "core/memory_pool.h"
#include "core/mutex.h"

using namespace pbx;

namespace {

// Times uncontended lock and unlock pairs on one thread, first on a recursive pthread mutex and
// then on the traced mutex at trace levels 0, 1 and 2.
void baseline_pthread(benchmark::State& state)
{
    pthread_mutexattr_t attr;
    pthread_mutexattr_init(&attr);
    pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE);
    pthread_mutex_t m;
    pthread_mutex_init(&m, &attr);
    for (auto _ : state) {
        pthread_mutex_lock(&m);
        pthread_mutex_unlock(&m);
    }
    pthread_mutex_destroy(&m);
}
BENCHMARK(baseline_pthread)->Name("baseline_recursive_pthread/lock_unlock");

void traced_mutex(benchmark::State& state)
{
    bool saved = single_thread_mode;
    // Cleared so that the mutex really locks, as it does once threads run; the saved value is
    // restored after the loop.
    single_thread_mode = false;
    // Static, so the one mutex serves all levels and each run must set trace_level anew.
    static mutex m;
    m.trace_level = uint32_t(state.range(0));
    for (auto _ : state) {
        m.lock("bench", 1);
        m.unlock("bench", 2);
    }
    single_thread_mode = saved;
}
BENCHMARK(traced_mutex)->Name("mutex/lock_unlock_at_level")->Arg(0)->Arg(1)->Arg(2);

} // namespace

#pragma once
// The system's lock: a recursive lock of its own that takes a label and a step
// number on every call. With tracing on (trace_level >= 1) it keeps its owner
// and a ring of the last 128 labelled events, checks its callers and writes
// alerts with that history to "mutex.txt" in the current directory.
#include <atomic>
#include <cstdint>

#include "core/memory_pool.h"
#include "core/shared_string.h"

namespace pbx {

struct lock_event {
    const char* label = nullptr;
    int32_t number = 0;
    uint8_t is_assert = 0; // 1 for must_own, 0 for lock and unlock
    int32_t depth = 0;     // nesting depth after the event
    int64_t time = 0;      // tick reading of a must_own at level 2, else 0
};

struct mutex_test_access;

class mutex {
public:
    static constexpr uint32_t history_size = 128;

    // Constant-initialised: global mutexes work before their constructors
    // would have run in other units.
    constexpr mutex() = default;
    ~mutex();
    mutex(const mutex&) = delete;
    mutex& operator=(const mutex&) = delete;

    // Waits for the mutex. Traced: at most 15 s, then reports the time-out
    // and waits on without limit.
    void lock(const char* label, int number)
    {
        if (trace_level != 0)
            lock_traced(label, number);
        else if (!single_thread_mode.load(std::memory_order_relaxed))
            lock_word();
    }
    // Releases one level; false when the release failed (the calling
    // thread does not hold the mutex).
    bool unlock(const char* label, int number)
    {
        if (trace_level != 0)
            return unlock_traced(label, number);
        return single_thread_mode.load(std::memory_order_relaxed) || unlock_word();
    }
    // A thread that must not wait behind a long run of work (the media
    // thread, whose packets are late by every millisecond it waits) takes
    // the mutex with lock_first; a holder that runs many short jobs in a row
    // (a timer thread, a queue's drain) calls let_first_in between two of
    // them, with one level held, and hands the mutex to such a waiter once
    // it has waited let_first_in_after_us, before it goes on: a plain
    // release and lock would take the mutex back before the waiter has
    // woken. The waiter's wait is so bounded by that time and one job, and
    // a busy holder hands over at most once in that time (each entry of
    // the media thread costs it a pass over its sockets). let_first_in
    // waits at most let_first_in_wait_us for the waiter to come in, and
    // costs one atomic load when nobody waits.
    void lock_first(const char* label, int number);
    void let_first_in(const char* label, int number)
    {
        if (first_waiting_.load(std::memory_order_relaxed) != 0)
            hand_over(label, number);
    }
    // Whether a lock_first waiter is there, whom let_first_in may let in.
    bool first_waiter() const { return first_waiting_.load(std::memory_order_relaxed) != 0; }
    static constexpr int64_t let_first_in_after_us = 5000;
    static constexpr int64_t let_first_in_wait_us = 2000;

    // Ownership assertions of callers; reported to "mutex.txt" when violated.
    // Untraced they cost a test of the level in line: callers assert on
    // every step of the timer threads.
    void must_own(const char* label, int number)
    {
        if (trace_level != 0)
            must_own_traced(label, number);
    }
    void must_not_own(const char* label, int number)
    {
        if (trace_level != 0)
            must_not_own_traced(label, number);
    }
    // Appends an alert with the history to "mutex.txt"; message and label
    // may be null.
    void report(int number, const char* message, const char* label);

    // Set by the thread start-up before the threads are created; fixed after.
    const char* name = nullptr;
    uint32_t trace_level = 0;

private:
    friend struct mutex_test_access;

    void lock_traced(const char* label, int number);
    void must_own_traced(const char* label, int number);
    void must_not_own_traced(const char* label, int number);
    bool unlock_traced(const char* label, int number);
    void hand_over(const char* label, int number);
    void record(const char* label, int number, uint8_t is_assert, int32_t depth, int64_t time);
    int32_t previous_depth() const;

    // The untraced lock, a word of our own: a free mutex is taken with one
    // compare-exchange and given back with one exchange, where the
    // platform's recursive mutex costs a few dozen instructions each way
    // (the timer threads take and give back their mutexes dozens of times
    // per request). word_ is 0 free, 1 held, 2 held while a thread may
    // sleep on it; holder_ names the holding thread (self()), depth_ counts
    // its takes and is touched by the holder only. A traced mutex takes the
    // same word, with a limit on its wait: the trace level is a setting,
    // which may change while a thread holds the mutex.
    void lock_word()
    {
        const uintptr_t me = self();
        if (holder_.load(std::memory_order_relaxed) == me) {
            ++depth_;
            return;
        }
        uint32_t expected = 0;
        if (!word_.compare_exchange_strong(expected, 1, std::memory_order_acquire, std::memory_order_relaxed))
            wait_for_word(expected);
        holder_.store(me, std::memory_order_relaxed);
        depth_ = 1;
    }
    bool unlock_word()
    {
        if (holder_.load(std::memory_order_relaxed) != self())
            return false;
        if (--depth_ != 0)
            return true;
        holder_.store(0, std::memory_order_relaxed);
        if (word_.exchange(0, std::memory_order_release) == 2)
            wake_word();
        return true;
    }
    // Until the word is free, then takes it (as held with waiters); seen is
    // the word's value when the first try failed.
    [[gnu::noinline]] void wait_for_word(uint32_t seen);
    // The same for at most timeout_ms milliseconds: false when the time
    // ran out before the word was taken.
    bool wait_for_word_for(int64_t timeout_ms);
    [[gnu::noinline]] void wake_word();
    // The calling thread's name in holder_: the address of a thread-local
    // byte (never 0, unique among running threads).
    static uintptr_t self() { return reinterpret_cast<uintptr_t>(&self_byte); }
    static thread_local constinit char self_byte;

    std::atomic<uint32_t> word_{0};
    std::atomic<uintptr_t> holder_{0};
    uint32_t depth_ = 0;
    // Read by other threads without the lock (must_own, must_not_own).
    std::atomic<uint32_t> owner_{0};
    // Threads in lock_first that do not hold the mutex yet.
    std::atomic<int32_t> first_waiting_{0};
    // When the last lock_first began to wait (ticks).
    std::atomic<int64_t> first_since_{0};
    int64_t lock_time_ = 0;
    lock_event history_[history_size] = {};
    uint32_t history_count_ = 0;
    uint32_t history_next_ = 0;
};

// The trace level that the setting thread_level ("ctrl=2 srv=1 ...": blank
// separated name=level pairs, names compared exactly) gives the mutex known
// as name: the last item of that name decides; 0 when the name is absent,
// its last item has no "=" or its level is negative.
uint32_t thread_level_of(const shared_string& setting, const char* name);

} // namespace pbx

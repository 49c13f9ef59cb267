#include "core/mutex.h"

#include <algorithm>
#include <cstdio>
#include <string>
#include <thread>

#include "core/memory_pool.h"
#include "core/time_ms.h"
#include "plat/file_system.h"
#include "plat/thread.h"
#include "plat/word_wait.h"

namespace pbx {

namespace {

constexpr int lock_wait_ms = 15000;

// The kernel's id of the calling thread, asked once per thread.
uint32_t current_thread_id()
{
    thread_local uint32_t id = plat::current_thread_id();
    return id;
}

// One line of an alert, ended with CR LF.
template <class... A>
void put_line(std::string& out, const char* format, A... args)
{
    char line[512];
    int n = std::snprintf(line, sizeof line, format, args...);
    if (n < 0)
        return;
    out.append(line, std::min(size_t(n), sizeof line - 1));
    out.append("\r\n");
}

} // namespace

thread_local constinit char mutex::self_byte = 0;

void mutex::wait_for_word(uint32_t seen)
{
    // A short spin first, for a holder that is about to let go on another
    // core. Then the word is marked as having a waiter (2) and the thread
    // sleeps on it until a release wakes it; a thread that takes the word
    // so leaves it at 2, since others may still sleep on it.
    for (int round = 0; round < 16 && seen != 0; ++round) {
#if defined(__x86_64__) || defined(__i386__)
        __builtin_ia32_pause();
#endif
        seen = word_.load(std::memory_order_relaxed);
        if (seen == 0 && word_.compare_exchange_strong(seen, 1, std::memory_order_acquire, std::memory_order_relaxed))
            return;
    }
    while (word_.exchange(2, std::memory_order_acquire) != 0)
        plat::word_wait(word_, 2);
}

bool mutex::wait_for_word_for(int64_t timeout_ms)
{
    const int64_t until = ticks_now() + timeout_ms * counter_frequency / 1000;
    while (word_.exchange(2, std::memory_order_acquire) != 0) {
        const int64_t left = ms_from_ticks(until - ticks_now());
        if (left <= 0)
            return false;
        plat::word_wait_for(word_, 2, left);
    }
    return true;
}

void mutex::wake_word()
{
    plat::word_wake_one(word_);
}

mutex::~mutex()
{
    if (trace_level != 0 && owner_.load(std::memory_order_relaxed) != 0)
        report(0, "Destructor called when mutex still locked", nullptr);
}

int32_t mutex::previous_depth() const
{
    if (history_count_ == 0)
        return 0;
    return history_[(history_next_ + history_size - 1) % history_size].depth;
}

void mutex::record(const char* label, int number, uint8_t is_assert, int32_t depth, int64_t time)
{
    lock_event& e = history_[history_next_];
    e.label = label;
    e.number = number;
    e.is_assert = is_assert;
    e.depth = depth;
    e.time = time;
    history_next_ = (history_next_ + 1) % history_size;
    if (history_count_ < history_size)
        ++history_count_;
}

void mutex::lock_traced(const char* label, int number)
{
    if (single_thread_mode.load(std::memory_order_relaxed))
        return;
    uint32_t me = current_thread_id();
    // The same word as untraced (the level may change while the mutex is
    // held), with a limit on the wait.
    if (holder_.load(std::memory_order_relaxed) == self()) {
        ++depth_; // nested: the owner never waits
    } else {
        uint32_t expected = 0;
        if (!word_.compare_exchange_strong(expected, 1, std::memory_order_acquire, std::memory_order_relaxed) &&
            !wait_for_word_for(lock_wait_ms)) {
            report(number, "Locking the mutex timed out", label);
            wait_for_word(2);
        }
        holder_.store(self(), std::memory_order_relaxed);
        depth_ = 1;
    }
    owner_.store(me, std::memory_order_relaxed);
    record(label, number, 0, history_count_ == 0 ? 1 : previous_depth() + 1, 0);
    lock_time_ = trace_level >= 2 ? ticks_now() : 0;
}

bool mutex::unlock_traced(const char* label, int number)
{
    if (single_thread_mode.load(std::memory_order_relaxed))
        return true;

    if (history_count_ == 0)
        report(number, "Unlocking without previous locking", label);
    if (trace_level >= 2 && lock_time_ != 0) {
        int64_t held = ms_from_ticks(ticks_now() - lock_time_);
        if (held > 500)
            report(number, "Mutex was locked for more than 500 ms", label);
    }
    int32_t depth = history_count_ == 0 ? 0 : previous_depth() - 1;
    record(label, number, 0, depth, 0);
    if (depth == 0) {
        owner_.store(0, std::memory_order_relaxed);
        lock_time_ = 0;
    }
    bool released = unlock_word();
    if (!released)
        report(number, "Unlocking the mutex failed", label);
    return released;
}

void mutex::lock_first(const char* label, int number)
{
    first_since_.store(ticks_now(), std::memory_order_relaxed);
    first_waiting_.fetch_add(1, std::memory_order_release);
    lock(label, number);
    first_waiting_.fetch_sub(1, std::memory_order_release);
}

void mutex::hand_over(const char* label, int number)
{
    const int64_t since = first_since_.load(std::memory_order_relaxed);
    if (ticks_now() - since < let_first_in_after_us * counter_frequency / 1'000'000)
        return;
    unlock(label, number);
    // The waiter leaves the count once it holds the mutex.
    const int64_t until = ticks_now() + let_first_in_wait_us * counter_frequency / 1'000'000;
    while (first_waiting_.load(std::memory_order_acquire) != 0 && ticks_now() < until)
        std::this_thread::yield();
    lock(label, number);
}

void mutex::must_own_traced(const char* label, int number)
{
    if (single_thread_mode.load(std::memory_order_relaxed))
        return;
    if (owner_.load(std::memory_order_relaxed) != current_thread_id()) {
        report(number, "Must own", label);
        return;
    }
    record(label, number, 1, previous_depth(), trace_level >= 2 ? ticks_now() : 0);
}

void mutex::must_not_own_traced(const char* label, int number)
{
    if (single_thread_mode.load(std::memory_order_relaxed))
        return;
    if (owner_.load(std::memory_order_relaxed) == current_thread_id())
        report(number, "Must not own", label);
}

void mutex::report(int number, const char* message, const char* label)
{
    std::string text;
    if (message) {
        if (label)
            put_line(text, "%s: %s %d", message, label, number);
        else
            put_line(text, "Alert: %s %d", message, number);
    }
    if (name)
        put_line(text, "Name: %s", name);
    put_line(text, "Time: %d", int(time_ms::now().seconds()));
    put_line(text, "PID: %d", int(plat::process_id()));
    for (uint32_t i = 1; i <= history_count_; ++i) {
        const lock_event& e = history_[(history_next_ + history_size - i) % history_size];
        const char* l = e.label ? e.label : "";
        if (!e.is_assert)
            put_line(text, "  [%d] %s:%d", int(e.depth), l, int(e.number));
        else if (e.time != 0 && lock_time_ != 0)
            put_line(text, "  [T] %d %s:%d", int(ms_from_ticks(e.time - lock_time_)), l, int(e.number));
        else
            put_line(text, "  [T] %s:%d", l, int(e.number));
    }
    // A file that cannot be opened or written loses the report.
    plat::append_file("mutex.txt", text.data(), text.size());
}

uint32_t thread_level_of(const shared_string& setting, const char* name)
{
    // Every item is read: a later item of the same name overrides an
    // earlier one, and an item without "=" sets the level 0.
    uint32_t level = 0;
    int n = setting.length();
    int i = 0;
    while (i < n) {
        while (i < n && setting.at(i) == ' ')
            ++i;
        int start = i;
        while (i < n && setting.at(i) != ' ')
            ++i;
        if (i == start)
            break;
        shared_string item = setting.substr(start, i - start);
        int eq = item.find("=");
        if (!(eq < 0 ? item : item.left(eq)).equals(name))
            continue;
        int value = eq < 0 ? 0 : item.substr_from(eq + 1).to_int();
        level = value > 0 ? uint32_t(value) : 0;
    }
    return level;
}

} // namespace pbx

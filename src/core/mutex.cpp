#include "core/mutex.h"

#include <pthread.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <new>

#include "core/memory_pool.h"
#include "core/time_ms.h"

namespace pbx {

namespace {

constexpr int lock_wait_ms = 15000;

pthread_mutex_t* native(unsigned char* storage)
{
    return std::launder(reinterpret_cast<pthread_mutex_t*>(storage));
}

uint32_t current_thread_id()
{
    thread_local uint32_t id = uint32_t(gettid());
    return id;
}

// Waits at most lock_wait_ms; false on a time-out or any other failure.
bool timed_lock(pthread_mutex_t* m)
{
    if (pthread_mutex_trylock(m) == 0)
        return true;
    timespec deadline;
    clock_gettime(CLOCK_MONOTONIC, &deadline);
    deadline.tv_sec += lock_wait_ms / 1000;
    return pthread_mutex_clocklock(m, CLOCK_MONOTONIC, &deadline) == 0;
}

// One line of an alert, ended with CR LF.
template <class... A>
void put_line(std::FILE* f, const char* format, A... args)
{
    char line[512];
    int n = std::snprintf(line, sizeof line - 2, format, args...);
    if (n < 0)
        return;
    if (n > int(sizeof line) - 3)
        n = int(sizeof line) - 3;
    line[n++] = '\r';
    line[n++] = '\n';
    std::fwrite(line, 1, size_t(n), f);
}

} // namespace

static_assert(sizeof(pthread_mutex_t) <= 48, "mutex storage too small");
static_assert(alignof(pthread_mutex_t) <= 16, "mutex storage misaligned");

mutex::mutex()
{
    pthread_mutexattr_t attr;
    pthread_mutexattr_init(&attr);
    pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE);
    pthread_mutex_init(new (native_) pthread_mutex_t, &attr);
    pthread_mutexattr_destroy(&attr);
}

mutex::~mutex()
{
    if (trace_level != 0 && owner_.load(std::memory_order_relaxed) != 0)
        report(0, "Destructor called when mutex still locked", nullptr);
    // A Linux mutex holds no kernel resource; it is left as it is, so that a
    // thread still running at exit cannot trip over a destroyed lock.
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

void mutex::lock(const char* label, int number)
{
    if (single_thread_mode.load(std::memory_order_relaxed))
        return;
    pthread_mutex_t* m = native(native_);
    if (trace_level == 0) {
        pthread_mutex_lock(m);
        return;
    }
    if (!timed_lock(m)) {
        report(number, "Locking the mutex timed out", label);
        pthread_mutex_lock(m);
    }
    owner_.store(current_thread_id(), std::memory_order_relaxed);
    record(label, number, 0, history_count_ == 0 ? 1 : previous_depth() + 1, 0);
    lock_time_ = trace_level >= 2 ? ticks_now() : 0;
}

bool mutex::unlock(const char* label, int number)
{
    if (single_thread_mode.load(std::memory_order_relaxed))
        return true;
    pthread_mutex_t* m = native(native_);
    if (trace_level == 0)
        return pthread_mutex_unlock(m) == 0;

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
    bool released = pthread_mutex_unlock(m) == 0;
    if (!released)
        report(number, "Unlocking the mutex failed", label);
    return released;
}

void mutex::must_own(const char* label, int number)
{
    if (single_thread_mode.load(std::memory_order_relaxed) || trace_level == 0)
        return;
    if (owner_.load(std::memory_order_relaxed) != current_thread_id()) {
        report(number, "Must own", label);
        return;
    }
    record(label, number, 1, previous_depth(), trace_level >= 2 ? ticks_now() : 0);
}

void mutex::must_not_own(const char* label, int number)
{
    if (single_thread_mode.load(std::memory_order_relaxed) || trace_level == 0)
        return;
    if (owner_.load(std::memory_order_relaxed) == current_thread_id())
        report(number, "Must not own", label);
}

void mutex::report(int number, const char* message, const char* label)
{
    std::FILE* f = std::fopen("mutex.txt", "ab");
    if (!f)
        return;
    if (message) {
        if (label)
            put_line(f, "%s: %s %d", message, label, number);
        else
            put_line(f, "Alert: %s %d", message, number);
    }
    if (name)
        put_line(f, "Name: %s", name);
    put_line(f, "Time: %d", int(time_ms::now().seconds()));
    put_line(f, "PID: %d", int(getpid()));
    for (uint32_t i = 1; i <= history_count_; ++i) {
        const lock_event& e = history_[(history_next_ + history_size - i) % history_size];
        const char* l = e.label ? e.label : "";
        if (!e.is_assert)
            put_line(f, "  [%d] %s:%d", int(e.depth), l, int(e.number));
        else if (e.time != 0 && lock_time_ != 0)
            put_line(f, "  [T] %d %s:%d", int(ms_from_ticks(e.time - lock_time_)), l, int(e.number));
        else
            put_line(f, "  [T] %s:%d", l, int(e.number));
    }
    std::fclose(f);
}

uint32_t thread_level_of(const shared_string& setting, const char* name)
{
    int n = setting.length();
    int i = 0;
    while (i < n) {
        while (i < n && setting.at(i) == ' ')
            ++i;
        int start = i;
        while (i < n && setting.at(i) != ' ')
            ++i;
        shared_string pair = setting.substr(start, i - start);
        int eq = pair.find(shared_string("="));
        if (eq < 0 || !pair.left(eq).equals(name))
            continue;
        int level = pair.substr_from(eq + 1).to_int();
        return level > 0 ? uint32_t(level) : 0;
    }
    return 0;
}

} // namespace pbx

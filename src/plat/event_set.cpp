/*
 * Watches file descriptors through one epoll instance and translates its reports into event
 * records. Each descriptor is registered with a 64-bit value that comes back in its events. Both
 * public waits end in wait_timespec, which clears ready_ and refills it, so results last only
 * until the next wait.
 */
#include "plat/event_set.h"

#include <errno.h>
#include <algorithm>
#include <atomic>
#include <climits>
#include <sys/epoll.h>
#include <time.h>
#include <unistd.h>

#include "plat/clock.h"

namespace pbx::plat {

namespace {

// Set once epoll_pwait2 has answered ENOSYS.
std::atomic<bool> pwait2_missing{false};

// With both flags false the mask is 0, yet epoll still reports errors and hang-ups.
uint32_t interests(bool read, bool write) { return (read ? EPOLLIN : 0u) | (write ? EPOLLOUT : 0u); }

int control(int handle, int operation, int fd, bool read, bool write, uint64_t data)
{
    if (handle < 0) {
        errno = EBADF;
        return -1;
    }
    epoll_event e{};
    e.events = interests(read, write);
    e.data.u64 = data;
    return epoll_ctl(handle, operation, fd, &e);
}

} // namespace

event_set::event_set()
    : handle_(epoll_create1(EPOLL_CLOEXEC)), reports_(sizeof(epoll_event) * std::size_t(max_events))
{
    ready_.reserve(std::size_t(max_events));
}

event_set::~event_set()
{
    if (handle_ >= 0)
        ::close(handle_);
}

bool event_set::add(int fd, bool read, bool write, uint64_t data)
{
    // Creation is tried again here if it failed earlier; the other calls just report EBADF.
    if (handle_ < 0)
        handle_ = epoll_create1(EPOLL_CLOEXEC);
    return control(handle_, EPOLL_CTL_ADD, fd, read, write, data) == 0;
}

bool event_set::modify(int fd, bool read, bool write, uint64_t data)
{
    return control(handle_, EPOLL_CTL_MOD, fd, read, write, data) == 0;
}

bool event_set::remove(int fd)
{
    if (handle_ < 0) {
        errno = EBADF;
        return false;
    }
    // Early kernels demanded a non-null event pointer even for a delete.
    epoll_event unused{};
    return epoll_ctl(handle_, EPOLL_CTL_DEL, fd, &unused) == 0;
}

int event_set::wait(int timeout_ms)
{
    return wait_timespec(timeout_ms < 0 ? -1 : int64_t(timeout_ms) * 1000);
}

// A negative time polls without blocking here, whereas in wait it means no limit.
int event_set::wait_us(int64_t timeout_us) { return wait_timespec(timeout_us < 0 ? 0 : timeout_us); }

int event_set::wait_timespec(int64_t timeout_us)
{
    ready_.clear();
    if (handle_ < 0) {
        errno = EBADF;
        return -1;
    }
    auto* reports = reinterpret_cast<epoll_event*>(reports_.data());
    const int64_t per_us = counter_frequency / 1'000'000;
    // Only a positive timeout needs a deadline; 0 and -1 are reused unchanged after an
    // interruption.
    const int64_t deadline = timeout_us > 0 ? counter_ticks() + timeout_us * per_us : 0;
    int64_t left_us = timeout_us;
    int n = 0;
    for (;;) {
        if (!pwait2_missing.load(std::memory_order_relaxed)) {
            // 1,500,000 µs becomes 1 s and 500,000,000 ns. For -1 a null pointer is passed instead
            // of t.
            timespec t{time_t(left_us / 1'000'000), long(left_us % 1'000'000) * 1000};
            n = epoll_pwait2(handle_, reports, max_events, left_us < 0 ? nullptr : &t, nullptr);
            if (n < 0 && errno == ENOSYS) {
                // Kernels before 5.11 (and emulators) lack the call: wait in
                // whole milliseconds from then on, rounded up.
                pwait2_missing.store(true, std::memory_order_relaxed);
                continue;
            }
        } else {
            // Rounding up turns 1 µs into 1 ms; rounding down would give 0 and return before the
            // time is up. 0 stays 0.
            n = epoll_wait(handle_, reports, max_events, left_us < 0 ? -1 : int(std::min<int64_t>((left_us + 999) / 1000, INT_MAX)));
        }
        if (n >= 0)
            break;
        if (errno != EINTR)
            return -1;
        // A signal must not restart the full timeout, so only the time left is waited for. Once
        // none is left the result is 0 with ready_ empty.
        if (timeout_us > 0) {
            left_us = (deadline - counter_ticks()) / per_us;
            if (left_us <= 0)
                return 0;
        }
    }
    for (int i = 0; i < n; ++i) {
        const uint32_t got = reports[i].events;
        // An error or hang-up marks the event both readable and writable, so a caller interested
        // in just one direction still notices it.
        const bool trouble = (got & (EPOLLERR | EPOLLHUP)) != 0;
        event e;
        e.data = reports[i].data.u64;
        e.readable = (got & (EPOLLIN | EPOLLRDHUP)) != 0 || trouble;
        e.writable = (got & EPOLLOUT) != 0 || trouble;
        e.failed = trouble;
        ready_.push_back(e);
    }
    return n;
}

} // namespace pbx::plat

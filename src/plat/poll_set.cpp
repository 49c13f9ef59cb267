/*
 * Keeps the descriptors of one wait round in an array handed straight to poll, beside a table
 * indexed by descriptor number that leads back into the array. clear and add build a round, a wait
 * fills in the results, and the queries read them until the next wait resets them. Lookups by
 * descriptor go through the table and then use the same tests as lookups by index.
 */
#include "plat/poll_set.h"

#include <errno.h>
#include <time.h>

#include "plat/clock.h"

namespace pbx::plat {

void poll_set::clear()
{
    // Walks the entries, not the table, so the cost follows the size of the round; it has to run
    // before the entries are dropped.
    for (const pollfd& entry : entries_)
        if (entry.fd >= 0 && std::size_t(entry.fd) < positions_.size())
            positions_[std::size_t(entry.fd)] = 0;
    entries_.clear();
}

std::size_t poll_set::add(int fd, bool read, bool write)
{
    // A negative fd still gets an entry, which poll ignores, but no place in the table.
    if (fd >= 0) {
        if (std::size_t(fd) >= positions_.size())
            positions_.resize(std::size_t(fd) + 1, 0);
        // The first entry of a descriptor answers the lookups.
        if (positions_[std::size_t(fd)] == 0)
            positions_[std::size_t(fd)] = entries_.size() + 1;
    }
    pollfd entry{};
    entry.fd = fd;
    entry.events = short((read ? POLLIN : 0) | (write ? POLLOUT : 0));
    entries_.push_back(entry);
    return entries_.size() - 1;
}

int poll_set::wait(int timeout_ms)
{
    for (pollfd& entry : entries_)
        entry.revents = 0;
    int64_t deadline = timeout_ms > 0 ? counter_ticks() + int64_t(timeout_ms) * (counter_frequency / 1000) : 0;
    int remaining = timeout_ms;
    for (;;) {
        int r = ::poll(entries_.data(), entries_.size(), remaining);
        if (r >= 0 || errno != EINTR)
            return r;
        if (timeout_ms > 0) {
            int64_t left = deadline - counter_ticks();
            if (left <= 0)
                return 0;
            // Rounded up, so that a remainder below one millisecond does not become 0: 2.3 ms left
            // waits 3.
            remaining = int((left + counter_frequency / 1000 - 1) / (counter_frequency / 1000));
        }
    }
}

int poll_set::wait_us(int64_t timeout_us)
{
    for (pollfd& entry : entries_)
        entry.revents = 0;
    const int64_t deadline = counter_ticks() + timeout_us * (counter_frequency / 1'000'000);
    // A negative time-out counts as 0 here, whereas in wait it means no limit.
    int64_t left_us = timeout_us < 0 ? 0 : timeout_us;
    for (;;) {
        timespec t{time_t(left_us / 1'000'000), long(left_us % 1'000'000) * 1000};
        int r = ::ppoll(entries_.data(), entries_.size(), &t, nullptr);
        if (r >= 0 || errno != EINTR)
            return r;
        left_us = (deadline - counter_ticks()) / (counter_frequency / 1'000'000);
        if (left_us <= 0)
            return 0;
    }
}

bool poll_set::readable(std::size_t index) const
{
    const pollfd& e = entries_[index];
    // The kernel reports errors and hang-ups unasked, so the test of events keeps a write-only
    // entry from counting as readable.
    return (e.events & POLLIN) && (e.revents & (POLLIN | POLLHUP | POLLERR | POLLNVAL));
}

bool poll_set::writable(std::size_t index) const
{
    const pollfd& e = entries_[index];
    return (e.events & POLLOUT) && (e.revents & (POLLOUT | POLLHUP | POLLERR | POLLNVAL));
}

bool poll_set::failed(std::size_t index) const
{
    return entries_[index].revents & (POLLERR | POLLNVAL);
}

long poll_set::index_of(int fd) const
{
    if (fd < 0 || std::size_t(fd) >= positions_.size() || positions_[std::size_t(fd)] == 0)
        return -1;
    return long(positions_[std::size_t(fd)] - 1);
}

bool poll_set::readable_fd(int fd) const
{
    const long i = index_of(fd);
    return i >= 0 && readable(std::size_t(i));
}

bool poll_set::writable_fd(int fd) const
{
    const long i = index_of(fd);
    return i >= 0 && writable(std::size_t(i));
}

} // namespace pbx::plat

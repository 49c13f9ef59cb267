#pragma once
// Readiness of descriptors: the read and write sets of a socket loop, built
// on poll so that any descriptor number works (no limit at 1024).
#include <cstddef>
#include <cstdint>
#include <vector>
#include <poll.h>

namespace pbx::plat {

class poll_set {
public:
    // Empties the set (keeps its memory for the next round).
    void clear();
    // Adds fd with read and/or write interest and returns its index in the
    // set. Each descriptor is added once per round, with both interests
    // when both are wanted.
    std::size_t add(int fd, bool read, bool write);
    std::size_t size() const { return entries_.size(); }

    // Waits until a descriptor is ready or timeout_ms milliseconds pass (a
    // negative time-out waits without limit). Returns the number of ready
    // descriptors, 0 on time-out, -1 on failure with errno set. A signal
    // does not end the wait early.
    int wait(int timeout_ms);
    // The same with a time-out in microseconds (0: a poll).
    int wait_us(int64_t timeout_us);

    // After wait, by index. Errors and hang-ups count as ready in the
    // directions asked for, so that the next read or write reports them.
    bool readable(std::size_t index) const;
    bool writable(std::size_t index) const;
    // The descriptor has a pending error or is not open.
    bool failed(std::size_t index) const;

    // The same, looked up by descriptor (false when fd is not in the set);
    // constant time, however large the set.
    bool readable_fd(int fd) const;
    bool writable_fd(int fd) const;
    // The index of fd in the set, or -1.
    long index_of(int fd) const;

private:
    std::vector<pollfd> entries_;
    // Descriptor -> index + 1 (0: not in the set); grows to the largest
    // descriptor added and is reset entry by entry on clear.
    std::vector<std::size_t> positions_;
};

} // namespace pbx::plat

#pragma once
// A persistent set of watched descriptors for a loop with many sockets
// (the media loop): each descriptor is added, changed and removed once,
// not handed over at every wait, and a wait costs by the ready descriptors,
// not by the watched ones. Built on epoll; poll_set remains the set of the
// loops that rebuild theirs every round.
//
// A descriptor that is closed leaves the set by itself (once no other copy
// of it stays open); its number may then come back as another file, which
// must be added again.
#include <cstddef>
#include <cstdint>
#include <vector>

namespace pbx::plat {

class event_set {
public:
    // What a wait found ready: the data given with the descriptor and its
    // readiness. Errors and hang-ups count as ready both ways, so that the
    // next read or write reports them.
    struct event {
        uint64_t data = 0;
        bool readable = false;
        bool writable = false;
        // The descriptor has a pending error or was hung up.
        bool failed = false;
    };

    event_set();
    ~event_set();
    event_set(const event_set&) = delete;
    event_set& operator=(const event_set&) = delete;

    // False when the platform gave no set (no descriptor was free); the
    // next add asks for one again.
    bool valid() const { return handle_ >= 0; }

    // Watches fd for readability and/or writability; data comes back with
    // each of its readiness reports. False, with errno set, when fd is not
    // open or already in the set (EEXIST).
    bool add(int fd, bool read, bool write, uint64_t data);
    // New interests and data for a descriptor of the set. False, with errno
    // set, when fd is not in the set (ENOENT) or not open.
    bool modify(int fd, bool read, bool write, uint64_t data);
    // Stops watching fd. False, with errno set, when it was not in the set
    // or is no longer open (then it has left the set already).
    bool remove(int fd);

    // Waits until a descriptor is ready or timeout_ms milliseconds pass (a
    // negative time-out waits without limit). Returns the number of ready
    // descriptors (at most max_events), 0 on time-out, -1 on failure with
    // errno set. A signal does not end the wait early.
    int wait(int timeout_ms);
    // The same with a time-out in microseconds (0: a poll).
    int wait_us(int64_t timeout_us);

    // The reports of the last wait, in the order the platform gave them.
    std::size_t ready_count() const { return ready_.size(); }
    const event& ready(std::size_t index) const { return ready_[index]; }

    // At most this many reports per wait; the others stay for the next.
    static constexpr int max_events = 1024;

private:
    int wait_timespec(int64_t timeout_us);

    int handle_ = -1;
    std::vector<event> ready_;
    // The platform's report records (max_events of them).
    std::vector<unsigned char> reports_;
};

} // namespace pbx::plat

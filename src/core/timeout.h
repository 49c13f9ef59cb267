#pragma once
// Timer queues. A timeout is armed on a timeout_queue with a deadline in
// performance-counter ticks and a callback_argument; the thread that serves
// the queue runs the callback once the deadline has passed. Owners embed
// timeouts in their own records and re-arm or clear them as their state
// changes. One global lock, timeout_lock, guards every queue and timeout;
// callbacks run with it released, so they may arm, clear or re-arm any
// timeout, the one that just fired included.
#include <atomic>
#include <cstdint>
#include <map>

#include "core/callback.h"
#include "core/mutex.h"

namespace pbx {

namespace plat {
class semaphore;
}

class timeout;

// An absolute deadline in performance-counter ticks (as opposed to a delay).
struct at_ticks {
    int64_t value;
};

class timeout_queue {
public:
    struct entry {
        timeout* owner;
        uint32_t sequence;
    };
    // Deadline -> entry; equal deadlines keep their order of insertion.
    using entry_map = std::multimap<int64_t, entry>;

    timeout_queue() = default;
    // Leaves every timeout still armed here idle.
    ~timeout_queue();
    timeout_queue(const timeout_queue&) = delete;
    timeout_queue& operator=(const timeout_queue&) = delete;

    // Arms t (whose queue is already set to this) at deadline with
    // argument, which moves into t. The caller holds timeout_lock.
    void insert(timeout& t, int64_t deadline, callback_argument&& argument);

    // Milliseconds until the earliest entry is due, rounded up (0 only when
    // it already is), -1 when the queue is empty. Sets now to the tick reading it used and
    // id to the earliest entry's sequence number.
    int32_t delay(int64_t& now, uint32_t& id);
    // Sequence number of the earliest entry; 0 when the queue is empty.
    uint32_t wait_id();
    // Deadline of the earliest entry in ticks; INT64_MAX when the queue is
    // empty.
    int64_t earliest_deadline();
    // Takes the earliest entry off the queue and runs its callback, with
    // timeout_lock released. Does nothing on an empty queue.
    void next();
    // The same for an earliest entry whose deadline is at or before now;
    // false, running nothing, when there is none.
    bool next_if_due(int64_t now);

    // The semaphore that an insertion of a new earliest entry releases.
    void register_wakeup(plat::semaphore* semaphore);
    void unregister_wakeup();

    // The serving loop of a timer thread. Holds half_mutex (locked with
    // label) except while it waits; every pass first calls flush (the bus
    // drain toward the other half), then runs the earliest entry once it is
    // due. run_next, when given, is called in place of next() (a usage scope
    // around it). After each entry it lets a lock_first waiter of half_mutex
    // in. Returns only when stop is given and found set at the start of a
    // pass.
    void serve(mutex& half_mutex, const char* label, void (*flush)(),
               const std::atomic<bool>* stop = nullptr,
               void (*run_next)(timeout_queue& queue) = nullptr);

    // The flush of the serving pass that the calling thread runs an entry
    // of (the call its next pass starts with); null outside serve.
    static void (*current_pass_flush())();

    // Number of armed timeouts (takes timeout_lock).
    std::size_t size();

private:
    friend class timeout;
    entry_map entries_;
    plat::semaphore* wakeup_ = nullptr;
};

class timeout {
public:
    timeout() = default;
    // The copy of an armed timeout is armed on the same queue at the same
    // deadline (with a later sequence number); the copy of an idle one is
    // idle with an empty argument.
    timeout(const timeout& other);
    timeout& operator=(const timeout& other);
    ~timeout();

    // Arms the timeout to run argument after delay ticks on queue; a delay
    // of 0 or less is due at once. An armed timeout is disarmed first.
    // The argument is taken by value: a temporary moves in, with no copy.
    void callback(timeout_queue& queue, int64_t delay, callback_argument argument);
    // The same with an absolute deadline.
    void callback(timeout_queue& queue, at_ticks deadline, callback_argument argument);

    // Disarms, then empties the argument's strings and object reference
    // (kind, function and integer stay).
    void clear();
    // The same for a caller that holds timeout_lock.
    void clear_nolock();

    // Whole seconds, rounded, until the deadline; 0 when idle.
    int32_t remaining_seconds() const;
    // The same from the tick reading t.
    int32_t seconds_until(int64_t t) const;

    bool armed() const { return queue != nullptr; }

    callback_argument argument;
    timeout_queue* queue = nullptr;
    timeout_queue::entry_map::iterator position;

private:
    // arg is a value of its own (never this timeout's argument).
    void arm_nolock(timeout_queue& target, int64_t deadline, callback_argument&& arg);
    void disarm_nolock();
};

// Guards every timeout_queue and every timeout. Never destroyed, so that
// timeouts in other global objects may be cleared at exit.
extern mutex& timeout_lock;

// The queues of the control timer thread, the SIP timer thread and the RTP
// thread.
extern timeout_queue ctrl_timer_queue;
extern timeout_queue srv_timer_queue;
extern timeout_queue rtp_timer_queue;

} // namespace pbx

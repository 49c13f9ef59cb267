#include "bus/queues.h"

#include <atomic>
#include <cstdint>
#include <deque>
#include <new>
#include <utility>

#include "bus/dispatch.h"
#include "core/callback.h"
#include "core/forever.h"
#include "core/logging.h"
#include "core/timeout.h"
#include "net/udp_socket.h"

namespace pbx {

class bus_queue {
public:
    mutex lock;
    std::deque<shared_string> entries;
    // entries.size(), changed under lock, read without it.
    std::atomic<std::size_t> length{0};
    bool pending = false;
    // A drain run is armed or running: posts and flushes need not arm one.
    bool armed = false;
    timeout drain;
};

namespace {

forever<bus_queue> pbxsrv_storage;
forever<bus_queue> out_storage;

// Lock labels and step numbers of one queue's operations.
struct queue_labels {
    const char* post;
    int post_lock, post_unlock;
    const char* flush;
    int flush_lock, flush_unlock;
    const char* drain;
    int drain_lock, drain_unlock_before, drain_lock_after, drain_unlock_end, drain_yield;
};

// The posts that a timer pass of the server half gathers before it arms the
// control half's drain itself.
constexpr std::size_t out_post_batch = 64;

constexpr queue_labels pbxsrv_labels = {"pbxsrv_post", 1, 2, "pbxsrv_flush", 1, 2, "pbxsrv_soap", 2, 3, 6, 7, 8};
constexpr queue_labels out_labels = {"out_post", 90, 93, "out_flush", 102, 105, "telmond_soap", 1, 2, 3, 4, 5};

// Appends the entry; true when it was appended. arm_now: the list holds at
// least arm_from entries and no drain run is armed or running (such a run
// takes the entry): the caller is to arm one, which this marks armed.
// Otherwise the pending flag asks the next flush to arm it.
bool append(bus_queue& q, const queue_labels& l, const shared_string& message, std::size_t arm_from, bool& arm_now)
{
    arm_now = false;
    if (message.empty())
        return false;
    shared_string entry(message);
    // The entry is read on the other half's thread while the poster may
    // still hold views of the same buffer: it must never move.
    entry.pin();
    q.lock.lock(l.post, l.post_lock);
    q.entries.push_back(std::move(entry));
    q.length.store(q.entries.size(), std::memory_order_relaxed);
    q.pending = true;
    if (!q.armed && q.entries.size() >= arm_from) {
        q.armed = true;
        q.pending = false;
        arm_now = true;
    }
    q.lock.unlock(l.post, l.post_unlock);
    return true;
}

// Clears the pending flag; true when it was set and no drain run is armed
// or running (which would take the entries anyway): the caller is then to
// arm one, which this marks armed.
bool take_pending(bus_queue& q, const queue_labels& l)
{
    q.lock.lock(l.flush, l.flush_lock);
    const bool arm_now = q.pending && !q.armed;
    q.pending = false;
    if (arm_now)
        q.armed = true;
    q.lock.unlock(l.flush, l.flush_unlock);
    return arm_now;
}

// Arms the drain with delay 0; a run that is still pending is replaced.
// Takes the timer lock: never called with the queue's mutex held.
void arm(bus_queue& q, timeout_queue& target, void (*drainer)())
{
    q.drain.callback(target, 0, callback_argument(drainer));
}

// Runs with half, the mutex of the half that dispatches, held once: a
// lock_first waiter of it (the media thread) comes in between two entries,
// as a drain runs for as long as posts keep coming.
//
// The datagrams that the entries hand to UDP sockets leave in batches
// (udp_batch_scope) while more entries wait: what is queued goes out when
// the batch is full, when the drain ends and before another thread may
// take the half's mutex (whose sockets it may close). The datagrams of an
// entry that comes alone leave at once.
void drain(bus_queue& q, const queue_labels& l, void (*dispatch)(const shared_string&), mutex& half)
{
    udp_batch_scope datagrams;
    q.lock.lock(l.drain, l.drain_lock);
    while (!q.entries.empty()) {
        shared_string entry = std::move(q.entries.front());
        q.entries.pop_front();
        q.length.store(q.entries.size(), std::memory_order_relaxed);
        const bool more = !q.entries.empty();
        q.lock.unlock(l.drain, l.drain_unlock_before);
        datagrams.expect_more(more);
        dispatch(entry);
        entry.clear();
        if (half.first_waiter())
            datagrams.flush();
        half.let_first_in(l.drain, l.drain_yield);
        q.lock.lock(l.drain, l.drain_lock_after);
    }
    // Found empty under the lock: the next post or flush arms a new run.
    q.armed = false;
    q.lock.unlock(l.drain, l.drain_unlock_end);
}

} // namespace

bus_queue& pbxsrv_queue = pbxsrv_storage.value;
bus_queue& out_queue = out_storage.value;

std::size_t bus_queue_size(bus_queue& queue)
{
    queue.lock.lock("bus_queue_size", 1);
    const std::size_t n = queue.entries.size();
    queue.lock.unlock("bus_queue_size", 2);
    return n;
}

std::size_t bus_queue_backlog(const bus_queue& queue) { return queue.length.load(std::memory_order_relaxed); }

bool pbxsrv_backlogged() { return bus_queue_backlog(pbxsrv_queue) >= pbxsrv_receive_limit; }

std::vector<shared_string> bus_queue_entries(bus_queue& queue)
{
    queue.lock.lock("bus_queue_entries", 1);
    std::vector<shared_string> out(queue.entries.begin(), queue.entries.end());
    queue.lock.unlock("bus_queue_entries", 2);
    return out;
}

void pbxsrv_post(const shared_string& message)
{
    bool arm_now = false;
    append(pbxsrv_queue, pbxsrv_labels, message, SIZE_MAX, arm_now);
}

void pbxsrv_flush()
{
    if (take_pending(pbxsrv_queue, pbxsrv_labels))
        arm(pbxsrv_queue, srv_timer_queue, pbxsrv_soap);
}

void pbxsrv_soap()
{
    srv_run_mutex.must_own("pbxsrv_soap", 1);
    drain(pbxsrv_queue, pbxsrv_labels, pbxsrv_dispatch, srv_run_mutex);
}

void out_post(const shared_string& message)
{
    // A thread whose serving pass flushes toward the control half next
    // (the SIP and RTP timer threads) hands over its posts in batches: at
    // the end of the pass, or at out_post_batch entries.
    const std::size_t arm_from = timeout_queue::current_pass_flush() == out_flush ? out_post_batch : 1;
    bool arm_now = false;
    append(out_queue, out_labels, message, arm_from, arm_now);
    if (arm_now)
        arm(out_queue, ctrl_timer_queue, telmond_soap);
}

void out_flush()
{
    if (take_pending(out_queue, out_labels))
        arm(out_queue, ctrl_timer_queue, telmond_soap);
}

void telmond_soap() { drain(out_queue, out_labels, ctrl_dispatch, ctrl_run_mutex); }

void pbxsrv_stop()
{
    srv_run_mutex.lock("pbxsrv_stop", 1);
    logging_on = false;
}

} // namespace pbx

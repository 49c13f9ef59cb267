#include "bus/queues.h"

#include <deque>
#include <new>
#include <utility>

#include "bus/dispatch.h"
#include "core/callback.h"
#include "core/logging.h"
#include "core/timeout.h"

namespace pbx {

class bus_queue {
public:
    mutex lock;
    std::deque<shared_string> entries;
    bool pending = false;
    timeout drain;
};

namespace {

// Storage that is built but never destroyed.
template <class T>
union forever {
    constexpr forever() : value() {}
    ~forever() {}
    T value;
};

constinit forever<mutex> ctrl_run_storage;
constinit forever<mutex> srv_run_storage;
forever<bus_queue> pbxsrv_storage;
forever<bus_queue> out_storage;

// Lock labels and step numbers of one queue's operations.
struct queue_labels {
    const char* post;
    int post_lock, post_unlock;
    const char* flush;
    int flush_lock, flush_unlock;
    const char* drain;
    int drain_lock, drain_unlock_before, drain_lock_after, drain_unlock_end;
};

constexpr queue_labels pbxsrv_labels = {"pbxsrv_post", 1, 2, "pbxsrv_flush", 1, 2, "pbxsrv_soap", 2, 3, 6, 7};
constexpr queue_labels out_labels = {"out_post", 90, 93, "out_flush", 102, 105, "telmond_soap", 1, 2, 3, 4};

// Appends the entry; true when it was appended.
bool append(bus_queue& q, const queue_labels& l, const shared_string& message)
{
    if (message.empty())
        return false;
    shared_string entry(message);
    // The entry is read on the other half's thread while the poster may
    // still hold views of the same buffer: it must never move.
    entry.pin();
    q.lock.lock(l.post, l.post_lock);
    q.entries.push_back(std::move(entry));
    q.pending = true;
    q.lock.unlock(l.post, l.post_unlock);
    return true;
}

// Clears the pending flag; true when it was set.
bool take_pending(bus_queue& q, const queue_labels& l)
{
    q.lock.lock(l.flush, l.flush_lock);
    const bool was = q.pending;
    q.pending = false;
    q.lock.unlock(l.flush, l.flush_unlock);
    return was;
}

// Arms the drain with delay 0; a run that is still pending is replaced.
// Takes the timer lock: never called with the queue's mutex held.
void arm(bus_queue& q, timeout_queue& target, void (*drainer)())
{
    q.drain.callback(target, 0, callback_argument(drainer));
}

void drain(bus_queue& q, const queue_labels& l, void (*dispatch)(const shared_string&))
{
    q.lock.lock(l.drain, l.drain_lock);
    while (!q.entries.empty()) {
        shared_string entry = std::move(q.entries.front());
        q.entries.pop_front();
        q.lock.unlock(l.drain, l.drain_unlock_before);
        dispatch(entry);
        entry.clear();
        q.lock.lock(l.drain, l.drain_lock_after);
    }
    q.lock.unlock(l.drain, l.drain_unlock_end);
}

} // namespace

mutex& ctrl_run_mutex = ctrl_run_storage.value;
mutex& srv_run_mutex = srv_run_storage.value;
bus_queue& pbxsrv_queue = pbxsrv_storage.value;
bus_queue& out_queue = out_storage.value;

std::size_t bus_queue_size(bus_queue& queue)
{
    queue.lock.lock("bus_queue_size", 1);
    const std::size_t n = queue.entries.size();
    queue.lock.unlock("bus_queue_size", 2);
    return n;
}

std::vector<shared_string> bus_queue_entries(bus_queue& queue)
{
    queue.lock.lock("bus_queue_entries", 1);
    std::vector<shared_string> out(queue.entries.begin(), queue.entries.end());
    queue.lock.unlock("bus_queue_entries", 2);
    return out;
}

void pbxsrv_post(const shared_string& message) { append(pbxsrv_queue, pbxsrv_labels, message); }

void pbxsrv_flush()
{
    if (take_pending(pbxsrv_queue, pbxsrv_labels))
        arm(pbxsrv_queue, srv_timer_queue, pbxsrv_soap);
}

void pbxsrv_soap()
{
    srv_run_mutex.must_own("pbxsrv_soap", 1);
    drain(pbxsrv_queue, pbxsrv_labels, pbxsrv_dispatch);
}

void out_post(const shared_string& message)
{
    if (append(out_queue, out_labels, message))
        arm(out_queue, ctrl_timer_queue, telmond_soap);
}

void out_flush()
{
    if (take_pending(out_queue, out_labels))
        arm(out_queue, ctrl_timer_queue, telmond_soap);
}

void telmond_soap() { drain(out_queue, out_labels, ctrl_dispatch); }

void pbxsrv_stop()
{
    srv_run_mutex.lock("pbxsrv_stop", 1);
    logging_on = false;
}

} // namespace pbx

#include "core/timeout.h"

#include <utility>

#include <new>

#include "core/time_ms.h"
#include "plat/semaphore.h"

namespace pbx {

namespace {

// Built on first use and never destroyed: global objects of other units
// may arm or clear timeouts before main and after exit.
mutex& the_lock()
{
    alignas(mutex) static unsigned char storage[sizeof(mutex)];
    static mutex* instance = new (storage) mutex;
    return *instance;
}

// The flush of the serve loop the thread runs in.
thread_local void (*pass_flush)() = nullptr;

// Shared by all queues; 0 stands for no entry and is skipped on wrap.
uint32_t timeout_sequence = 1;

uint32_t take_sequence()
{
    uint32_t s = timeout_sequence++;
    if (s == 0)
        s = timeout_sequence++;
    return s;
}

} // namespace

mutex& timeout_lock = the_lock();

timeout_queue ctrl_timer_queue;
timeout_queue srv_timer_queue;
timeout_queue rtp_timer_queue;

// ---- timeout_queue ----

timeout_queue::~timeout_queue()
{
    mutex& lock = the_lock();
    lock.lock("timeout_queue::~timeout_queue", 1);
    for (auto& [deadline, e] : entries_)
        e.owner->queue = nullptr;
    entries_.clear();
    wakeup_ = nullptr;
    lock.unlock("timeout_queue::~timeout_queue", 2);
}

void timeout_queue::insert(timeout& t, int64_t deadline, callback_argument&& argument)
{
    mutex& lock = the_lock();
    lock.must_own("timeout_queue::insert", 1);
    uint32_t sequence = take_sequence();
    // A multimap inserts behind the entries with an equal key.
    auto it = entries_.emplace(deadline, entry{&t, sequence});
    if (it == entries_.begin()) {
        lock.must_own("timeout_queue::trigger_wakeup_nolock", 1);
        if (wakeup_ != nullptr)
            wakeup_->release(1);
    }
    t.position = it;
    t.argument = std::move(argument);
}

int32_t timeout_queue::delay(int64_t& now, uint32_t& id)
{
    mutex& lock = the_lock();
    lock.lock("timeout_queue::delay", 1);
    now = ticks_now();
    if (entries_.empty()) {
        lock.unlock("timeout_queue::delay", 2);
        return -1;
    }
    auto first = entries_.begin();
    id = first->second.sequence;
    const int64_t left = first->first - now;
    lock.unlock("timeout_queue::delay", 3);
    if (left <= 0)
        return 0;
    // Rounded up: the serving loop runs the entry when the wait ends, and a
    // wait that ended before the deadline would run it early, so that a
    // timer that checks its deadline finds nothing due and arms itself
    // again for the same one, pass after pass, until it has come.
    int64_t ms = ms_from_ticks(left);
    if (ms * counter_frequency / 1000 < left)
        ++ms;
    // Far deadlines wait in steps of the longest wait the type can hold.
    return ms > INT32_MAX ? INT32_MAX : int32_t(ms);
}

uint32_t timeout_queue::wait_id()
{
    mutex& lock = the_lock();
    lock.lock("timeout_queue::wait_id", 1);
    uint32_t id = entries_.empty() ? 0 : entries_.begin()->second.sequence;
    lock.unlock("timeout_queue::wait_id", 2);
    return id;
}

int64_t timeout_queue::earliest_deadline()
{
    mutex& lock = the_lock();
    lock.lock("timeout_queue::earliest_deadline", 1);
    const int64_t deadline = entries_.empty() ? INT64_MAX : entries_.begin()->first;
    lock.unlock("timeout_queue::earliest_deadline", 2);
    return deadline;
}

void timeout_queue::next()
{
    next_if_due(INT64_MAX);
}

bool timeout_queue::next_if_due(int64_t now)
{
    mutex& lock = the_lock();
    lock.lock("timeout_queue::next_if_due", 1);
    if (entries_.empty() || entries_.begin()->first > now) {
        lock.unlock("timeout_queue::next_if_due", 2);
        return false;
    }
    auto first = entries_.begin();
    timeout* fired = first->second.owner;
    // The values move out: the timeout keeps what drop_values leaves.
    callback_argument run(std::move(fired->argument));
    fired->queue = nullptr;
    entries_.erase(first);
    lock.unlock("timeout_queue::next_if_due", 3);
    run.call();
    return true;
}

void timeout_queue::register_wakeup(plat::semaphore* semaphore)
{
    mutex& lock = the_lock();
    lock.lock("timeout_queue::register_wakeup", 1);
    wakeup_ = semaphore;
    lock.unlock("timeout_queue::register_wakeup", 2);
}

void timeout_queue::unregister_wakeup()
{
    register_wakeup(nullptr);
}

std::size_t timeout_queue::size()
{
    mutex& lock = the_lock();
    lock.lock("timeout_queue::size", 1);
    std::size_t n = entries_.size();
    lock.unlock("timeout_queue::size", 2);
    return n;
}

void timeout_queue::serve(mutex& half_mutex, const char* label, void (*flush)(),
                          const std::atomic<bool>* stop, void (*run_next)(timeout_queue& queue))
{
    plat::semaphore semaphore(0, INT32_MAX);
    void (*const outer_flush)() = pass_flush;
    pass_flush = flush;
    half_mutex.lock(label, 1);
    while (stop == nullptr || !stop->load(std::memory_order_acquire)) {
        if (flush != nullptr)
            flush();
        // Registered before the delay is computed: an insertion of an
        // earlier entry after that point releases the semaphore, and the
        // count makes the wait below return at once.
        register_wakeup(&semaphore);
        int64_t now = 0;
        uint32_t id = 0;
        int32_t ms = delay(now, id);
        if (ms != 0) {
            half_mutex.unlock(label, 2);
            bool woken = semaphore.wait(ms);
            half_mutex.lock(label, 3);
            unregister_wakeup();
            // A deadline beyond the longest wait is not due yet either.
            if (woken || ms == INT32_MAX)
                continue;
        } else {
            unregister_wakeup();
        }
        // Still the entry that was due: neither cleared nor overtaken.
        if (wait_id() == id) {
            if (run_next != nullptr)
                run_next(*this);
            else
                next();
            // Entries due one after the other would keep the mutex for as
            // long as they come.
            half_mutex.let_first_in(label, 4);
        }
    }
    // What the last pass posted is handed over before the loop ends.
    if (flush != nullptr)
        flush();
    half_mutex.unlock(label, 2);
    pass_flush = outer_flush;
}

void (*timeout_queue::current_pass_flush())()
{
    return pass_flush;
}

// ---- timeout ----

timeout::timeout(const timeout& other)
{
    mutex& lock = the_lock();
    lock.lock("timeout::timeout", 1);
    if (other.queue != nullptr)
        arm_nolock(*other.queue, other.position->first, callback_argument(other.argument));
    lock.unlock("timeout::timeout", 2);
}

timeout& timeout::operator=(const timeout& other)
{
    if (this == &other)
        return *this;
    mutex& lock = the_lock();
    lock.lock("timeout::operator =", 1);
    disarm_nolock();
    if (other.queue != nullptr)
        arm_nolock(*other.queue, other.position->first, callback_argument(other.argument));
    lock.unlock("timeout::operator =", 2);
    return *this;
}

timeout::~timeout()
{
    clear();
}

void timeout::callback(timeout_queue& target, int64_t delay, callback_argument arg)
{
    mutex& lock = the_lock();
    lock.lock("timeout::callback", 1);
    int64_t now = ticks_now();
    arm_nolock(target, delay > 0 ? now + delay : now, std::move(arg));
    lock.unlock("timeout::callback", 2);
}

void timeout::callback(timeout_queue& target, at_ticks deadline, callback_argument arg)
{
    mutex& lock = the_lock();
    lock.lock("timeout::callback", 1);
    arm_nolock(target, deadline.value, std::move(arg));
    lock.unlock("timeout::callback", 2);
}

void timeout::arm_nolock(timeout_queue& target, int64_t deadline, callback_argument&& arg)
{
    // arg is a value of its own, so disarming (which drops this timeout's
    // values) leaves it whole, also when it was copied from them.
    disarm_nolock();
    queue = &target;
    target.insert(*this, deadline, std::move(arg));
}

void timeout::disarm_nolock()
{
    if (queue != nullptr) {
        queue->entries_.erase(position);
        queue = nullptr;
    }
    argument.drop_values();
}

void timeout::clear()
{
    mutex& lock = the_lock();
    lock.lock("timeout::clear", 1);
    disarm_nolock();
    lock.unlock("timeout::clear", 2);
}

void timeout::clear_nolock()
{
    the_lock().must_own("timeout::clear_nolock", 1);
    disarm_nolock();
}

int32_t timeout::remaining_seconds() const
{
    if (queue == nullptr)
        return 0;
    return seconds_until(ticks_now());
}

int32_t timeout::seconds_until(int64_t t) const
{
    if (queue == nullptr)
        return 0;
    return int32_t((ms_from_ticks(position->first - t) + 500) / 1000);
}

} // namespace pbx

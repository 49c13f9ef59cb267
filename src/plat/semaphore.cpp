/*
 * Counts units under a mutex, with a condition variable on which takers sleep while the count is
 * zero. release raises the count and wakes sleepers; a woken thread checks the count again under
 * the mutex, since another may have taken the unit first.
 */
#include "plat/semaphore.h"

#include "plat/clock.h"

#include <time.h>

namespace pbx::plat {

semaphore::semaphore(int32_t initial, int32_t maximum)
    : count_(initial < 0 ? 0 : initial), maximum_(maximum < 1 ? 1 : maximum)
{
    if (count_ > maximum_)
        count_ = maximum_;
    pthread_mutex_init(&lock_, nullptr);
    pthread_condattr_t attr;
    pthread_condattr_init(&attr);
    // Time-outs run on the monotonic clock: setting the wall clock must
    // neither stretch nor cut a wait.
    pthread_condattr_setclock(&attr, CLOCK_MONOTONIC);
    pthread_cond_init(&changed_, &attr);
    pthread_condattr_destroy(&attr);
}

semaphore::~semaphore()
{
    pthread_cond_destroy(&changed_);
    pthread_mutex_destroy(&lock_);
}

bool semaphore::release(int32_t count)
{
    if (count <= 0)
        return false;
    pthread_mutex_lock(&lock_);
    // Compared with the room left, because count_ + count could overflow: at 3 of a maximum of 5,
    // release(2) passes and release(3) changes nothing.
    bool ok = count <= maximum_ - count_;
    if (ok) {
        count_ += count;
        if (count == 1)
            pthread_cond_signal(&changed_);
        else
            pthread_cond_broadcast(&changed_);
    }
    pthread_mutex_unlock(&lock_);
    return ok;
}

bool semaphore::wait(int32_t timeout_ms)
{
    timespec deadline{};
    // Fixed before the mutex is taken, so time spent getting the mutex counts too.
    if (timeout_ms > 0)
        deadline = monotonic_deadline(timeout_ms);
    pthread_mutex_lock(&lock_);
    bool timed_out = false;
    while (count_ == 0 && !timed_out) {
        if (timeout_ms < 0)
            pthread_cond_wait(&changed_, &lock_);
        else if (timeout_ms == 0)
            timed_out = true;
        else
            // Spurious wake-ups loop back to the same absolute deadline.
            timed_out = pthread_cond_timedwait(&changed_, &lock_, &deadline) != 0 && count_ == 0;
    }
    // The count decides, so a unit that arrives just as the time runs out is still taken.
    bool taken = count_ > 0;
    if (taken)
        --count_;
    pthread_mutex_unlock(&lock_);
    return taken;
}

} // namespace pbx::plat

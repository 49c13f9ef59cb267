#pragma once
// Counting semaphore with a time-out on the monotonic clock.
#include <cstdint>
#include <pthread.h>

namespace pbx::plat {

class semaphore {
public:
    explicit semaphore(int32_t initial = 0, int32_t maximum = INT32_MAX);
    ~semaphore();
    semaphore(const semaphore&) = delete;
    semaphore& operator=(const semaphore&) = delete;

    // Adds count to the semaphore and wakes as many waiters. Adds nothing
    // and returns false when count is not positive or the count would go
    // above the maximum.
    bool release(int32_t count = 1);
    // Takes one count, waiting at most timeout_ms milliseconds for it; a
    // negative time-out waits without limit, 0 only tries. True when a
    // count was taken, false when the time ran out.
    bool wait(int32_t timeout_ms);

private:
    pthread_mutex_t lock_;
    pthread_cond_t changed_;
    int32_t count_;
    int32_t maximum_;
};

} // namespace pbx::plat

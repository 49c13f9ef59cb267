#pragma once
// Recursive mutex: the owning thread may take it again and releases it as
// often as it took it. Constant-initialised and without a destructor, so it
// may guard memory that is allocated and freed before main and after exit.
#include <cstdint>
#include <pthread.h>

namespace pbx::plat {

class recursive_mutex {
public:
    constexpr recursive_mutex() noexcept : handle_(PTHREAD_RECURSIVE_MUTEX_INITIALIZER_NP) {}
    recursive_mutex(const recursive_mutex&) = delete;
    recursive_mutex& operator=(const recursive_mutex&) = delete;

    // Waits without limit.
    void lock() { pthread_mutex_lock(&handle_); }
    // Takes the mutex only when that needs no wait.
    bool try_lock() { return pthread_mutex_trylock(&handle_) == 0; }
    // Waits at most timeout_ms milliseconds on the monotonic clock; a
    // negative time-out waits without limit. False when the time ran out.
    bool lock_for(int32_t timeout_ms);
    // Releases one level. False when the calling thread does not hold it.
    bool unlock() { return pthread_mutex_unlock(&handle_) == 0; }

private:
    pthread_mutex_t handle_;
};

} // namespace pbx::plat

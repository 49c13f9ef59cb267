#include "plat/recursive_mutex.h"

#include "plat/clock.h"

#include <errno.h>
#include <time.h>

#if defined(PBX_TSAN)
// ThreadSanitizer does not see pthread_mutex_clocklock; tell it about the
// lock taken there so that the unlock (which it does see) pairs with it.
#include <sanitizer/tsan_interface.h>
#endif

namespace pbx::plat {

bool recursive_mutex::lock_for(int32_t timeout_ms)
{
    if (timeout_ms < 0) {
        lock();
        return true;
    }
    // A free mutex needs no clock reading.
    if (try_lock())
        return true;
    const timespec deadline = monotonic_deadline(timeout_ms);
#if defined(PBX_TSAN)
    __tsan_mutex_pre_lock(&handle_, __tsan_mutex_try_lock);
#endif
    int r;
    do
        r = pthread_mutex_clocklock(&handle_, CLOCK_MONOTONIC, &deadline);
    while (r == EINTR);
#if defined(PBX_TSAN)
    __tsan_mutex_post_lock(&handle_, r == 0 ? __tsan_mutex_try_lock : __tsan_mutex_try_lock_failed, 0);
#endif
    return r == 0;
}

} // namespace pbx::plat

#pragma once
// The ring lock of a string's buffer (ring_locks), for the string code's own
// use (shared_string.cpp, string_text.cpp).
#include "core/shared_string.h"

namespace pbx {

// Holds the ring lock of the string's buffer for its scope; nothing when the
// string has no buffer or the process is single-threaded. The buffer is read
// again under the lock: another thread's relocation of the ring may have
// moved the string meanwhile (it holds the old and the new buffer's stripes).
class ring_guard {
public:
    explicit ring_guard(const shared_string& s)
    {
        if (!pool_locking_needed())
            return;
        for (;;) {
            pool_block* b = __atomic_load_n(&s.buffer, __ATOMIC_RELAXED);
            if (!b)
                return;
            ring_stripe* taken = ring_locks::lock(ring_locks::stripe_of(b));
            if (__atomic_load_n(&s.buffer, __ATOMIC_RELAXED) == b) {
                taken_ = taken;
                return;
            }
            if (taken)
                ring_locks::unlock(taken);
        }
    }
    ~ring_guard()
    {
        if (taken_)
            ring_locks::unlock(taken_);
    }
    ring_guard(const ring_guard&) = delete;
    ring_guard& operator=(const ring_guard&) = delete;

private:
    // The stripe this guard took; null when it took none (no buffer, no
    // locking, or the thread held the stripe already).
    ring_stripe* taken_ = nullptr;
};

} // namespace pbx

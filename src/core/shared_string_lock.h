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
            stripe_ = ring_locks::stripe_of(b);
            ring_locks::lock(stripe_);
            if (__atomic_load_n(&s.buffer, __ATOMIC_RELAXED) == b) {
                locked_ = true;
                return;
            }
            ring_locks::unlock(stripe_);
        }
    }
    ~ring_guard()
    {
        if (locked_)
            ring_locks::unlock(stripe_);
    }
    ring_guard(const ring_guard&) = delete;
    ring_guard& operator=(const ring_guard&) = delete;

private:
    uint32_t stripe_ = 0;
    bool locked_ = false;
};

} // namespace pbx

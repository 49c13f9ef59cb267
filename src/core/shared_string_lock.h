#pragma once
// The ring lock of a string's buffer (ring_locks), for the string code's own
// use (shared_string.cpp, string_text.cpp).
#include "core/shared_string.h"

#include <type_traits>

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
    // The same lock the short way, for the hot paths that should need no
    // frame: true when the lock is held now (taken names the stripe to give
    // back with ring_locks::unlock, null when no lock is needed: a single
    // thread, or s without buffer, as above); false when it could not be
    // taken at once (the stripe is busy or this thread's already, or s moved
    // meanwhile). Nothing is held then, and the caller goes the long way, a
    // ring_guard.
    [[gnu::always_inline]] static bool quick(const shared_string& s, ring_stripe*& taken)
    {
        taken = nullptr;
        if (!pool_locking_needed())
            return true;
        pool_block* const b = __atomic_load_n(&s.buffer, __ATOMIC_RELAXED);
        if (!b)
            return true;
        ring_stripe* const stripe = ring_locks::take_if_free(ring_locks::stripe_of(b));
        if (!stripe)
            return false;
        if (__atomic_load_n(&s.buffer, __ATOMIC_RELAXED) != b) {
            ring_locks::unlock(stripe);
            return false;
        }
        taken = stripe;
        return true;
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

// The long way of under_ring_lock, in a function of its own.
template <auto body, class... Args>
[[gnu::noinline]] auto under_ring_guard(const shared_string& s, Args... args) noexcept
{
    ring_guard guard(s);
    return body(args...);
}

// Calls body(args...) under the ring lock of s and gives back what it
// returns (nothing, or a scalar: a string comes back through a pointer
// argument): the short way (ring_guard::quick) in line, so that the hot
// paths of the string code need no frame of their own, else the long way.
// Body (a function known at compile time, which throws nothing) runs once
// either way; it may take the same lock again.
template <auto body, class... Args>
[[gnu::always_inline]] inline auto under_ring_lock(const shared_string& s, Args... args)
{
    ring_stripe* taken;
    if (!ring_guard::quick(s, taken)) [[unlikely]]
        return under_ring_guard<body>(s, args...);
    if constexpr (std::is_void_v<decltype(body(args...))>) {
        body(args...);
        if (taken)
            ring_locks::unlock(taken);
    } else {
        static_assert(std::is_scalar_v<decltype(body(args...))>);
        const auto result = body(args...);
        if (taken)
            ring_locks::unlock(taken);
        return result;
    }
}

} // namespace pbx

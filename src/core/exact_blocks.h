#pragma once
// Small allocations at their exact size. The pool's classes double, so a
// record of 420 bytes takes a block of 528 and one of 56 a block of 144;
// records that live as long as a registration (map nodes, row cells) are
// instead carved, in multiples of 16 bytes, from chunks that are themselves
// pool blocks (so the pool's counters still see every byte), with one free
// list per size: a freed piece goes to the next request of the same size.
// Requests above exact_largest bytes are ordinary pool blocks, and from 64 KB
// on whole pages of the system (plat/pages.h), which leave the resident set
// when given back; the pool's counters do not see those.
//
// Any thread; the lists are changed under pool_lock.
#include <cstddef>
#include <new>

namespace pbx {

inline constexpr size_t exact_largest = 2048;

// Room for bytes (> 0), 16-byte aligned; give it back with the same size.
void* take_exact(size_t bytes);
void give_exact(void* piece, size_t bytes);

// Bytes of the chunks taken from the pool so far, and of the pieces handed
// out and not given back (tests).
size_t exact_chunk_bytes();
size_t exact_bytes_in_use();

// An allocator for the node-based containers of long-lived records.
template <class T>
struct exact_allocator {
    using value_type = T;
    exact_allocator() = default;
    template <class U>
    exact_allocator(const exact_allocator<U>&) noexcept {}
    T* allocate(size_t n) { return static_cast<T*>(take_exact(n * sizeof(T))); }
    void deallocate(T* p, size_t n) noexcept { give_exact(p, n * sizeof(T)); }
    template <class U>
    bool operator==(const exact_allocator<U>&) const noexcept { return true; }
};

} // namespace pbx

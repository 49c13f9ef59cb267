// The program's global operator new and delete in every form: the memory
// pool serves every allocation whose alignment it meets (16 bytes), the
// C library the few over-aligned ones. An allocation never returns null:
// when the heap refuses, the process ends with a message.
#include "core/memory_pool.h"

#include <cstdlib>
#include <new>

namespace {

constexpr size_t pool_alignment = 16;
static_assert(alignof(std::max_align_t) <= pool_alignment);

void* pooled(size_t n)
{
    // operator new(0) must still give a distinct pointer.
    return pbx::pool_new(n ? n : 1);
}

void* over_aligned(size_t n, std::align_val_t al)
{
    const size_t a = size_t(al);
    if (a <= pool_alignment)
        return pooled(n);
    if (n > SIZE_MAX - a)
        pbx::pool_out_of_memory(n);
    size_t rounded = (n + a - 1) / a * a;
    if (rounded == 0)
        rounded = a;
    void* p = std::aligned_alloc(a, rounded);
    if (!p)
        pbx::pool_out_of_memory(rounded);
    return p;
}

void release_aligned(void* p, std::align_val_t al) noexcept
{
    if (size_t(al) <= pool_alignment)
        pbx::pool_delete(p);
    else
        std::free(p);
}

} // namespace

void* operator new(size_t n) { return pooled(n); }
void* operator new[](size_t n) { return pooled(n); }
void* operator new(size_t n, const std::nothrow_t&) noexcept { return pooled(n); }
void* operator new[](size_t n, const std::nothrow_t&) noexcept { return pooled(n); }
void* operator new(size_t n, std::align_val_t al) { return over_aligned(n, al); }
void* operator new[](size_t n, std::align_val_t al) { return over_aligned(n, al); }
void* operator new(size_t n, std::align_val_t al, const std::nothrow_t&) noexcept { return over_aligned(n, al); }
void* operator new[](size_t n, std::align_val_t al, const std::nothrow_t&) noexcept { return over_aligned(n, al); }

void operator delete(void* p) noexcept { pbx::pool_delete(p); }
void operator delete[](void* p) noexcept { pbx::pool_delete(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { pbx::pool_delete(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { pbx::pool_delete(p); }
void operator delete(void* p, size_t) noexcept { pbx::pool_delete(p); }
void operator delete[](void* p, size_t) noexcept { pbx::pool_delete(p); }
void operator delete(void* p, std::align_val_t al) noexcept { release_aligned(p, al); }
void operator delete[](void* p, std::align_val_t al) noexcept { release_aligned(p, al); }
void operator delete(void* p, std::align_val_t al, const std::nothrow_t&) noexcept { release_aligned(p, al); }
void operator delete[](void* p, std::align_val_t al, const std::nothrow_t&) noexcept { release_aligned(p, al); }
void operator delete(void* p, size_t, std::align_val_t al) noexcept { release_aligned(p, al); }
void operator delete[](void* p, size_t, std::align_val_t al) noexcept { release_aligned(p, al); }

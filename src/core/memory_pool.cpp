#include "core/memory_pool.h"

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <new>

#if PBX_ASAN
#include <sanitizer/asan_interface.h>
#include <sanitizer/lsan_interface.h>
#define POOL_POISON(p, n) ASAN_POISON_MEMORY_REGION((p), (n))
#define POOL_UNPOISON(p, n) ASAN_UNPOISON_MEMORY_REGION((p), (n))
#else
#define POOL_POISON(p, n) ((void)(p), (void)(n))
#define POOL_UNPOISON(p, n) ((void)(p), (void)(n))
#endif

namespace pbx {

namespace {

constexpr size_t header_bytes = sizeof(pool_block);

constexpr uint32_t class_capacity(int i) { return (uint32_t(1) << (6 + i)) - 20; }
constexpr uint32_t class_refill(int i) { return i <= 6 ? uint32_t(128) >> i : 1; }


// The lock lives in a holder that is never destroyed: memory is still freed
// by static destructors after main returns.
union lock_holder {
    std::recursive_mutex mutex;
    constexpr lock_holder() : mutex() {}
    ~lock_holder() {}
};
constinit lock_holder pool_mutex;

void add(std::atomic<uint64_t>& counter, uint64_t n)
{
    counter.store(counter.load(std::memory_order_relaxed) + n, std::memory_order_relaxed);
}

void refill(int i)
{
    size_class& cls = pool_classes[i];
    const size_t span = pool_class_span(i);
    size_t piece_bytes;
    if (__builtin_mul_overflow(size_t(cls.refill_count), span, &piece_bytes))
        pool_out_of_memory(SIZE_MAX);
    char* piece = static_cast<char*>(std::malloc(piece_bytes));
    if (!piece)
        pool_out_of_memory(piece_bytes);
    // Carved in address order, each pushed on the front of both lists, so the
    // last block of the piece is handed out first.
    for (uint32_t k = 0; k < cls.refill_count; ++k) {
        auto* b = reinterpret_cast<pool_block*>(piece + k * span);
        b->all_next = cls.all_head;
        b->free_next = cls.free_head;
        b->owner = nullptr;
        b->capacity = cls.capacity;
        b->flags = 0;
        cls.all_head = b;
        cls.free_head = b;
    }
    POOL_POISON(piece, piece_bytes);
#if PBX_ASAN
    // Pieces live as long as the process; the leak checker would not follow
    // the links in the poisoned headers.
    __lsan_ignore_object(piece);
#endif
    cls.blocks_created.store(cls.blocks_created.load(std::memory_order_relaxed) + cls.refill_count,
                             std::memory_order_relaxed);
    add(pool_capacity_bytes, uint64_t(cls.capacity) * cls.refill_count);
    add(heap_bytes_taken, uint64_t(piece_bytes));
}

pool_block* alloc_large(size_t n, shared_string* owner)
{
    if (n > SIZE_MAX - pool_large_rounding - header_bytes)
        pool_out_of_memory(n);
    const size_t rounded = (n + pool_large_rounding - 1) & ~(pool_large_rounding - 1);
    const size_t total = rounded + header_bytes;
    auto* b = static_cast<pool_block*>(std::malloc(total));
    if (!b)
        pool_out_of_memory(total);
    b->all_next = nullptr;
    b->large_bytes = rounded;
    b->owner = owner;
    b->capacity = rounded > UINT32_MAX ? UINT32_MAX : uint32_t(rounded);
    b->flags = 0;
    POOL_POISON(b, total);
    POOL_UNPOISON(b->bytes(), n);
    large_block_count.store(large_block_count.load(std::memory_order_relaxed) + 1,
                            std::memory_order_relaxed);
    add(pool_capacity_bytes, rounded);
    add(heap_bytes_taken, total);
    return b;
}

} // namespace

#define POOL_CLASS(i) {class_capacity(i), class_refill(i), nullptr, nullptr, 0}
constinit size_class pool_classes[pool_class_count] = {
    POOL_CLASS(0),  POOL_CLASS(1),  POOL_CLASS(2),  POOL_CLASS(3),  POOL_CLASS(4),  POOL_CLASS(5),
    POOL_CLASS(6),  POOL_CLASS(7),  POOL_CLASS(8),  POOL_CLASS(9),  POOL_CLASS(10), POOL_CLASS(11),
    POOL_CLASS(12), POOL_CLASS(13), POOL_CLASS(14), POOL_CLASS(15), POOL_CLASS(16), POOL_CLASS(17),
    POOL_CLASS(18), POOL_CLASS(19), POOL_CLASS(20),
};
#undef POOL_CLASS
static_assert(class_capacity(20) == pool_largest_class_capacity);
static_assert(pool_class_span(0) == 80 && pool_class_span(20) == (size_t(1) << 26) + 16);

constinit std::atomic<uint64_t> pool_capacity_bytes{0};
constinit std::atomic<uint64_t> heap_bytes_taken{0};
constinit std::atomic<uint64_t> heap_bytes_returned{0};
constinit std::atomic<int64_t> large_block_count{0};
constinit std::atomic<bool> single_thread_mode{true};
constinit pool_lock_type pool_lock;

void pool_lock_type::lock()
{
    if (pool_locking_needed())
        pool_mutex.mutex.lock();
}

void pool_lock_type::unlock()
{
    if (pool_locking_needed())
        pool_mutex.mutex.unlock();
}

void pool_lock_type::lock_always() { pool_mutex.mutex.lock(); }

void pool_lock_type::unlock_always() { pool_mutex.mutex.unlock(); }

pool_block* memory_pool::alloc(size_t n, shared_string* owner)
{
    const int i = class_for(n);
    if (i < 0)
        return alloc_large(n, owner);
    size_class& cls = pool_classes[i];
    if (!cls.free_head)
        refill(i);
    pool_block* b = cls.free_head;
    POOL_UNPOISON(b, header_bytes);
    cls.free_head = b->free_next;
    b->free_next = nullptr;
    b->capacity = cls.capacity;
    b->flags = 0;
    b->owner = owner;
    POOL_POISON(b, header_bytes);
    POOL_UNPOISON(b->bytes(), n);
    return b;
}

void memory_pool::free(pool_block* b)
{
    POOL_UNPOISON(b, header_bytes);
    // A block whose capacity was lowered goes to a class no larger than the
    // block really is; its span is never derived from the capacity.
    const int i = class_for(b->capacity);
    if (i >= 0) {
        size_class& cls = pool_classes[i];
        b->free_next = cls.free_head;
        b->owner = nullptr;
        cls.free_head = b;
        POOL_POISON(b, header_bytes + cls.capacity);
        return;
    }
    const size_t total = b->large_bytes + header_bytes;
    add(heap_bytes_returned, total);
    large_block_count.store(large_block_count.load(std::memory_order_relaxed) - 1,
                            std::memory_order_relaxed);
    std::free(b);
}

#if PBX_ASAN
uint32_t memory_pool::capacity(const pool_block* b)
{
    POOL_UNPOISON(b, header_bytes);
    uint32_t v = b->capacity;
    POOL_POISON(b, header_bytes);
    return v;
}

uint32_t memory_pool::flags(const pool_block* b)
{
    POOL_UNPOISON(b, header_bytes);
    uint32_t v = b->flags;
    POOL_POISON(b, header_bytes);
    return v;
}

void memory_pool::set_flags(pool_block* b, uint32_t flags)
{
    POOL_UNPOISON(b, header_bytes);
    b->flags = flags;
    POOL_POISON(b, header_bytes);
}

shared_string* memory_pool::owner(const pool_block* b)
{
    POOL_UNPOISON(b, header_bytes);
    shared_string* v = b->owner;
    POOL_POISON(b, header_bytes);
    return v;
}

pool_block* memory_pool::all_next(const pool_block* b)
{
    POOL_UNPOISON(b, header_bytes);
    pool_block* v = b->all_next;
    POOL_POISON(b, header_bytes);
    return v;
}

void memory_pool::set_owner(pool_block* b, shared_string* owner)
{
    POOL_UNPOISON(b, header_bytes);
    b->owner = owner;
    POOL_POISON(b, header_bytes);
}

void memory_pool::expose(pool_block* b, size_t n)
{
    POOL_UNPOISON(b->bytes(), n);
}
#endif

void* pool_new(size_t n)
{
    if (n == 0)
        return nullptr;
    pool_guard guard;
    pool_block* b = memory_pool::alloc(n, nullptr);
    memory_pool::set_flags(b, pool_block::pinned | pool_block::raw);
    return b->bytes();
}

void pool_delete(void* p)
{
    if (!p)
        return;
    pool_guard guard;
    memory_pool::free(memory_pool::block_of(p));
}

void pool_out_of_memory(size_t n)
{
    char text[80];
    int len = std::snprintf(text, sizeof text, "memory_pool: out of memory (%zu bytes)\n", n);
    std::fwrite(text, 1, size_t(len), stderr);
    std::abort();
}

} // namespace pbx

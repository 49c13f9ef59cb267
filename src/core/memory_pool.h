#pragma once
// The process's one allocator. Requests up to 67108844 bytes are served from
// 21 size classes whose blocks stay on free lists for the life of the
// process; larger requests become large blocks taken from the heap and given
// back when freed. The global operator new and delete of every program are
// pool_new and pool_delete (memory_pool_new.cpp).
//
// Locking: memory_pool::alloc and memory_pool::free take pool_lock where the
// shared lists or the heap are reached; strings lock their rings with
// ring_locks. While single_thread_mode is set and the process has not
// created a second thread yet, taking the locks is skipped.
//
// Threads: once the process runs threads, each thread keeps a small reserve
// of free blocks of the classes up to 8172 bytes (at most
// memory_pool::reserve_limit(class) blocks per class, about 32 KB each, so
// below 200 KB per thread). pool_new and pool_delete serve such blocks from
// the reserve without taking pool_lock; the reserve is refilled from the
// shared free lists and given back to them in batches under the lock, and
// wholly when its thread ends. Blocks in reserves are free blocks (owner
// null, poisoned in sanitizer builds); every counter is changed under
// pool_lock only, so each is exact whenever it is read.
#include <atomic>
#include <bit>
#include <cstddef>
#include <cstdint>

// The C library's own flag: true until the process creates its first thread.
extern "C" char __libc_single_threaded;

namespace pbx {

class shared_string;

// Header in front of the usable bytes of every block. 32 bytes, so the usable
// bytes are 16-byte aligned like everything malloc hands out.
//
// In builds with AddressSanitizer the headers are poisoned: code outside the
// pool reads and writes them only through the memory_pool accessors below,
// and only while it holds the block's ring lock (pool_lock for raw blocks).
struct pool_block {
    static constexpr uint32_t pinned = 1;  // bytes exposed through a pointer; never relocate
    static constexpr uint32_t raw = 4;     // taken by pool_new (not a string buffer)
    static constexpr uint32_t exact = 8;   // carved at its exact size (exact_blocks.h), in no class list

    pool_block* all_next;       // next block of the class's list of all blocks; null in a large block
    union {
        pool_block* free_next;  // class blocks: next free block while free
        size_t large_bytes;     // large blocks: usable bytes taken from the heap
    };
    shared_string* owner;       // the string standing for the buffer; null for raw and free blocks
    uint32_t capacity;          // usable bytes (saturated at UINT32_MAX for giant large blocks)
    uint32_t flags;

    char* bytes() { return reinterpret_cast<char*>(this + 1); }
    const char* bytes() const { return reinterpret_cast<const char*>(this + 1); }
};
static_assert(sizeof(pool_block) == 32);

// One of the 21 size classes. Capacity of class i: 2^(6+i) - 20 bytes.
struct size_class {
    uint32_t capacity;
    uint32_t refill_count;            // blocks created per heap request
    pool_block* free_head;            // first free block, null when empty
    pool_block* all_head;             // most recently created block
    std::atomic<uint32_t> blocks_created;  // never decreased
    // Free blocks given back by thread reserves, as whole chains that the
    // next reserve takes over at once (memory_pool.cpp); free like those on
    // free_head.
    pool_block* reserve_chains;
};

inline constexpr int pool_class_count = 21;
inline constexpr size_t pool_largest_class_capacity = 67108844;
inline constexpr size_t pool_large_rounding = 32768;

// Bytes a block of class i really spans in its heap piece: header and
// capacity rounded up to 16 (2^(6+i) + 16). Never derived from a block's
// capacity field, which the engine heap may lower.
constexpr size_t pool_class_span(int i)
{
    return (sizeof(pool_block) + ((size_t(1) << (6 + i)) - 20) + 15) & ~size_t(15);
}

// Constant-initialised: usable from static initialisers of any unit.
extern size_class pool_classes[pool_class_count];

// Counters, changed only under pool_lock; other threads may read them at any
// time (relaxed atomics, so reading needs no lock).
extern std::atomic<uint64_t> pool_capacity_bytes;  // capacity of every block ever created
extern std::atomic<uint64_t> heap_bytes_taken;     // every byte obtained from the heap, headers included
extern std::atomic<uint64_t> heap_bytes_returned;  // every byte of large blocks given back
extern std::atomic<int64_t> large_block_count;     // large blocks currently live
// The name the SNMP and status code use for heap_bytes_taken.
inline constexpr std::atomic<uint64_t>& pool_heap_bytes = heap_bytes_taken;

// Set at load; cleared once by the start-up code just before the first extra
// thread is created, and never set again.
extern std::atomic<bool> single_thread_mode;

// Locking is skipped only while the start-up code has not left single-thread
// mode and the C library still sees one thread: a thread created without
// clearing the flag (a library, a test) makes every later call lock.
inline bool pool_locking_needed()
{
    return !single_thread_mode.load(std::memory_order_relaxed) || !__libc_single_threaded;
}

// The pool's re-entrant lock: the shared free lists, the heap and the
// counters (and, taken together with every ring lock, the memory dump).
// Prefer pool_guard; lock()/unlock() must pair within one single_thread_mode
// state. A spin lock that is held only for short steps: taking it free costs
// one atomic exchange, giving it back one store; a waiter spins a little,
// then yields, then sleeps in short steps (the dump holds it for long).
class pool_lock_type {
public:
    void lock();
    void unlock();
    // The mutex itself, taken whatever the mode.
    static void lock_always();
    static void unlock_always();
};
extern pool_lock_type pool_lock;

// Takes pool_lock for its scope (or nothing while single-threaded), and
// releases exactly what it took.
class pool_guard {
public:
    pool_guard() : locked_(pool_locking_needed())
    {
        if (locked_)
            pool_lock_type::lock_always();
    }
    ~pool_guard()
    {
        if (locked_)
            pool_lock_type::unlock_always();
    }
    pool_guard(const pool_guard&) = delete;
    pool_guard& operator=(const pool_guard&) = delete;

private:
    bool locked_;
};

// The locks of the string rings (shared_string), striped by buffer address:
// a ring is changed only under the lock of its buffer's stripe, so threads
// working on different buffers do not meet on one lock word. Each stripe is
// re-entrant per thread; a thread holds at most two stripes at a time and
// takes a second one only with try_lock (a relocation), so stripes cannot
// deadlock; pool_lock may be taken under a stripe, never the other way
// round. Nothing is locked while single_thread_mode holds (as pool_guard).
//
// A stripe's word names the thread holding it (0: free). Taking a free
// stripe is one compare-exchange and giving it back one store; a thread
// that takes a stripe it holds already is told so (lock returns null,
// try_lock sets taken false) and gives nothing back: only the outermost
// taking releases, so a stripe keeps no count.
struct alignas(64) ring_stripe {
    std::atomic<uintptr_t> holder;
    bool taken_by_all;  // lock_all took it (read by unlock_all); holder only
};

struct ring_locks {
    static constexpr uint32_t count = 256;
    static uint32_t stripe_of(const pool_block* b)
    {
        return uint32_t((uint64_t(reinterpret_cast<uintptr_t>(b)) * 0x9E3779B97F4A7C15ull) >> 56);
    }
    // Caller checked pool_locking_needed(). The stripe to give back with
    // unlock, or null when the calling thread held it already.
    static ring_stripe* lock(uint32_t stripe)
    {
        ring_stripe& s = stripes[stripe];
        const uintptr_t me = self();
        uintptr_t expected = 0;
        if (s.holder.compare_exchange_strong(expected, me, std::memory_order_acquire, std::memory_order_relaxed))
            return &s;
        if (expected == me)
            return nullptr;
        wait(s, me);
        return &s;
    }
    // Caller checked pool_locking_needed(). Takes the stripe only when it is
    // free: the stripe to give back with unlock, or null when another thread
    // holds it or the calling thread does already (the caller then goes the
    // long way, lock, and leans on nothing taken here).
    static ring_stripe* take_if_free(uint32_t stripe)
    {
        ring_stripe& s = stripes[stripe];
        uintptr_t expected = 0;
        return s.holder.compare_exchange_strong(expected, self(), std::memory_order_acquire,
                                                std::memory_order_relaxed)
                   ? &s
                   : nullptr;
    }
    // False when another thread holds the stripe; else taken says whether
    // this call took it (and must unlock it).
    static bool try_lock(uint32_t stripe, bool& taken);
    static void unlock(ring_stripe* s) { s->holder.store(0, std::memory_order_release); }
    static void unlock(uint32_t stripe) { unlock(&stripes[stripe]); }
    // Every stripe, in order (the dump); ring locks taken meanwhile by the
    // same thread are free.
    static void lock_all();
    static void unlock_all();

private:
    // The calling thread's name in a stripe word: the address of a
    // thread-local byte (never 0, unique among running threads).
    static uintptr_t self()
    {
        return reinterpret_cast<uintptr_t>(&self_byte);
    }
    // Until the stripe is free, then takes it for me.
    [[gnu::noinline]] static void wait(ring_stripe& s, uintptr_t me);
    static thread_local constinit char self_byte;
    static ring_stripe stripes[count];
};

struct memory_pool {
    // Block of at least n usable bytes, flags 0, owner as given. Aborts when
    // the heap refuses. Takes pool_lock itself when the thread's reserve
    // does not serve the block.
    static pool_block* alloc(size_t n, shared_string* owner);
    // The same at the exact size (n rounded up with the header to 16 bytes,
    // exact_blocks.h), for string buffers that live long: flags exact,
    // freed by free. Requests too large for a piece get an ordinary block.
    // The memory dump does not list such blocks.
    static pool_block* alloc_exact(size_t n, shared_string* owner);
    // Back to the thread's reserve, its class's free list, or to the heap
    // for a large block; pool_lock as in alloc.
    static void free(pool_block* block);

    // Smallest class whose capacity is at least n; -1 when none.
    static int class_for(size_t n)
    {
        if (n > pool_largest_class_capacity)
            return -1;
        // 2^(6+i) - 20 >= n  <=>  6 + i >= bit_width(n + 19)
        const int i = int(std::bit_width(n + 19)) - 6;
        return i < 0 ? 0 : i;
    }
    static pool_block* block_of(void* bytes) { return static_cast<pool_block*>(bytes) - 1; }

    // Header accessors for code outside the pool (caller holds the ring lock
    // of the block's string, or pool_lock for a raw block).
    static uint32_t capacity(const pool_block* b);
    static uint32_t flags(const pool_block* b);
    static void set_flags(pool_block* b, uint32_t flags);
    static shared_string* owner(const pool_block* b);
    static void set_owner(pool_block* b, shared_string* owner);
    // Next block of the class's list of all blocks (the reports walk it).
    static pool_block* all_next(const pool_block* b);
    // Makes the first n usable bytes addressable (sanitizer builds); used
    // when a string grows in place.
    static void expose(pool_block* b, size_t n);

    // Blocks of the class a thread's reserve holds at most (0: the class
    // has no reserve).
    static uint32_t reserve_limit(int cls);
    // Blocks of the class in the calling thread's reserve.
    static uint32_t reserved_blocks(int cls);
    // Free blocks of the class: the shared free lists and the calling
    // thread's reserve (other threads' reserves count once given back).
    // Takes pool_lock.
    static uint64_t free_blocks(int cls);

    // Reports (memory_dump.cpp). The statistics text: T, ":", then for each
    // class " capacity/blocks_created", then " " and large_block_count, where
    // T is the sum of capacity x blocks_created. Reads without the lock.
    static shared_string statistics();
    // Writes the statistics to "dump/info.txt" and every string buffer in
    // use to its own file in "dump", under pool_lock and every ring lock.
    // A string alone in its ring changes without a lock, so call it only
    // while no other thread works on strings (tools, tests).
    static void dump();
    // Writes the statistics to "dump/quickinfo_N.txt", N = 1, 2, ... per run.
    static void quick_dump();
};

#if !PBX_ASAN
inline uint32_t memory_pool::capacity(const pool_block* b) { return b->capacity; }
inline uint32_t memory_pool::flags(const pool_block* b) { return b->flags; }
inline void memory_pool::set_flags(pool_block* b, uint32_t flags) { b->flags = flags; }
inline shared_string* memory_pool::owner(const pool_block* b) { return b->owner; }
inline void memory_pool::set_owner(pool_block* b, shared_string* owner) { b->owner = owner; }
inline pool_block* memory_pool::all_next(const pool_block* b) { return b->all_next; }
inline void memory_pool::expose(pool_block*, size_t) {}
#endif

// The program's global operator new and delete. pool_new(0) is null; the
// block is marked raw (flags 5). pool_delete(nullptr) does nothing.
void* pool_new(size_t n);
void pool_delete(void* p);

// Writes "memory_pool: out of memory (N bytes)" to stderr and aborts.
[[noreturn]] void pool_out_of_memory(size_t n);

} // namespace pbx

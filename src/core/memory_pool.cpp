#include "core/memory_pool.h"
#include "core/memory_pool_capacity.h"

#include "core/exact_blocks.h"
#include "plat/pages.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <thread>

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
// The first class whose free blocks give their pages back (256 KB). Each of
// these classes keeps the pages of its first free blocks, up to 1 MB of
// them (one block from 1 MB up), so that a buffer taken and freed again and
// again costs no page faults; the pages of further free blocks go back to
// the system, so that a burst of large buffers leaves the resident set when
// it is over.
constexpr int release_class = 12;
constexpr uint32_t kept_limit(int i) { return i >= 14 ? 1 : uint32_t(1) << (14 - i); }
// Free blocks per large class that kept their pages (pool_lock); such a
// block carries this bit beside pool_block's flags while it is free.
uint32_t kept_free[pool_class_count] = {};
constexpr uint32_t kept_flag = 16;

// ---- the lock ------------------------------------------------------------

// 0 free, 1 taken. Constant-initialised and never destroyed: memory is still
// freed by static destructors after main returns.
constinit std::atomic<uint32_t> lock_word{0};
// How often the calling thread holds the lock (it is re-entrant).
thread_local constinit uint32_t lock_depth = 0;

inline void spin_pause()
{
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#elif defined(__aarch64__)
    asm volatile("yield");
#endif
}

// A lock waiter's pause after a failed try: spin first, then give the
// core away, then sleep.
void lock_backoff(uint32_t round)
{
    if (round < 64)
        spin_pause();
    else if (round < 256)
        std::this_thread::yield();
    else
        std::this_thread::sleep_for(std::chrono::microseconds(50));
}

[[gnu::noinline]] void wait_for_lock(std::atomic<uint32_t>& word)
{
    for (uint32_t round = 0;; ++round) {
        if (word.load(std::memory_order_relaxed) == 0 && word.exchange(1, std::memory_order_acquire) == 0)
            return;
        lock_backoff(round);
    }
}

// ---- the ring locks ----------------------------------------------------------

// ---- thread reserves -------------------------------------------------------

constexpr int reserve_classes = 8; // classes 0..7: up to 8172 bytes

// About 32 KB per class, 4 to 64 blocks.
constexpr uint32_t limit_of(int i)
{
    const size_t n = 32768 / pool_class_span(i);
    return n < 4 ? 4 : n > 64 ? 64 : uint32_t(n);
}
// Blocks moved between a reserve and the shared lists at a time.
constexpr uint32_t batch_of(int i) { return limit_of(i) / 2; }
// The limits by class, so that a free on the fast path divides nothing.
constexpr uint32_t reserve_limits[] = {limit_of(0), limit_of(1), limit_of(2), limit_of(3),
                                       limit_of(4), limit_of(5), limit_of(6), limit_of(7)};
static_assert(sizeof reserve_limits / sizeof reserve_limits[0] == reserve_classes);

// Blocks of one class: a list through free_next, newest first.
struct block_list {
    pool_block* head;
    pool_block* tail;
    uint32_t count;
};

enum class reserve_state : uint8_t { unused, in_use, given_back };

// Trivially destructible and constant-initialised, so that reaching it costs
// no guard; the thread-end work is done by reserve_return below.
struct thread_reserve {
    block_list lists[reserve_classes];
    reserve_state state;
};
thread_local constinit thread_reserve reserve{};

// A chain of free blocks given back by a reserve waits on its class's
// reserve_chains; its description lives in the usable bytes of its first
// block, which a free block does not use.
struct chain_note {
    pool_block* next_chain;
    pool_block* tail;
    uint32_t count;
};
static_assert(sizeof(chain_note) <= class_capacity(0));

pool_block* read_next(pool_block* b)
{
    POOL_UNPOISON(b, header_bytes);
    pool_block* next = b->free_next;
    POOL_POISON(b, header_bytes);
    return next;
}

void write_next(pool_block* b, pool_block* next)
{
    POOL_UNPOISON(b, header_bytes);
    b->free_next = next;
    POOL_POISON(b, header_bytes);
}

// Caller holds the lock.
void push_chain(size_class& cls, const block_list& chain)
{
    POOL_UNPOISON(chain.head->bytes(), sizeof(chain_note));
    new (chain.head->bytes()) chain_note{cls.reserve_chains, chain.tail, chain.count};
    POOL_POISON(chain.head->bytes(), sizeof(chain_note));
    cls.reserve_chains = chain.head;
}

// Caller holds the lock; the class has a chain.
block_list pop_chain(size_class& cls)
{
    pool_block* head = cls.reserve_chains;
    POOL_UNPOISON(head->bytes(), sizeof(chain_note));
    const chain_note note = *reinterpret_cast<chain_note*>(head->bytes());
    POOL_POISON(head->bytes(), sizeof(chain_note));
    cls.reserve_chains = note.next_chain;
    return {head, note.tail, note.count};
}

// ---- the shared lists --------------------------------------------------------

void add(std::atomic<uint64_t>& counter, uint64_t n)
{
    counter.store(counter.load(std::memory_order_relaxed) + n, std::memory_order_relaxed);
}

// Caller holds the lock.
[[gnu::noinline]] void memory_pool_refill(int i)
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

// The first free block of the class off the shared lists (refilled from the
// heap when they are empty), header unpoisoned. Caller holds the lock.
inline pool_block* take_shared(int i)
{
    size_class& cls = pool_classes[i];
    if (!cls.free_head && cls.reserve_chains) {
        const block_list chain = pop_chain(cls);
        cls.free_head = chain.head;
    }
    if (!cls.free_head)
        memory_pool_refill(i);
    pool_block* b = cls.free_head;
    POOL_UNPOISON(b, header_bytes);
    cls.free_head = b->free_next;
    if (i >= release_class && (b->flags & kept_flag))
        --kept_free[i];
    return b;
}

// Fills the empty reserve list of class i: a waiting chain as a whole, or up
// to a batch of blocks off the free list (after one heap refill at most, so
// that the counters grow as they would without reserves). Caller holds the
// lock.
void fill_reserve(int i, block_list& list)
{
    size_class& cls = pool_classes[i];
    if (cls.reserve_chains) {
        list = pop_chain(cls);
        return;
    }
    if (!cls.free_head)
        memory_pool_refill(i);
    const uint32_t batch = batch_of(i);
    pool_block* head = cls.free_head;
    pool_block* tail = head;
    uint32_t n = 1;
    for (pool_block* next; n < batch && (next = read_next(tail)) != nullptr; ++n)
        tail = next;
    cls.free_head = read_next(tail);
    write_next(tail, nullptr);
    list = {head, tail, n};
}

// Gives the older part of an over-full reserve list back as one chain,
// keeping the newest batch (the blocks most likely still in this core's
// cache).
[[gnu::noinline]] void trim_reserve(int i, block_list& list)
{
    const uint32_t keep = batch_of(i);
    pool_block* last_kept = list.head;
    for (uint32_t n = 1; n < keep; ++n)
        last_kept = read_next(last_kept);
    const block_list chain = {read_next(last_kept), list.tail, list.count - keep};
    write_next(last_kept, nullptr);
    list.tail = last_kept;
    list.count = keep;
    pool_guard guard;
    push_chain(pool_classes[i], chain);
}

// Hands every reserve list back as a chain; the thread keeps no reserve from
// now on.
void give_back_reserve()
{
    thread_reserve& r = reserve;
    if (r.state == reserve_state::in_use) {
        pool_guard guard;
        for (int i = 0; i < reserve_classes; ++i) {
            block_list& list = r.lists[i];
            if (list.count > 0)
                push_chain(pool_classes[i], list);
            list = {nullptr, nullptr, 0};
        }
    }
    r.state = reserve_state::given_back;
}

struct reserve_return {
    bool armed = false;
    ~reserve_return() { give_back_reserve(); }
};
thread_local reserve_return returner;

// Whether the thread may use its reserve; arms the return at thread end on
// first use.
bool reserve_open(thread_reserve& r)
{
    if (r.state == reserve_state::in_use)
        return true;
    if (r.state == reserve_state::given_back)
        return false;
    returner.armed = true;
    r.state = reserve_state::in_use;
    return true;
}

inline bool reserve_serves(int i) { return unsigned(i) < unsigned(reserve_classes) && pool_locking_needed(); }

// A free block of class i from the thread's reserve, header unpoisoned; null
// when the thread has given its reserve back.
[[gnu::noinline]] pool_block* take_reserved_slow(int i)
{
    thread_reserve& r = reserve;
    if (!reserve_open(r))
        return nullptr;
    block_list& list = r.lists[i];
    {
        pool_guard guard;
        fill_reserve(i, list);
    }
    pool_block* b = list.head;
    POOL_UNPOISON(b, header_bytes);
    list.head = b->free_next;
    if (--list.count == 0)
        list.tail = nullptr;
    return b;
}

inline pool_block* take_reserved(int i)
{
    block_list& list = reserve.lists[i];
    pool_block* b = list.head;
    if (!b)
        return take_reserved_slow(i);
    POOL_UNPOISON(b, header_bytes);
    list.head = b->free_next;
    if (--list.count == 0)
        list.tail = nullptr;
    return b;
}

// Puts a free block (header unpoisoned, owner null) into the thread's
// reserve; false when the thread has given its reserve back.
// The same once the reserve is known to be open.
inline void push_reserved(int i, pool_block* b)
{
    block_list& list = reserve.lists[i];
    b->free_next = list.head;
    list.head = b;
    if (!list.tail)
        list.tail = b;
    if (++list.count > reserve_limits[i])
        trim_reserve(i, list);
}

inline bool put_reserved(int i, pool_block* b)
{
    thread_reserve& r = reserve;
    if (r.state != reserve_state::in_use && !reserve_open(r))
        return false;
    push_reserved(i, b);
    return true;
}

// Header fields of a block handed out; its first n bytes made addressable.
inline void hand_out(pool_block* b, int i, size_t n, uint32_t flags)
{
    b->free_next = nullptr;
    b->capacity = pool_classes[i].capacity;
    b->flags = flags;
    POOL_POISON(b, header_bytes);
    POOL_UNPOISON(b->bytes(), n);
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

// A class block back to the reserve or the shared list; header unpoisoned on
// entry, the whole block poisoned on return. Raw blocks keep their null
// owner untouched: the dump reads owners without waiting for this thread.
// Caller holds the lock unless the reserve takes the block.
inline bool free_to_reserve(pool_block* b, int i)
{
    if (b->owner)
        b->owner = nullptr;
    const bool kept = reserve_serves(i) && put_reserved(i, b);
    if (kept)
        POOL_POISON(b, header_bytes + pool_classes[i].capacity);
    return kept;
}

inline void free_to_shared(pool_block* b, int i)
{
    size_class& cls = pool_classes[i];
    b->free_next = cls.free_head;
    cls.free_head = b;
    POOL_POISON(b, header_bytes + cls.capacity);
}

void free_large(pool_block* b)
{
    const size_t total = b->large_bytes + header_bytes;
    add(heap_bytes_returned, total);
    large_block_count.store(large_block_count.load(std::memory_order_relaxed) - 1,
                            std::memory_order_relaxed);
    std::free(b);
}

} // namespace

#define POOL_CLASS(i) {class_capacity(i), class_refill(i), nullptr, nullptr, 0, nullptr}
constinit size_class pool_classes[pool_class_count] = {
    POOL_CLASS(0),  POOL_CLASS(1),  POOL_CLASS(2),  POOL_CLASS(3),  POOL_CLASS(4),  POOL_CLASS(5),
    POOL_CLASS(6),  POOL_CLASS(7),  POOL_CLASS(8),  POOL_CLASS(9),  POOL_CLASS(10), POOL_CLASS(11),
    POOL_CLASS(12), POOL_CLASS(13), POOL_CLASS(14), POOL_CLASS(15), POOL_CLASS(16), POOL_CLASS(17),
    POOL_CLASS(18), POOL_CLASS(19), POOL_CLASS(20),
};
#undef POOL_CLASS
static_assert(class_capacity(20) == pool_largest_class_capacity);
static_assert(pool_class_span(0) == 80 && pool_class_span(20) == (size_t(1) << 26) + 16);
static_assert(limit_of(0) == 64 && limit_of(4) == 31 && limit_of(7) == 4);

constinit std::atomic<uint64_t> pool_capacity_bytes{0};
constinit std::atomic<uint64_t> heap_bytes_taken{0};
constinit std::atomic<uint64_t> heap_bytes_returned{0};
constinit std::atomic<int64_t> large_block_count{0};
constinit std::atomic<bool> single_thread_mode{true};
constinit pool_lock_type pool_lock;

void pool_lock_type::lock()
{
    if (pool_locking_needed())
        lock_always();
}

void pool_lock_type::unlock()
{
    if (pool_locking_needed())
        unlock_always();
}

void pool_lock_type::lock_always()
{
    if (lock_depth++ != 0)
        return;
    if (lock_word.exchange(1, std::memory_order_acquire) != 0)
        wait_for_lock(lock_word);
}

void pool_lock_type::unlock_always()
{
    if (--lock_depth == 0)
        lock_word.store(0, std::memory_order_release);
}

thread_local constinit char ring_locks::self_byte = 0;
constinit ring_stripe ring_locks::stripes[ring_locks::count] = {};

void ring_locks::wait(ring_stripe& s, uintptr_t me)
{
    for (uint32_t round = 0;; ++round) {
        uintptr_t expected = 0;
        if (s.holder.load(std::memory_order_relaxed) == 0 &&
            s.holder.compare_exchange_strong(expected, me, std::memory_order_acquire, std::memory_order_relaxed))
            return;
        lock_backoff(round);
    }
}

bool ring_locks::try_lock(uint32_t stripe, bool& taken)
{
    ring_stripe& s = stripes[stripe];
    const uintptr_t me = self();
    const uintptr_t now = s.holder.load(std::memory_order_relaxed);
    taken = false;
    if (now == me)
        return true;
    uintptr_t expected = 0;
    if (now != 0 ||
        !s.holder.compare_exchange_strong(expected, me, std::memory_order_acquire, std::memory_order_relaxed))
        return false;
    taken = true;
    return true;
}

// Each stripe's taken_by_all is written and read only by the thread that
// holds the stripe.
void ring_locks::lock_all()
{
    for (uint32_t i = 0; i < count; ++i) {
        const bool taken = lock(i) != nullptr;
        stripes[i].taken_by_all = taken;
    }
}

void ring_locks::unlock_all()
{
    for (uint32_t i = 0; i < count; ++i)
        if (stripes[i].taken_by_all)
            unlock(i);
}

namespace {

// The first block of the thread's reserve list of the class that serves n
// bytes, header unpoisoned; null when n is beyond the reserved classes, the
// process is single-threaded or the list is empty (the callers then go the
// long way, which also opens and refills the reserve).
inline pool_block* take_reserved_fast(size_t n, int& i)
{
    if (n > class_capacity(reserve_classes - 1) || !pool_locking_needed())
        return nullptr;
    i = memory_pool::class_for(n);
    block_list& list = reserve.lists[i];
    pool_block* b = list.head;
    if (!b)
        return nullptr;
    POOL_UNPOISON(b, header_bytes);
    list.head = b->free_next;
    if (--list.count == 0)
        list.tail = nullptr;
    return b;
}

[[gnu::noinline]] pool_block* pool_alloc_slow(size_t n, shared_string* owner)
{
    const int i = memory_pool::class_for(n);
    pool_block* b;
    if (i < 0) {
        pool_guard guard;
        return alloc_large(n, owner);
    }
    b = reserve_serves(i) ? take_reserved(i) : nullptr;
    if (!b) {
        pool_guard guard;
        b = take_shared(i);
    }
    b->owner = owner;
    hand_out(b, i, n, 0);
    return b;
}

} // namespace

pool_block* memory_pool::alloc(size_t n, shared_string* owner)
{
    int i;
    pool_block* b = take_reserved_fast(n, i);
    if (!b)
        return pool_alloc_slow(n, owner);
    b->owner = owner;
    hand_out(b, i, n, 0);
    return b;
}

pool_block* memory_pool::alloc_exact(size_t n, shared_string* owner)
{
    const size_t bytes = (header_bytes + n + 15) & ~size_t(15);
    if (n == 0 || bytes > exact_largest)
        return alloc(n, owner);
    auto* b = static_cast<pool_block*>(take_exact(bytes));
    b->all_next = nullptr;
    b->free_next = nullptr;
    b->owner = owner;
    b->capacity = uint32_t(bytes - header_bytes);
    b->flags = pool_block::exact;
    POOL_POISON(b, bytes);
    POOL_UNPOISON(b->bytes(), n);
    return b;
}

namespace {

[[gnu::noinline]] void pool_free_slow(pool_block* b);

} // namespace

void memory_pool::free(pool_block* b)
{
    POOL_UNPOISON(b, header_bytes);
    // The common case without a frame: a block of a reserved class that
    // the thread's open reserve takes (what free_to_reserve does).
    const uint32_t capacity = b->capacity;
    if (!(b->flags & pool_block::exact) && capacity <= class_capacity(reserve_classes - 1) &&
        reserve.state == reserve_state::in_use && pool_locking_needed()) {
        const int i = class_for(capacity);
        if (b->owner)
            b->owner = nullptr;
        push_reserved(i, b);
        POOL_POISON(b, header_bytes + pool_classes[i].capacity);
        return;
    }
    pool_free_slow(b);
}

namespace {

// Header unpoisoned on entry.
void pool_free_slow(pool_block* b)
{
    if (b->flags & pool_block::exact) {
        give_exact(b, header_bytes + b->capacity);
        return;
    }
    // A block whose capacity was lowered goes to a class no larger than the
    // block really is; its span is never derived from the capacity.
    const int i = memory_pool::class_for(b->capacity);
    if (i < 0) {
        pool_guard guard;
        free_large(b);
        return;
    }
    if (free_to_reserve(b, i))
        return;
    if (i >= release_class) {
        // A free block of the large classes beyond the few that keep their
        // pages keeps its place on the free list but not its pages (the
        // header stays). The system call is made outside the lock.
        bool keep;
        {
            pool_guard guard;
            keep = kept_free[i] < kept_limit(i);
            if (keep)
                ++kept_free[i];
        }
        b->flags = keep ? kept_flag : 0;
        if (!keep)
            release_pages(b->bytes(), pool_classes[i].capacity);
    }
    pool_guard guard;
    free_to_shared(b, i);
}

} // namespace

uint32_t memory_pool::reserve_limit(int cls)
{
    return cls >= 0 && cls < reserve_classes ? limit_of(cls) : 0;
}

uint32_t memory_pool::reserved_blocks(int cls)
{
    return cls >= 0 && cls < reserve_classes ? reserve.lists[cls].count : 0;
}

uint64_t memory_pool::free_blocks(int cls)
{
    if (cls < 0 || cls >= pool_class_count)
        return 0;
    pool_guard guard;
    const size_class& c = pool_classes[cls];
    uint64_t n = reserved_blocks(cls);
    for (pool_block* b = c.free_head; b; b = read_next(b))
        ++n;
    for (pool_block* head = c.reserve_chains; head;) {
        POOL_UNPOISON(head->bytes(), sizeof(chain_note));
        const chain_note note = *reinterpret_cast<chain_note*>(head->bytes());
        POOL_POISON(head->bytes(), sizeof(chain_note));
        n += note.count;
        head = note.next_chain;
    }
    return n;
}

#if PBX_ASAN
// The header's fields are read without touching the poison: several threads
// may read one pinned block's header at once, and one reader's re-poisoning
// would catch another between its unpoisoning and its load. Writers hold the
// ring lock or are alone with the block, so they may unpoison and poison.
template <class T>
__attribute__((no_sanitize_address, noinline)) static T header_field(const T& field)
{
    return field;
}

uint32_t memory_pool::capacity(const pool_block* b)
{
    return header_field(b->capacity);
}

uint32_t memory_pool::flags(const pool_block* b)
{
    return header_field(b->flags);
}

void memory_pool::set_flags(pool_block* b, uint32_t flags)
{
    POOL_UNPOISON(b, header_bytes);
    b->flags = flags;
    POOL_POISON(b, header_bytes);
}

shared_string* memory_pool::owner(const pool_block* b)
{
    return header_field(b->owner);
}

pool_block* memory_pool::all_next(const pool_block* b)
{
    return header_field(b->all_next);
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

// Raw blocks are taken and freed as memory_pool::alloc and free do, with
// the lock only where the shared lists or the heap are reached.
namespace {
[[gnu::noinline]] void* pool_new_slow(size_t n);
} // namespace

void* pool_new(size_t n)
{
    int i;
    // No bytes, no block: whether threads run or not (the reserve would
    // hand out its smallest block).
    if (n == 0)
        return nullptr;
    if (pool_block* b = take_reserved_fast(n, i)) {
        hand_out(b, i, n, pool_block::pinned | pool_block::raw);
        return b->bytes();
    }
    return pool_new_slow(n);
}

namespace {

void* pool_new_slow(size_t n)
{
    if (n == 0)
        return nullptr;
    const int i = memory_pool::class_for(n);
    if (i < 0) {
        pool_guard guard;
        pool_block* b = alloc_large(n, nullptr);
        memory_pool::set_flags(b, pool_block::pinned | pool_block::raw);
        return b->bytes();
    }
    pool_block* b = reserve_serves(i) ? take_reserved(i) : nullptr;
    if (!b) {
        pool_guard guard;
        b = take_shared(i);
    }
    hand_out(b, i, n, pool_block::pinned | pool_block::raw);
    return b->bytes();
}

} // namespace

void memory_pool_set_capacity(pool_block* b, uint32_t capacity)
{
    POOL_UNPOISON(b, header_bytes);
    b->capacity = capacity;
    POOL_POISON(b, header_bytes);
}

void pool_delete(void* p)
{
    if (!p)
        return;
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

// The macros are this file's own: the library compiles in batches of files.
#undef POOL_POISON
#undef POOL_UNPOISON

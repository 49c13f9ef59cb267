#include "core/memory_pool.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <thread>
#include <vector>

#if PBX_ASAN
#include <sanitizer/asan_interface.h>
#endif

using namespace pbx;

namespace {

// Capacity of a block, read under the lock as outside code must.
uint32_t capacity_of(pool_block* b)
{
    pool_guard guard;
    return memory_pool::capacity(b);
}

pool_block* take(size_t n, shared_string* owner = nullptr)
{
    pool_guard guard;
    return memory_pool::alloc(n, owner);
}

void give_back(pool_block* b)
{
    pool_guard guard;
    memory_pool::free(b);
}

#if PBX_ASAN
#define POOL_TEST_SET_CAPACITY(b, n)                                  \
    do {                                                              \
        ASAN_UNPOISON_MEMORY_REGION((b), sizeof(pool_block));         \
        (b)->capacity = (n);                                          \
        ASAN_POISON_MEMORY_REGION((b), sizeof(pool_block));           \
    } while (0)
#else
#define POOL_TEST_SET_CAPACITY(b, n) ((b)->capacity = (n))
#endif

bool aligned16(const void* p) { return reinterpret_cast<uintptr_t>(p) % alignof(std::max_align_t) == 0; }

} // namespace

TEST(memory_pool, class_boundaries)
{
    struct case_ {
        size_t request;
        int cls;
        uint32_t capacity;
    };
    const case_ cases[] = {
        {1, 0, 44},
        {44, 0, 44},
        {45, 1, 108},
        {108, 1, 108},
        {109, 2, 236},
        {1000, 4, 1004},
        {1004, 4, 1004},
        {1005, 5, 2028},
        {67108844, 20, 67108844},
    };
    for (const case_& c : cases) {
        SCOPED_TRACE(c.request);
        EXPECT_EQ(memory_pool::class_for(c.request), c.cls);
        pool_block* b = take(c.request);
        EXPECT_EQ(capacity_of(b), c.capacity);
        EXPECT_TRUE(aligned16(b->bytes()));
        give_back(b);
    }
    EXPECT_EQ(memory_pool::class_for(67108845), -1);
    EXPECT_EQ(memory_pool::class_for(0), 0);
}

TEST(memory_pool, large_block_counters)
{
    const int64_t live = large_block_count;
    const uint64_t taken = heap_bytes_taken;
    const uint64_t returned = heap_bytes_returned;
    const uint64_t capacity = pool_capacity_bytes;

    pool_block* b = take(67108845);
    EXPECT_EQ(capacity_of(b), 67108864u);
    EXPECT_TRUE(aligned16(b->bytes()));
    EXPECT_EQ(large_block_count, live + 1);
    EXPECT_EQ(pool_capacity_bytes, capacity + 67108864);
    const uint64_t real = heap_bytes_taken - taken;
    EXPECT_GE(real, 67108864u + 20);
    EXPECT_EQ(&pool_heap_bytes, &heap_bytes_taken);

    give_back(b);
    EXPECT_EQ(large_block_count, live);
    EXPECT_EQ(heap_bytes_returned, returned + real);
    EXPECT_EQ(pool_capacity_bytes, capacity + 67108864);  // never decreased
}

TEST(memory_pool, refill_creates_a_batch_and_free_changes_no_counter)
{
    // Empty class 0's free list, so that the next request must refill it.
    std::vector<pool_block*> held;
    held.reserve(1 << 16);
    size_class& cls = pool_classes[0];
    while (cls.free_head)
        held.push_back(take(44));

    const uint32_t created = cls.blocks_created;
    const uint64_t capacity = pool_capacity_bytes;
    const uint64_t taken = heap_bytes_taken;
    held.push_back(take(1));
    EXPECT_EQ(cls.blocks_created, created + 128);
    EXPECT_EQ(pool_capacity_bytes, capacity + 5632);
    EXPECT_EQ(heap_bytes_taken - taken, 128 * pool_class_span(0));

    // Freeing class blocks touches no counter.
    const uint64_t taken_after = heap_bytes_taken;
    const uint64_t returned = heap_bytes_returned;
    const int64_t live = large_block_count;
    for (pool_block* b : held)
        give_back(b);
    EXPECT_EQ(cls.blocks_created, created + 128);
    EXPECT_EQ(pool_capacity_bytes, capacity + 5632);
    EXPECT_EQ(heap_bytes_taken, taken_after);
    EXPECT_EQ(heap_bytes_returned, returned);
    EXPECT_EQ(large_block_count, live);
}

TEST(memory_pool, block_taken_again_is_reset)
{
    auto* first_owner = reinterpret_cast<shared_string*>(uintptr_t(0x1000));
    auto* second_owner = reinterpret_cast<shared_string*>(uintptr_t(0x2000));
    pool_block* b = take(200, first_owner);
    {
        pool_guard guard;
        EXPECT_EQ(memory_pool::owner(b), first_owner);
        memory_pool::set_flags(b, pool_block::pinned);
    }
    give_back(b);
    pool_block* again = take(200, second_owner);
    ASSERT_EQ(again, b);  // free lists are last in, first out
    {
        pool_guard guard;
        EXPECT_EQ(memory_pool::flags(again), 0u);
        EXPECT_EQ(memory_pool::owner(again), second_owner);
    }
    give_back(again);
}

// The engine's heap callbacks may lower a block's capacity to what they
// asked for. Freed, the block joins a class no larger than it really is.
TEST(memory_pool, lowered_capacity_frees_into_a_smaller_class)
{
    pool_block* b = take(200);
    ASSERT_EQ(capacity_of(b), 236u);
    {
        pool_guard guard;
        POOL_TEST_SET_CAPACITY(b, 50);
    }
    give_back(b);
    pool_block* again = take(100);
    EXPECT_EQ(again, b);
    EXPECT_EQ(capacity_of(again), 108u);
    std::memset(again->bytes(), 0x5A, 100);
    give_back(again);
}

TEST(memory_pool, pool_new_and_delete)
{
    EXPECT_EQ(pool_new(0), nullptr);
    pool_delete(nullptr);

    void* p = pool_new(10);
    ASSERT_NE(p, nullptr);
    {
        pool_guard guard;
        EXPECT_EQ(memory_pool::flags(memory_pool::block_of(p)), 5u);
        EXPECT_EQ(memory_pool::owner(memory_pool::block_of(p)), nullptr);
    }
    std::memset(p, 0xAB, 10);
    pool_delete(p);
}

TEST(memory_pool, operator_new_alignment_in_every_form)
{
    struct alignas(32) wide {
        char c[40];
    };
    struct alignas(128) wider {
        char c[3];
    };
    for (size_t n : {size_t(0), size_t(1), size_t(7), size_t(16), size_t(44), size_t(45), size_t(100),
                     size_t(1000), size_t(5000), size_t(70000000)}) {
        SCOPED_TRACE(n);
        std::unique_ptr<char[]> a(new char[n]);
        EXPECT_TRUE(aligned16(a.get()));
        void* b = ::operator new(n);
        EXPECT_TRUE(aligned16(b));
        ::operator delete(b);
        void* c = ::operator new(n, std::nothrow);
        ASSERT_NE(c, nullptr);
        EXPECT_TRUE(aligned16(c));
        ::operator delete(c, std::nothrow);
        void* d = ::operator new[](n, std::align_val_t(16));
        EXPECT_TRUE(aligned16(d));
        ::operator delete[](d, std::align_val_t(16));
    }
    auto* w = new wide[3];
    EXPECT_EQ(reinterpret_cast<uintptr_t>(w) % 32, 0u);
    delete[] w;
    auto* x = new wider;
    EXPECT_EQ(reinterpret_cast<uintptr_t>(x) % 128, 0u);
    delete x;
    auto* y = new (std::nothrow) wider;
    EXPECT_EQ(reinterpret_cast<uintptr_t>(y) % 128, 0u);
    delete y;
    // Two zero-byte requests are distinct objects.
    void* z1 = ::operator new(0);
    void* z2 = ::operator new(0);
    EXPECT_NE(z1, z2);
    ::operator delete(z1);
    ::operator delete(z2);
}

TEST(memory_pool, refusal_aborts_with_a_message)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // A request whose rounding would wrap around never reaches the heap.
    volatile size_t huge = SIZE_MAX - 5;
    EXPECT_DEATH(pool_new(huge), "memory_pool: out of memory");
    EXPECT_DEATH((void)::operator new(huge), "memory_pool: out of memory");
}

#if PBX_ASAN
TEST(memory_pool, sanitizer_sees_slack_headers_and_free_blocks)
{
    auto* p = static_cast<char*>(pool_new(10));
    EXPECT_FALSE(__asan_address_is_poisoned(p));
    EXPECT_FALSE(__asan_address_is_poisoned(p + 9));
    EXPECT_TRUE(__asan_address_is_poisoned(p + 10));        // slack past the request
    EXPECT_TRUE(__asan_address_is_poisoned(p + 44));        // past the capacity
    EXPECT_TRUE(__asan_address_is_poisoned(p - 1));         // own header
    EXPECT_TRUE(__asan_address_is_poisoned(p - 32));
    pool_delete(p);
    EXPECT_TRUE(__asan_address_is_poisoned(p));             // free block
    EXPECT_DEATH(
        {
            auto* q = static_cast<char*>(pool_new(20));
            q[20] = 1;
        },
        "use-after-poison");
}
#endif

TEST(memory_pool, threads_allocate_and_free_across_threads)
{
    single_thread_mode = false;
    {
        // The lock is re-entrant.
        pool_guard outer;
        pool_guard inner;
        void* p = pool_new(30);
        pool_delete(p);
    }
    constexpr int thread_count = 4;
    constexpr int rounds = 5000;
    // Each thread frees what its neighbour allocated in the previous stage.
    std::vector<std::vector<std::string*>> made(thread_count);
    for (int stage = 0; stage < 2; ++stage) {
        std::vector<std::thread> threads;
        for (int t = 0; t < thread_count; ++t) {
            threads.emplace_back([t, stage, &made] {
                std::vector<std::string*>& mine = made[t];
                if (stage == 1) {
                    for (std::string* s : made[(t + 1) % thread_count])
                        delete s;
                    return;
                }
                mine.reserve(rounds);
                for (int i = 0; i < rounds; ++i) {
                    auto* s = new std::string(size_t(1 + (i * 37 + t) % 1500), char('a' + t));
                    if (i % 3 == 0)
                        delete s;
                    else
                        mine.push_back(s);
                }
            });
        }
        for (std::thread& th : threads)
            th.join();
    }
}

// A thread started while single_thread_mode is still set (a library, a test)
// must not turn off the locking: the pool then locks as soon as the process
// has a second thread.
TEST(memory_pool, threads_started_early_still_lock)
{
    ASSERT_TRUE(single_thread_mode);
    std::vector<std::thread> threads;
    for (int t = 0; t < 3; ++t) {
        threads.emplace_back([] {
            std::vector<std::string> made;
            for (int i = 0; i < 3000; ++i) {
                made.emplace_back(size_t(40 + i % 200), 'x');
                if (i % 2)
                    made.erase(made.begin());
            }
        });
    }
    std::vector<std::string> made;
    for (int i = 0; i < 3000; ++i) {
        made.emplace_back(size_t(40 + i % 200), 'y');
        if (i % 2)
            made.pop_back();
    }
    for (std::thread& th : threads)
        th.join();
}

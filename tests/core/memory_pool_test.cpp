#include "core/memory_pool.h"
#include "core/memory_pool_capacity.h"

#include "core/exact_blocks.h"
#include "core/shared_string.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#if PBX_ASAN
#include <sanitizer/asan_interface.h>
#endif

namespace memory_pool_test_cpp {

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
    // Take class 0 blocks until one request refills the class. Free blocks
    // may wait on the free list, on chains given back by ended threads and
    // in this thread's reserve: the refill comes when all are used up.
    std::vector<pool_block*> held;
    held.reserve(1 << 16);
    size_class& cls = pool_classes[0];
    const uint32_t created = cls.blocks_created;
    const uint64_t capacity = pool_capacity_bytes;
    const uint64_t taken = heap_bytes_taken;
    while (cls.blocks_created == created && held.size() < (1u << 20))
        held.push_back(take(held.size() % 2 ? 1 : 44));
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
        memory_pool_set_capacity(b, 50);
        EXPECT_EQ(memory_pool::capacity(b), 50u);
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
    // The same once the process has had a thread (the pool then serves
    // small blocks from its reserve), with a small block given back first.
    std::thread([] {}).join();
    pool_delete(pool_new(1));
    EXPECT_EQ(pool_new(0), nullptr);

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

// A ring stripe taken again by the thread that holds it is given back by
// the outer taking only (a string operation under the lock that takes it
// again, a relocation into a block of the same stripe, the dump's
// lock_all): the inner ones must neither free it early nor leave it held.
TEST(memory_pool, threads_ring_stripe_is_given_back_by_its_outer_taking)
{
    // Whether another thread finds the stripe free (and leaves it so).
    const auto free_elsewhere = [](uint32_t stripe) {
        bool got = false;
        std::thread([&] {
            bool taken = false;
            got = ring_locks::try_lock(stripe, taken);
            EXPECT_EQ(taken, got);
            if (taken)
                ring_locks::unlock(stripe);
        }).join();
        return got;
    };
    ring_stripe* outer = ring_locks::lock(7);
    ASSERT_NE(outer, nullptr);
    EXPECT_EQ(ring_locks::lock(7), nullptr);
    bool taken = true;
    EXPECT_TRUE(ring_locks::try_lock(7, taken));
    EXPECT_FALSE(taken);
    EXPECT_FALSE(free_elsewhere(7));

    ring_locks::lock_all();
    EXPECT_FALSE(free_elsewhere(8));
    EXPECT_FALSE(free_elsewhere(ring_locks::count - 1));
    ring_locks::unlock_all();
    EXPECT_TRUE(free_elsewhere(8));
    EXPECT_TRUE(free_elsewhere(ring_locks::count - 1));
    EXPECT_FALSE(free_elsewhere(7)) << "unlock_all gave back a stripe held before lock_all";

    ring_locks::unlock(outer);
    EXPECT_TRUE(free_elsewhere(7));
}

// A thread started while single_thread_mode is still set (a library, a test)
// must not turn off the locking: the pool then locks as soon as the process
// has a second thread.
TEST(memory_pool, threads_started_early_still_lock)
{
    if (!single_thread_mode)
        GTEST_SKIP() << "an earlier test of this process left single-thread mode";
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

namespace {

// The pool's counters and free blocks per class, read between tests.
struct pool_snapshot {
    uint64_t created[pool_class_count];
    uint64_t free[pool_class_count];
    uint64_t capacity, taken, returned;
    int64_t large;

    static pool_snapshot now()
    {
        pool_snapshot s{};
        for (int i = 0; i < pool_class_count; ++i) {
            s.created[i] = pool_classes[i].blocks_created;
            s.free[i] = memory_pool::free_blocks(i);
        }
        s.capacity = pool_capacity_bytes;
        s.taken = heap_bytes_taken;
        s.returned = heap_bytes_returned;
        s.large = large_block_count;
        return s;
    }
};

uint64_t next_random(uint64_t& state)
{
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    return state;
}

} // namespace

// Eight threads for a while: raw blocks of every reserved class and beyond,
// freed by another thread than the one that took them; strings cut from
// buffers that other threads share, so that departures move viewers into
// smaller blocks. Afterwards no block is lost or counted twice, every
// counter is exactly what the blocks created explain, and no reserve ever
// held more than its limit.
TEST(memory_pool, threads_share_blocks_and_strings_with_exact_counters)
{
    single_thread_mode = false;
    const pool_snapshot before = pool_snapshot::now();
    {
        constexpr int thread_count = 8;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(1500);
        std::mutex exchange_mutex;
        std::vector<void*> exchange;
        std::vector<shared_string> box;
        std::atomic<int> bad{0};
        std::vector<std::thread> threads;
        for (int t = 0; t < thread_count; ++t) {
            threads.emplace_back([&, t] {
                uint64_t random = 0x9E3779B97F4A7C15ull * uint64_t(t + 1);
                std::vector<void*> mine;
                while (std::chrono::steady_clock::now() < deadline) {
                    for (int k = 0; k < 64; ++k) {
                        const uint64_t r = next_random(random);
                        const size_t n = r % 8 == 0 ? 1 + r % 20000 : 1 + r % 300;
                        auto* p = static_cast<unsigned char*>(pool_new(n));
                        p[0] = p[n - 1] = uint8_t(t);
                        mine.push_back(p);
                    }
                    std::vector<void*> theirs;
                    {
                        std::lock_guard<std::mutex> lock(exchange_mutex);
                        exchange.insert(exchange.end(), mine.begin(), mine.end());
                        if (exchange.size() > 2000) {
                            theirs.assign(exchange.begin(), exchange.begin() + 1000);
                            exchange.erase(exchange.begin(), exchange.begin() + 1000);
                        }
                    }
                    mine.clear();
                    for (void* p : theirs)
                        pool_delete(p);
                    for (int c = 0; c < pool_class_count; ++c)
                        if (memory_pool::reserved_blocks(c) > memory_pool::reserve_limit(c))
                            ++bad;

                    // A long text, a short cut of it into the box, the text
                    // dropped: the cut moves into a smaller block.
                    const uint64_t r = next_random(random);
                    const int length = 200 + int(r % 3000);
                    shared_string text(char('a' + t), length);
                    shared_string copy = text;
                    shared_string taken;
                    {
                        std::lock_guard<std::mutex> lock(exchange_mutex);
                        box.push_back(text.substr(int(r % 100), 1 + int(r % 40)));
                        if (box.size() > 64) {
                            taken = box[size_t(r % box.size())];
                            box.erase(box.begin(), box.begin() + 16);
                        }
                    }
                    text.clear();
                    copy.append('!');
                    taken.isolate();
                    for (int k = 0; k < taken.length(); ++k)
                        if (taken.at(k) < 'a' || taken.at(k) > 'h')
                            ++bad;
                }
                std::lock_guard<std::mutex> lock(exchange_mutex);
                exchange.insert(exchange.end(), mine.begin(), mine.end());
            });
        }
        for (std::thread& th : threads)
            th.join();
        for (void* p : exchange)
            pool_delete(p);
        EXPECT_EQ(bad.load(), 0);
    }
    const pool_snapshot after = pool_snapshot::now();
    uint64_t capacity = 0, taken = 0;
    for (int i = 0; i < pool_class_count; ++i) {
        SCOPED_TRACE(i);
        const uint64_t created = after.created[i] - before.created[i];
        EXPECT_EQ(after.free[i] - before.free[i], created) << "every block is free again, once";
        capacity += created * pool_classes[i].capacity;
        taken += created * pool_class_span(i);
    }
    EXPECT_EQ(after.capacity - before.capacity, capacity);
    EXPECT_EQ(after.taken - before.taken, taken);
    EXPECT_EQ(after.returned, before.returned);
    EXPECT_EQ(after.large, before.large);
}

TEST(memory_pool, exact_blocks_take_their_size_in_16_bytes_and_strings_keep_their_text_in_them)
{
    struct exact_case {
        size_t n;
        uint32_t capacity; // 0: an ordinary block
    };
    const exact_case cases[] = {{1, 16}, {16, 16}, {17, 32}, {135, 144}, {2016, 2016}, {2017, 0}, {0, 0}};
    for (const exact_case& c : cases) {
        const size_t before = exact_bytes_in_use();
        pool_block* b;
        {
            pool_guard guard;
            b = memory_pool::alloc_exact(c.n, nullptr);
        }
        if (c.capacity != 0) {
            EXPECT_EQ(capacity_of(b), c.capacity) << c.n;
            EXPECT_EQ(exact_bytes_in_use() - before, sizeof(pool_block) + c.capacity) << c.n;
            pool_guard guard;
            EXPECT_EQ(memory_pool::flags(b), pool_block::exact) << c.n;
        } else {
            EXPECT_EQ(exact_bytes_in_use(), before) << c.n;
            pool_guard guard;
            EXPECT_EQ(memory_pool::flags(b), 0u) << c.n;
        }
        EXPECT_TRUE(aligned16(b->bytes())) << c.n;
        std::memset(b->bytes(), 'x', c.n);
        {
            pool_guard guard;
            memory_pool::free(b);
        }
        EXPECT_EQ(exact_bytes_in_use(), before) << c.n;
    }

    // A string in an exact block: appends within its size stay in place; a
    // view that outlives the string keeps the block (no move into a class).
    const size_t before = exact_bytes_in_use();
    shared_string view;
    {
        shared_string s;
        s.reserve_exact(100);
        EXPECT_EQ(exact_bytes_in_use() - before, 144u);
        s.append("<sip:201@example.com>;tag=1");
        s.append(std::string(73, 'y').c_str());
        EXPECT_EQ(s.length(), 100);
        EXPECT_EQ(exact_bytes_in_use() - before, 144u);
        view = s.substr(5, 3);
    }
    EXPECT_TRUE(view.equals("201"));
    EXPECT_EQ(exact_bytes_in_use() - before, 144u);
    view.clear();
    EXPECT_EQ(exact_bytes_in_use(), before);
}

// From 64 KB on an exact request (the bucket array of a big hash table) is
// pages of the system: the pool takes nothing from the heap for it, so a
// freed array does not stay behind on a class list.
TEST(memory_pool, exact_requests_from_64_kb_are_pages_outside_the_pool)
{
    for (const size_t n : {size_t(65536), size_t(65536 + 17), size_t(3) << 20}) {
        const uint64_t taken = heap_bytes_taken.load();
        const size_t in_use = exact_bytes_in_use();
        auto* p = static_cast<char*>(take_exact(n));
        ASSERT_NE(p, nullptr) << n;
        EXPECT_TRUE(aligned16(p)) << n;
        std::memset(p, 'x', n);
        EXPECT_EQ(p[n - 1], 'x') << n;
        EXPECT_EQ(heap_bytes_taken.load(), taken) << n;
        EXPECT_EQ(exact_bytes_in_use(), in_use) << n;
        give_exact(p, n);
    }
    // A hash table whose buckets outgrow 64 KB keeps its entries.
    std::unordered_map<int, int, std::hash<int>, std::equal_to<int>, exact_allocator<std::pair<const int, int>>> map;
    for (int k = 0; k < 20000; ++k)
        map.emplace(k, 2 * k);
    ASSERT_GT(map.bucket_count() * sizeof(void*), 65536u);
    for (int k = 0; k < 20000; ++k)
        ASSERT_EQ(map.at(k), 2 * k);
}

} // namespace memory_pool_test_cpp

/*
 * Checks that plat::semaphore keeps an exact count, respects its maximum and wakes waiting
 * threads. The first tests run in one thread and fix the rules for time-outs and refused releases.
 * The threaded ones then let releases meet blocked waiters, and last compare the total taken with
 * the total released. A wait of 0 serves as a probe for a count left over, and -1 waits without
 * limit.
 */
#include "plat/semaphore.h"

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "plat/clock.h"

namespace semaphore_test_cpp {

using namespace pbx;

namespace {

int64_t elapsed_ms(int64_t since)
{
    return (plat::counter_ticks() - since) / (plat::counter_frequency / 1000);
}

} // namespace

TEST(semaphore, wait_times_out_within_bounds)
{
    plat::semaphore s;
    for (int timeout : {0, 1, 120}) {
        int64_t start = plat::counter_ticks();
        EXPECT_FALSE(s.wait(timeout));
        int64_t waited = elapsed_ms(start);
        EXPECT_GE(waited, timeout) << timeout;
        EXPECT_LT(waited, timeout + 2000) << timeout;
    }
}

TEST(semaphore, counts_releases_up_to_maximum)
{
    plat::semaphore s(1, 4);
    EXPECT_TRUE(s.release(3));       // 4
    EXPECT_FALSE(s.release());       // would be 5: refused, still 4
    // A release of zero or less is refused and changes nothing: exactly four waits succeed below
    // and the fifth fails.
    EXPECT_FALSE(s.release(0));
    EXPECT_FALSE(s.release(-1));
    for (int i = 0; i < 4; ++i)
        EXPECT_TRUE(s.wait(0)) << i;
    EXPECT_FALSE(s.wait(0));

    // A release made before anyone waits stays counted.
    plat::semaphore big(0, INT32_MAX);
    EXPECT_TRUE(big.release(INT32_MAX));
    // The count stands at INT32_MAX, so one more must be refused without overflowing. The wait
    // that follows makes room for one release again.
    EXPECT_FALSE(big.release());
    EXPECT_TRUE(big.wait(-1));
    EXPECT_TRUE(big.release());
}

TEST(semaphore, threads_wait_wakes_on_release)
{
    plat::semaphore s;
    // -1 means the waiter stored nothing and -2 that its wait timed out, so a value of 0 or more
    // proves a wake-up.
    std::atomic<int64_t> woke_after{-1};
    std::thread waiter([&] {
        int64_t start = plat::counter_ticks();
        bool taken = s.wait(20000);
        woke_after = taken ? elapsed_ms(start) : -2;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    ASSERT_TRUE(s.release());
    waiter.join();
    EXPECT_GE(woke_after.load(), 0) << "the wait timed out instead of waking";
    EXPECT_LT(woke_after.load(), 5000);
    EXPECT_FALSE(s.wait(0)) << "the one count was taken";
}

TEST(semaphore, threads_unlimited_wait_wakes_on_release)
{
    plat::semaphore s;
    std::atomic<bool> done{false};
    std::thread waiter([&] {
        EXPECT_TRUE(s.wait(-1));
        done = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_FALSE(done.load());
    s.release();
    waiter.join();
    EXPECT_TRUE(done.load());
}

TEST(semaphore, threads_no_count_lost_or_doubled)
{
    plat::semaphore s;
    // Releases of one and of two counts, so that both wake-up paths run.
    constexpr int producers = 3, consumers = 3, per_producer = 4000;
    std::atomic<int> taken{0};
    std::vector<std::thread> threads;
    for (int c = 0; c < consumers; ++c)
        threads.emplace_back([&] {
            // A consumer ends once 500 ms pass without a count for it, so no stop signal is
            // needed.
            while (s.wait(500))
                ++taken;
        });
    for (int p = 0; p < producers; ++p)
        threads.emplace_back([&, p] {
            for (int i = 0; i < per_producer; ++i)
                ASSERT_TRUE(s.release(1 + (i + p) % 2));
        });
    for (auto& t : threads)
        t.join();
    // Each producer releases 1 and 2 in turn, 2000 times each, which is 6000 counts. Three
    // producers make 18000, or 3 * 4000 * 3 / 2.
    EXPECT_EQ(taken.load(), producers * per_producer * 3 / 2);
}

} // namespace semaphore_test_cpp

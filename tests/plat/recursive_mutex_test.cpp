#include "plat/recursive_mutex.h"

#include <atomic>
#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "plat/clock.h"

namespace recursive_mutex_test_cpp {

using namespace pbx;

namespace {

// Constant initialisation is what lets the memory pool's lock exist before
// any constructor runs; this line fails to compile if it is lost.
constinit plat::recursive_mutex static_lock;

// A release by a thread that does not hold the mutex fails and is reported
// by the caller; ThreadSanitizer rightly flags such a release as well, so
// these checks run in the other build trees only.
#if defined(PBX_TSAN)
constexpr bool check_wrong_release = false;
#else
constexpr bool check_wrong_release = true;
#endif

int64_t elapsed_ms(int64_t since)
{
    return (plat::counter_ticks() - since) / (plat::counter_frequency / 1000);
}

} // namespace

TEST(recursive_mutex, threads_nested_lock_needs_as_many_unlocks)
{
    plat::recursive_mutex& m = static_lock;
    m.lock();
    ASSERT_TRUE(m.try_lock());        // same thread takes it again at once
    ASSERT_TRUE(m.lock_for(0));       // and a third time, with a time-out
    auto other_tries = [&] {
        bool got = false;
        std::thread t([&] {
            got = m.try_lock();
            if (got)
                m.unlock();
        });
        t.join();
        return got;
    };
    EXPECT_FALSE(other_tries());
    EXPECT_TRUE(m.unlock());
    EXPECT_TRUE(m.unlock());
    EXPECT_FALSE(other_tries());      // one level still held
    EXPECT_TRUE(m.unlock());
    EXPECT_TRUE(other_tries());
    if (check_wrong_release) {
        EXPECT_FALSE(m.unlock());     // not held any more
    }
}

TEST(recursive_mutex, threads_timed_lock_times_out_then_succeeds_after_release)
{
    plat::recursive_mutex m;
    std::atomic<bool> held{false}, release{false};
    std::thread holder([&] {
        m.lock();
        held = true;
        while (!release)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        m.unlock();
    });
    while (!held)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));

    int64_t start = plat::counter_ticks();
    EXPECT_FALSE(m.lock_for(100));
    int64_t waited = elapsed_ms(start);
    EXPECT_GE(waited, 95);
    EXPECT_LT(waited, 5000);
    if (check_wrong_release) {
        EXPECT_FALSE(m.unlock()) << "a failed timed lock must not leave the mutex held";
    }

    std::thread releaser([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        release = true;
    });
    start = plat::counter_ticks();
    EXPECT_TRUE(m.lock_for(15000));
    EXPECT_LT(elapsed_ms(start), 5000);
    EXPECT_TRUE(m.unlock());
    releaser.join();
    holder.join();
}

TEST(recursive_mutex, threads_unlock_by_other_thread_fails)
{
    if (!check_wrong_release)
        GTEST_SKIP() << "a wrong release is flagged by ThreadSanitizer itself";
    plat::recursive_mutex m;
    m.lock();
    bool released = true;
    std::thread t([&] { released = m.unlock(); });
    t.join();
    EXPECT_FALSE(released);
    EXPECT_TRUE(m.unlock());
}

TEST(recursive_mutex, threads_guard_shared_counter)
{
    // Plain and timed locks mixed: under ThreadSanitizer this also shows
    // that the timed path is seen as a real lock.
    plat::recursive_mutex m;
    long counter = 0;
    constexpr int per_thread = 20000;
    auto work = [&](bool timed) {
        for (int i = 0; i < per_thread; ++i) {
            if (timed)
                ASSERT_TRUE(m.lock_for(15000));
            else
                m.lock();
            m.lock(); // nested, as the pool's callers do
            ++counter;
            m.unlock();
            m.unlock();
        }
    };
    std::thread a(work, false), b(work, true), c(work, false), d(work, true);
    a.join();
    b.join();
    c.join();
    d.join();
    EXPECT_EQ(counter, 4L * per_thread);
}

} // namespace recursive_mutex_test_cpp

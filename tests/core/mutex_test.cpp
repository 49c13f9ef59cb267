#include "core/mutex.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/memory_pool.h"
#include "core/time_ms.h"

namespace pbx {

struct mutex_test_access {
    static void set_lock_time(mutex& m, int64_t ticks) { m.lock_time_ = ticks; }
};

} // namespace pbx

namespace mutex_test_cpp {

using pbx::counter_frequency;
using pbx::mutex_test_access;
using pbx::shared_string;
using pbx::single_thread_mode;
using pbx::thread_level_of;
using pbx::ticks_now;
using pbx::time_ms;

namespace {

// A release by a thread that does not hold the mutex fails and is reported;
// ThreadSanitizer rightly flags such a release as well, so the tests that do
// it on purpose run in the other build trees only.
#if defined(PBX_TSAN)
constexpr bool check_wrong_release = false;
#else
constexpr bool check_wrong_release = true;
#endif

// Runs each test in a directory of its own, where reports land in
// "mutex.txt", with the threads started (single_thread_mode cleared).
class mutex : public ::testing::Test {
protected:
    void SetUp() override
    {
        char pattern[] = "/tmp/mutex_test_XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir_ = pattern;
        old_dir_ = std::filesystem::current_path();
        std::filesystem::current_path(dir_);
        saved_mode_ = single_thread_mode;
        single_thread_mode = false;
    }
    void TearDown() override
    {
        single_thread_mode = saved_mode_;
        std::filesystem::current_path(old_dir_);
        std::filesystem::remove_all(dir_);
    }

    // The lines of "mutex.txt"; every line must end in CR LF.
    std::vector<std::string> report_lines()
    {
        std::ifstream in("mutex.txt", std::ios::binary);
        std::stringstream ss;
        ss << in.rdbuf();
        std::string all = ss.str();
        std::vector<std::string> lines;
        size_t pos = 0;
        while (pos < all.size()) {
            size_t end = all.find("\r\n", pos);
            EXPECT_NE(end, std::string::npos) << "line without CR LF: " << all.substr(pos);
            if (end == std::string::npos)
                break;
            lines.push_back(all.substr(pos, end - pos));
            pos = end + 2;
        }
        return lines;
    }

    // The history lines of a fresh report of m (earlier alerts are dropped).
    std::vector<std::string> history_of(pbx::mutex& m)
    {
        std::filesystem::remove("mutex.txt");
        m.report(0, nullptr, nullptr);
        std::vector<std::string> out;
        for (auto& l : report_lines())
            if (l.rfind("  [", 0) == 0)
                out.push_back(l);
        return out;
    }

    bool reported(const std::string& line)
    {
        for (auto& l : report_lines())
            if (l == line)
                return true;
        return false;
    }

    std::filesystem::path dir_, old_dir_;
    bool saved_mode_ = false;
};

} // namespace

TEST_F(mutex, threads_untraced_nested_lock_needs_two_unlocks)
{
    pbx::mutex m;
    m.lock("a", 1);
    m.lock("a", 2);
    std::atomic<bool> taken{false};
    std::thread other([&] {
        m.lock("other", 1);
        taken = true;
        m.unlock("other", 2);
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_FALSE(taken);
    EXPECT_TRUE(m.unlock("a", 3));
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_FALSE(taken);
    EXPECT_TRUE(m.unlock("a", 4));
    other.join();
    EXPECT_TRUE(taken);
}

// The trace level is a setting and may change while a thread holds the
// mutex: taken at one level and given back at the other, it is free again
// for another thread, whichever way the level went (a release that missed
// the lock would leave the other thread waiting; the suite's hang guard
// ends the test then).
TEST_F(mutex, threads_trace_level_changing_while_held_frees_the_mutex)
{
    for (const uint32_t before : {0u, 1u}) {
        pbx::mutex m;
        m.trace_level = before;
        m.lock("held", 1);
        m.lock("held nested", 2);
        m.trace_level = 1 - before;
        EXPECT_TRUE(m.unlock("held nested", 3));
        EXPECT_TRUE(m.unlock("held", 4));
        std::atomic<bool> taken{false};
        std::thread([&] {
            m.lock("other", 5);
            taken = true;
            EXPECT_TRUE(m.unlock("other", 6));
        }).join();
        EXPECT_TRUE(taken) << "level " << before;
        m.trace_level = 0;
    }
}

// Several threads add to one plain counter under the mutex, each take of
// it nested once, while one thread holds it now and then for a few
// milliseconds, so that waiters stop spinning and sleep until a release
// wakes them. A lost wake-up hangs the test (hang guard of the suite); a
// take that let two threads in at once loses counts (and ThreadSanitizer
// sees the race on the counter).
TEST_F(mutex, threads_untraced_count_exactly_and_sleeping_waiters_wake)
{
    pbx::mutex m;
    constexpr int threads = 4;
    constexpr int rounds = 20000;
    long counter = 0;
    std::atomic<int> holding_long{0};
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t) {
        workers.emplace_back([&, t] {
            for (int i = 0; i < rounds; ++i) {
                m.lock("worker", 1);
                m.lock("worker nested", 2);
                ++counter;
                if (t == 0 && i % 2000 == 0) {
                    holding_long.fetch_add(1);
                    std::this_thread::sleep_for(std::chrono::milliseconds(3));
                }
                EXPECT_TRUE(m.unlock("worker nested", 3));
                EXPECT_TRUE(m.unlock("worker", 4));
            }
        });
    }
    for (std::thread& w : workers)
        w.join();
    EXPECT_EQ(counter, long(threads) * rounds);
    EXPECT_EQ(holding_long.load(), rounds / 2000);
    // Free again: another thread takes it at once.
    std::thread([&] {
        m.lock("after", 5);
        EXPECT_TRUE(m.unlock("after", 6));
    }).join();
}

// A holder running short jobs in a row with let_first_in between them:
// a lock_first waiter comes in while the row runs, once it has waited
// let_first_in_after_us, and the holder goes on after it; a plain waiter
// waits for the end of the row, as before. Traced and untraced alike.
TEST_F(mutex, threads_let_first_in_hands_over_to_a_first_waiter_only)
{
    struct case_ {
        uint32_t trace_level;
        bool first;
    };
    for (const case_ c : {case_{0, true}, case_{1, true}, case_{0, false}, case_{1, false}}) {
        SCOPED_TRACE(testing::Message() << "trace level " << c.trace_level << (c.first ? " first" : " plain"));
        pbx::mutex m;
        m.trace_level = c.trace_level;
        std::atomic<bool> asking{false}, came_in{false};
        std::atomic<int> jobs{0}, in_at{-1};
        std::atomic<int64_t> waited_us{0};
        m.lock("holder", 1);
        std::thread waiter([&] {
            asking = true;
            const auto asked = std::chrono::steady_clock::now();
            if (c.first)
                m.lock_first("waiter", 1);
            else
                m.lock("waiter", 1);
            waited_us = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - asked)
                            .count();
            in_at = jobs.load();
            came_in = true;
            m.unlock("waiter", 2);
        });
        while (!asking)
            std::this_thread::yield();
        // The row: until the waiter came in (hang guard 20 s), or a fixed
        // number of jobs for a plain waiter, which must not come in.
        const auto guard = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        const int row = c.first ? INT32_MAX : 2000;
        for (int i = 0; i < row && !(c.first && came_in) && std::chrono::steady_clock::now() < guard; ++i) {
            m.must_own("holder job", 2);
            std::this_thread::sleep_for(std::chrono::microseconds(c.first ? 100 : 5));
            jobs = i + 1;
            m.let_first_in("holder", 3);
        }
        const int row_end = jobs;
        const bool in_during_row = came_in;
        // The holder has the mutex again after the hand-over.
        m.must_own("holder after the row", 4);
        EXPECT_TRUE(m.unlock("holder", 5));
        waiter.join();
        EXPECT_TRUE(came_in);
        if (c.first) {
            EXPECT_TRUE(in_during_row) << "the first waiter waited for the end of the row";
            // Not handed over at the first job: a busy holder keeps the
            // mutex that long.
            EXPECT_GE(waited_us.load(), pbx::mutex::let_first_in_after_us);
        } else {
            EXPECT_FALSE(in_during_row) << "a plain waiter was handed the mutex";
            EXPECT_EQ(in_at.load(), row_end);
        }
        if (c.trace_level != 0)
            EXPECT_FALSE(std::filesystem::exists("mutex.txt")) << report_lines().front();
    }
}

TEST_F(mutex, untraced_release_without_holding_fails_silently)
{
    if (!check_wrong_release)
        GTEST_SKIP() << "ThreadSanitizer flags the release of a mutex not held";
    pbx::mutex m;
    m.lock("a", 1);
    EXPECT_TRUE(m.unlock("a", 2));
    EXPECT_FALSE(m.unlock("a", 3));
    EXPECT_FALSE(std::filesystem::exists("mutex.txt"));
}

TEST_F(mutex, traced_report_lists_the_history_newest_first)
{
    pbx::mutex m;
    m.trace_level = 1;
    m.name = "ctrl_run_mutex";
    m.lock("first", 1);
    m.lock("nested", 2);
    m.must_own("check", 3);
    m.unlock("nested", 4);
    m.unlock("first", 5);
    m.report(7, "Something", "here");

    auto lines = report_lines();
    ASSERT_EQ(lines.size(), 9u);
    EXPECT_EQ(lines[0], "Something: here 7");
    EXPECT_EQ(lines[1], "Name: ctrl_run_mutex");
    EXPECT_EQ(lines[2].rfind("Time: ", 0), 0u);
    long t = std::atol(lines[2].c_str() + 6);
    EXPECT_NEAR(double(t), double(time_ms::now().seconds()), 5.0);
    EXPECT_EQ(lines[3], "PID: " + std::to_string(getpid()));
    EXPECT_EQ(lines[4], "  [0] first:5");
    EXPECT_EQ(lines[5], "  [1] nested:4");
    EXPECT_EQ(lines[6], "  [T] check:3");
    EXPECT_EQ(lines[7], "  [2] nested:2");
    EXPECT_EQ(lines[8], "  [1] first:1");

    // Without a name or a label the alert has its short forms.
    pbx::mutex plain;
    plain.trace_level = 1;
    std::filesystem::remove("mutex.txt");
    plain.report(3, "Odd", nullptr);
    lines = report_lines();
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0], "Alert: Odd 3");
    EXPECT_EQ(lines[1].rfind("Time: ", 0), 0u);
}

TEST_F(mutex, history_keeps_the_last_128_events)
{
    pbx::mutex m;
    m.trace_level = 1;
    for (int i = 0; i < 65; ++i) {
        m.lock("l", i);
        m.unlock("u", i);
    }
    auto history = history_of(m);
    ASSERT_EQ(history.size(), 128u);
    EXPECT_EQ(history.front(), "  [0] u:64");
    EXPECT_EQ(history.back(), "  [1] l:1"); // lock 0 and unlock 0 are gone
}

TEST_F(mutex, unlock_without_lock_is_reported_and_recorded_at_depth_0)
{
    if (!check_wrong_release)
        GTEST_SKIP() << "ThreadSanitizer flags the release of a mutex not held";
    pbx::mutex m;
    m.trace_level = 1;
    EXPECT_FALSE(m.unlock("stray", 9));
    EXPECT_TRUE(reported("Unlocking without previous locking: stray 9"));
    EXPECT_TRUE(reported("Unlocking the mutex failed: stray 9"));
    auto history = history_of(m);
    ASSERT_EQ(history.size(), 1u);
    EXPECT_EQ(history[0], "  [0] stray:9");
}

TEST_F(mutex, threads_ownership_assertions_are_reported)
{
    pbx::mutex m;
    m.trace_level = 1;
    m.must_not_own("free", 1); // nobody holds it: fine
    EXPECT_FALSE(std::filesystem::exists("mutex.txt"));

    m.lock("holder", 1);
    m.must_not_own("wrong", 2);
    EXPECT_TRUE(reported("Must not own: wrong 2"));
    std::thread other([&] {
        m.must_own("stranger", 3);
        m.must_not_own("stranger", 4); // not the owner: fine
    });
    other.join();
    EXPECT_TRUE(reported("Must own: stranger 3"));
    EXPECT_FALSE(reported("Must not own: stranger 4"));
    m.unlock("holder", 5);

    // The failed must_own recorded nothing.
    auto history = history_of(m);
    ASSERT_EQ(history.size(), 2u);
    EXPECT_EQ(history[0], "  [0] holder:5");
    EXPECT_EQ(history[1], "  [1] holder:1");
}

TEST_F(mutex, level_2_reports_holding_longer_than_500_ms)
{
    // One millisecond of the counter is one real second here, so the few
    // microseconds between the calls cannot move a hold time.
    int64_t saved_frequency = counter_frequency;
    counter_frequency = 1'000'000'000'000;
    struct case_ {
        int64_t held_ms;
        bool reported;
    } cases[] = {{600, true}, {501, true}, {500, false}, {20, false}};
    for (const auto& c : cases) {
        std::filesystem::remove("mutex.txt");
        pbx::mutex m;
        m.trace_level = 2;
        m.lock("hold", 1);
        mutex_test_access::set_lock_time(m, ticks_now() - c.held_ms * (counter_frequency / 1000));
        m.unlock("release", 2);
        EXPECT_EQ(reported("Mutex was locked for more than 500 ms: release 2"), c.reported) << c.held_ms;
    }
    counter_frequency = saved_frequency;
}

TEST_F(mutex, level_2_assertions_carry_their_time_since_the_lock)
{
    int64_t saved_frequency = counter_frequency;
    counter_frequency = 1'000'000'000'000;
    pbx::mutex m;
    m.trace_level = 2;
    m.lock("hold", 1);
    mutex_test_access::set_lock_time(m, ticks_now() - 42 * (counter_frequency / 1000));
    m.must_own("check", 2);
    auto history = history_of(m);
    m.unlock("hold", 3);
    counter_frequency = saved_frequency;
    ASSERT_EQ(history.size(), 2u);
    EXPECT_EQ(history[0], "  [T] 42 check:2");
}

TEST_F(mutex, destroying_a_held_traced_mutex_is_reported)
{
    {
        pbx::mutex m;
        m.trace_level = 1;
        m.lock("kept", 1);
    }
    EXPECT_TRUE(reported("Alert: Destructor called when mutex still locked 0"));
}

TEST_F(mutex, single_thread_mode_skips_everything)
{
    single_thread_mode = true;
    pbx::mutex m;
    m.trace_level = 2;
    EXPECT_TRUE(m.unlock("stray", 1));
    m.lock("a", 2);
    m.must_own("b", 3);
    m.must_not_own("c", 4);
    m.unlock("d", 5);
    EXPECT_FALSE(std::filesystem::exists("mutex.txt"));
    single_thread_mode = false;
    EXPECT_TRUE(history_of(m).empty());
}

TEST_F(mutex, thread_level_setting_gives_each_name_its_level)
{
    struct case_ {
        const char* setting;
        const char* name;
        uint32_t level;
    } cases[] = {
        {"ctrl=2 srv=1 log=1 ip=0", "ctrl", 2},
        {"ctrl=2 srv=1 log=1 ip=0", "srv", 1},
        {"ctrl=2 srv=1 log=1 ip=0", "ip", 0},
        {"  bw=3   log=2 ", "log", 2},
        {"control=2", "ctrl", 0},
        {"ctrl", "ctrl", 0},
        {"ctrl=", "ctrl", 0},
        {"ctrl=-4", "ctrl", 0},
        {"", "ctrl", 0},
        {"srv=5", "srv", 5},
        {"ctrl=1 ctrl=2", "ctrl", 2},
        {"ctrl=2 ctrl", "ctrl", 0},
        {"ctrl=2 ctrl=x", "ctrl", 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(thread_level_of(shared_string(c.setting), c.name), c.level) << c.setting << " / " << c.name;
}

} // namespace mutex_test_cpp

#include "presence/binding_timer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "core/exact_blocks.h"
#include "core/time_ms.h"
#include "core/timeout.h"

namespace binding_timer_test_cpp {

using namespace pbx;

std::vector<std::string> fired;

void note_fired(const shared_string& key) { fired.emplace_back(key.data(), size_t(key.length())); }

struct owner {
    explicit owner(const std::string& name) : key(name.data(), int(name.size())) {}
    void arm(int32_t seconds) { timer.callback(int64_t(seconds) * counter_frequency, note_fired, &key); }
    shared_string key;
    binding_timer timer;
};

class binding_timer_test : public ::testing::Test {
protected:
    void SetUp() override
    {
        fired.clear();
        ASSERT_EQ(binding_timer::armed_count(), 0u);
        queued_before = srv_timer_queue.size();
    }
    // Runs the queue's earliest entry, which is the timers' one runner.
    void run_once()
    {
        ASSERT_EQ(srv_timer_queue.size(), queued_before + 1);
        srv_timer_queue.next();
    }
    size_t queued_before = 0;
};

TEST_F(binding_timer_test, timers_end_earliest_first_through_one_queue_entry)
{
    owner a("a"), b("b"), c("c"), d("d");
    a.arm(30);
    b.arm(10);
    c.arm(20);
    d.arm(10);
    EXPECT_EQ(binding_timer::armed_count(), 4u);
    EXPECT_EQ(srv_timer_queue.size(), queued_before + 1);
    EXPECT_EQ(a.timer.remaining_seconds(), 30);
    EXPECT_EQ(c.timer.remaining_seconds(), 20);

    // Re-arming moves a timer; clearing and the owner's end take it out.
    a.arm(5);
    c.timer.clear();
    EXPECT_FALSE(c.timer.armed());
    EXPECT_EQ(c.timer.remaining_seconds(), 0);
    {
        owner gone("gone");
        gone.arm(1);
        EXPECT_EQ(binding_timer::armed_count(), 4u);
    }
    EXPECT_EQ(binding_timer::armed_count(), 3u);

    // Equal deadlines end in the order they were armed.
    for (int i = 0; i < 3; ++i)
        run_once();
    EXPECT_EQ(fired, (std::vector<std::string>{"a", "b", "d"}));
    EXPECT_FALSE(b.timer.armed());
    EXPECT_EQ(binding_timer::armed_count(), 0u);
    EXPECT_EQ(srv_timer_queue.size(), queued_before);
}

TEST_F(binding_timer_test, many_timers_end_in_deadline_order_whatever_was_cleared)
{
    std::mt19937 random(7);
    std::vector<std::unique_ptr<owner>> owners;
    for (int i = 0; i < 500; ++i) {
        owners.push_back(std::make_unique<owner>(std::to_string(i)));
        owners.back()->arm(int32_t(100 + random() % 1000));
    }
    std::vector<std::pair<int32_t, int>> expected;
    for (int i = 0; i < 500; ++i) {
        if (random() % 3 == 0)
            owners[size_t(i)]->timer.clear();
        else if (random() % 5 == 0)
            owners[size_t(i)].reset();
        else
            expected.emplace_back(owners[size_t(i)]->timer.remaining_seconds(), i);
    }
    std::stable_sort(expected.begin(), expected.end(),
                     [](const auto& x, const auto& y) { return x.first < y.first; });
    ASSERT_EQ(binding_timer::armed_count(), expected.size());
    while (binding_timer::armed_count() > 0) {
        const size_t before = fired.size();
        run_once();
        ASSERT_EQ(fired.size(), before + 1);
        EXPECT_FALSE(owners[size_t(std::stoi(fired.back()))]->timer.armed());
    }
    ASSERT_EQ(fired.size(), expected.size());
    // Deadlines never decrease along the order of ending.
    std::vector<int32_t> deadlines;
    for (const std::string& name : fired)
        for (const auto& e : expected)
            if (e.second == std::stoi(name))
                deadlines.push_back(e.first);
    EXPECT_TRUE(std::is_sorted(deadlines.begin(), deadlines.end()));
    EXPECT_EQ(srv_timer_queue.size(), queued_before);
}

// Timers armed again, to earlier and to later deadlines, several times
// over: they end in the order of their last deadlines, equal ones in the
// order of their last arming.
TEST_F(binding_timer_test, timers_armed_again_end_by_their_last_deadline)
{
    std::mt19937 random(11);
    std::vector<std::unique_ptr<owner>> owners;
    // (last deadline in seconds, arming number) of every owner.
    std::vector<std::pair<int32_t, int>> last(300);
    int arming = 0;
    for (int i = 0; i < 300; ++i) {
        owners.push_back(std::make_unique<owner>(std::to_string(i)));
        const int32_t seconds = int32_t(100 + random() % 50);
        owners.back()->arm(seconds);
        last[size_t(i)] = {seconds, arming++};
    }
    for (int round = 0; round < 2000; ++round) {
        const size_t i = random() % owners.size();
        // Few distinct deadlines: many are equal, so the order of arming
        // decides among them.
        const int32_t seconds = int32_t(100 + random() % 50);
        owners[i]->arm(seconds);
        last[i] = {seconds, arming++};
    }
    ASSERT_EQ(binding_timer::armed_count(), owners.size());
    std::vector<int> expected(owners.size());
    for (size_t i = 0; i < expected.size(); ++i)
        expected[i] = int(i);
    std::sort(expected.begin(), expected.end(),
              [&](int x, int y) { return last[size_t(x)] < last[size_t(y)]; });
    while (binding_timer::armed_count() > 0)
        run_once();
    ASSERT_EQ(fired.size(), expected.size());
    for (size_t k = 0; k < fired.size(); ++k)
        ASSERT_EQ(std::stoi(fired[k]), expected[k]) << "timer ended at place " << k;
    EXPECT_EQ(srv_timer_queue.size(), queued_before);
}

// A timer armed again to a later deadline leaves the runner where it was:
// run there by the queue, it ends nothing and moves on to the earliest
// deadline; run before that (at once), it ends the earliest timer.
TEST_F(binding_timer_test, runner_left_before_the_earliest_deadline_moves_on_without_ending_a_timer)
{
    owner a("a"), b("b");
    a.timer.callback(counter_frequency / 100, note_fired, &a.key);
    b.arm(50);
    a.arm(30);
    EXPECT_EQ(srv_timer_queue.size(), queued_before + 1);
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    ASSERT_TRUE(srv_timer_queue.next_if_due(ticks_now())) << "the runner stayed at the first deadline";
    EXPECT_TRUE(fired.empty());
    EXPECT_TRUE(a.timer.armed());
    EXPECT_EQ(a.timer.remaining_seconds(), 30);
    EXPECT_EQ(srv_timer_queue.size(), queued_before + 1);
    EXPECT_FALSE(srv_timer_queue.next_if_due(ticks_now())) << "the runner moved on to a's deadline";
    run_once();
    EXPECT_EQ(fired, std::vector<std::string>{"a"});
    b.timer.clear();
    EXPECT_EQ(srv_timer_queue.size(), queued_before);
}

TEST_F(binding_timer_test, armed_timers_cost_their_entry_in_exact_chunks)
{
    // 24 bytes an entry in chunks of 64 (1,536 bytes, exact pieces): no
    // array doubling into ever larger blocks.
    const size_t before = exact_bytes_in_use();
    std::vector<std::unique_ptr<owner>> owners;
    for (int i = 0; i < 10000; ++i) {
        owners.push_back(std::make_unique<owner>("t" + std::to_string(i)));
        owners.back()->arm(100 + i % 50);
    }
    EXPECT_EQ(binding_timer::armed_count(), 10000u);
    EXPECT_LT(exact_bytes_in_use() - before, size_t(10000) * 26);
    owners.clear();
    EXPECT_EQ(binding_timer::armed_count(), 0u);
    // The empty heap gives its chunks back.
    EXPECT_LE(exact_bytes_in_use(), before + 1024);
}

} // namespace binding_timer_test_cpp

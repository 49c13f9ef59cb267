#include "core/timeout.h"

#include "core/memory_pool.h"
#include "core/neighbours.h"
#include "core/time_ms.h"
#include "support/seam_override.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <vector>

namespace timeout_test_cpp {

using namespace pbx;

namespace {

int64_t ticks_of_ms(int64_t ms) { return ms * counter_frequency / 1000; }

std::vector<int32_t> fired;
std::atomic<int> fired_count{0};
void record(int32_t v)
{
    fired.push_back(v);
    fired_count.fetch_add(1, std::memory_order_release);
}

// Runs a queue's serving loop on its own thread until stopped.
struct serving_thread {
    explicit serving_thread(timeout_queue& q) : queue(q), saved_mode(single_thread_mode.load())
    {
        single_thread_mode = false; // the locks work from here on
        worker = std::thread([this] { queue.serve(half, "serving_thread", nullptr, &stop); });
    }
    ~serving_thread()
    {
        // A due entry makes the loop take another pass and see the flag.
        stop = true;
        timeout wake;
        wake.callback(queue, 0, callback_argument());
        worker.join();
        single_thread_mode = saved_mode;
    }
    timeout_queue& queue;
    bool saved_mode;
    mutex half;
    std::atomic<bool> stop{false};
    std::thread worker;
};

// Waits (a generous hang guard, not a timing test) until done() holds.
template <typename F>
bool eventually(F done)
{
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!done()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return true;
}

} // namespace

TEST(timeout, equal_deadlines_fire_in_arming_order)
{
    fired.clear();
    timeout_queue q;
    timeout a, b, c;
    int64_t deadline = ticks_now() - 1;
    b.callback(q, at_ticks{deadline}, callback_argument(record, 2));
    a.callback(q, at_ticks{deadline}, callback_argument(record, 1));
    c.callback(q, at_ticks{deadline - 1}, callback_argument(record, 3));
    while (q.size() != 0)
        q.next();
    EXPECT_EQ(fired, (std::vector<int32_t>{3, 2, 1}));
}

TEST(timeout, zero_or_negative_delay_is_due_at_once)
{
    for (int64_t delay : {int64_t(0), int64_t(-5), -ticks_of_ms(1000)}) {
        timeout_queue q;
        timeout t;
        t.callback(q, delay, callback_argument(record, 1));
        int64_t now = 0;
        uint32_t id = 0;
        EXPECT_EQ(q.delay(now, id), 0) << delay;
        EXPECT_NE(id, 0u);
        EXPECT_EQ(q.wait_id(), id);
    }
    timeout_queue empty;
    int64_t now = 0;
    uint32_t id = 0;
    EXPECT_EQ(empty.delay(now, id), -1);
    EXPECT_EQ(empty.wait_id(), 0u);
}

TEST(timeout, far_deadline_delay_is_clamped)
{
    timeout_queue q;
    timeout t;
    t.callback(q, ticks_from_seconds(3'000'000), callback_argument(record, 1));
    int64_t now = 0;
    uint32_t id = 0;
    EXPECT_EQ(q.delay(now, id), INT32_MAX);
}

TEST(timeout, cleared_after_delay_chose_it_does_not_run)
{
    fired.clear();
    timeout_queue q;
    timeout first, second;
    first.callback(q, 0, callback_argument(record, 1));
    second.callback(q, ticks_of_ms(5), callback_argument(record, 2));
    int64_t now = 0;
    uint32_t id = 0;
    q.delay(now, id);
    first.clear();
    EXPECT_FALSE(first.armed());
    // The serving loop compares the id it waited for with the earliest one.
    EXPECT_NE(q.wait_id(), id);
    EXPECT_EQ(q.size(), 1u);
    q.next();
    EXPECT_EQ(fired, (std::vector<int32_t>{2}));
}

// The wait to the earliest deadline covers all of the time left, and by
// less than a millisecond more: a wait rounded to the nearest millisecond
// ended up to half a millisecond early, and the serving loop then ran the
// entry before its deadline.
TEST(timeout, delay_rounds_the_time_left_up_to_whole_milliseconds)
{
    for (const int64_t us : {1, 100, 400, 500, 600, 999, 1000, 1001, 1400, 1500, 2600, 999'600}) {
        timeout_queue q;
        timeout t;
        const int64_t deadline = ticks_now() + us * counter_frequency / 1'000'000;
        t.callback(q, at_ticks{deadline}, callback_argument(record, 1));
        int64_t now = 0;
        uint32_t id = 0;
        const int32_t ms = q.delay(now, id);
        if (deadline <= now) {
            EXPECT_EQ(ms, 0) << us;
            continue;
        }
        EXPECT_GE(ms * counter_frequency / 1000, deadline - now) << us << " us";
        EXPECT_LT((ms - 1) * counter_frequency / 1000, deadline - now) << us << " us";
    }
}

namespace {

// Deadlines of the entries below, and how many ran before theirs.
int64_t due_at[40];
std::atomic<int> ran_early{0};
std::atomic<int> ran_due{0};
void check_due(int32_t n)
{
    if (ticks_now() < due_at[n])
        ran_early.fetch_add(1);
    ran_due.fetch_add(1);
}

} // namespace

// The serving loop runs no entry before its deadline, also for deadlines a
// fraction of a millisecond away.
TEST(timeout, threads_serving_loop_runs_no_entry_before_its_deadline)
{
    ran_early = 0;
    ran_due = 0;
    timeout_queue q;
    timeout entries[40];
    {
        serving_thread server(q);
        for (int n = 0; n < 40; ++n) {
            due_at[n] = ticks_now() + (100 + 97 * n) * counter_frequency / 1'000'000;
            entries[n].callback(q, at_ticks{due_at[n]}, callback_argument(check_due, n));
            std::this_thread::sleep_for(std::chrono::microseconds(50 * (n % 5)));
        }
        EXPECT_TRUE(eventually([] { return ran_due.load() == 40; }));
    }
    EXPECT_EQ(ran_early.load(), 0);
}

TEST(timeout, next_if_due_runs_only_entries_whose_deadline_has_come)
{
    fired.clear();
    timeout_queue q;
    timeout early, also_early, late;
    const int64_t base = ticks_now();
    late.callback(q, at_ticks{base + 100}, callback_argument(record, 3));
    early.callback(q, at_ticks{base}, callback_argument(record, 1));
    also_early.callback(q, at_ticks{base}, callback_argument(record, 2));
    EXPECT_EQ(q.earliest_deadline(), base);
    // One tick before the earliest deadline nothing is due.
    EXPECT_FALSE(q.next_if_due(base - 1));
    EXPECT_TRUE(fired.empty());
    // At the deadline both entries of that deadline run, one per call.
    EXPECT_TRUE(q.next_if_due(base));
    EXPECT_TRUE(q.next_if_due(base));
    EXPECT_FALSE(q.next_if_due(base + 99));
    EXPECT_EQ(fired, (std::vector<int32_t>{1, 2}));
    EXPECT_TRUE(late.armed());
    EXPECT_TRUE(q.next_if_due(base + 100));
    EXPECT_EQ(fired, (std::vector<int32_t>{1, 2, 3}));
    EXPECT_FALSE(late.armed());
    EXPECT_FALSE(q.next_if_due(INT64_MAX));
    EXPECT_EQ(q.earliest_deadline(), INT64_MAX);
}

TEST(timeout, threads_cleared_while_serving_thread_waits_does_not_run)
{
    fired.clear();
    fired_count = 0;
    timeout_queue q;
    timeout soon, later;
    // Far enough ahead that the clear comes while the serving thread waits
    // for the first deadline, even on a loaded machine.
    soon.callback(q, ticks_of_ms(400), callback_argument(record, 1));
    later.callback(q, ticks_of_ms(800), callback_argument(record, 2));
    {
        serving_thread thread(q);
        soon.clear();
        ASSERT_TRUE(eventually([] { return fired_count.load(std::memory_order_acquire) == 1; }));
    }
    EXPECT_EQ(fired, (std::vector<int32_t>{2}));
}

namespace {
timeout* self_arming = nullptr;
timeout_queue* self_queue = nullptr;
int rearm_runs = 0;
bool idle_when_run = false;
void rearm_self(const shared_string& text)
{
    ++rearm_runs;
    idle_when_run = !self_arming->armed();
    self_arming->callback(*self_queue, 0, callback_argument(rearm_self, text));
}
} // namespace

TEST(timeout, callback_can_rearm_its_own_timeout)
{
    timeout_queue q;
    timeout t;
    self_arming = &t;
    self_queue = &q;
    rearm_runs = 0;
    t.callback(q, 0, callback_argument(rearm_self, shared_string("again")));
    q.next();
    EXPECT_EQ(rearm_runs, 1);
    EXPECT_TRUE(idle_when_run);
    EXPECT_TRUE(t.armed());
    EXPECT_EQ(t.queue, &q);
    EXPECT_TRUE(t.argument.string1.equals("again"));
    t.clear();
}

TEST(timeout, remaining_seconds_rounds_half_up)
{
    timeout_queue q;
    timeout t;
    EXPECT_EQ(t.remaining_seconds(), 0);
    EXPECT_EQ(t.seconds_until(ticks_now()), 0);
    int64_t deadline = ticks_now() + ticks_from_seconds(100);
    t.callback(q, at_ticks{deadline}, callback_argument(record, 1));
    struct case_ {
        int64_t ms_before;
        int32_t seconds;
    };
    const case_ cases[] = {{1499, 1}, {1500, 2}, {499, 0}, {500, 1}, {0, 0}, {-2000, -1}, {100000, 100}};
    for (const auto& c : cases)
        EXPECT_EQ(t.seconds_until(deadline - ticks_of_ms(c.ms_before)), c.seconds) << c.ms_before;
    int32_t now_left = t.remaining_seconds();
    EXPECT_TRUE(now_left == 100 || now_left == 99) << now_left;
}

TEST(timeout, copy_of_armed_timeout_is_armed_at_same_deadline)
{
    timeout_queue q;
    timeout original;
    original.callback(q, ticks_from_seconds(10), callback_argument(record, 7));
    timeout copy(original);
    ASSERT_TRUE(copy.armed());
    EXPECT_EQ(copy.queue, &q);
    EXPECT_EQ(copy.position->first, original.position->first);
    EXPECT_GT(copy.position->second.sequence, original.position->second.sequence);
    EXPECT_EQ(copy.argument.integer, 7);
    EXPECT_EQ(q.size(), 2u);

    timeout idle;
    timeout idle_copy(idle);
    EXPECT_FALSE(idle_copy.armed());
    EXPECT_EQ(idle_copy.argument.kind, callback_none);
    EXPECT_EQ(idle_copy.argument.function, nullptr);

    // Assignment: an armed target takes the source's deadline; an idle
    // source leaves the target idle.
    timeout target;
    target.callback(q, ticks_from_seconds(1), callback_argument(record, 1));
    target = original;
    EXPECT_EQ(target.position->first, original.position->first);
    EXPECT_EQ(q.size(), 3u);
    target = idle;
    EXPECT_FALSE(target.armed());
    timeout& same = original;
    original = same;
    EXPECT_TRUE(original.armed());
    EXPECT_EQ(q.size(), 2u);
}

namespace {
std::vector<std::string> fired_texts;
void record_text(const shared_string& s) { fired_texts.emplace_back(s.data(), size_t(s.length())); }
int destroyed_packets = 0;
void count_destroyed(pending_packet* p)
{
    ++destroyed_packets;
    delete p;
}
void drop_packet(pending_packet* p) { pending_packet::release(p); }
} // namespace

TEST(timeout, fired_timeout_keeps_kind_and_function_only)
{
    test_support::seam_override<core_neighbours> saved(neighbours);
    neighbours.destroy_pending_packet = count_destroyed;
    destroyed_packets = 0;
    timeout_queue q;
    {
        timeout t;
        t.callback(q, 0, callback_argument(record_text, shared_string("payload")));
        q.next();
        EXPECT_FALSE(t.armed());
        EXPECT_EQ(t.argument.kind, callback_text);
        EXPECT_EQ(t.argument.function, reinterpret_cast<callback_argument::function_type>(record_text));
        EXPECT_TRUE(t.argument.string1.empty());
        EXPECT_EQ(fired_texts.back(), "payload");

        // The timer's reference to a packet goes when it fires.
        auto* packet = pending_packet::add_reference(new pending_packet);
        t.callback(q, 0, callback_argument(drop_packet, packet));
        EXPECT_EQ(packet->references, 2);
        q.next();
        EXPECT_EQ(t.argument.object, nullptr);
        EXPECT_EQ(t.argument.kind, callback_packet);
        EXPECT_EQ(packet->references, 1);

        // Clearing drops it as well; destroying an armed timeout disarms it.
        t.callback(q, ticks_from_seconds(5), callback_argument(drop_packet, packet));
        EXPECT_EQ(packet->references, 2);
        t.clear();
        EXPECT_EQ(packet->references, 1);
        t.callback(q, ticks_from_seconds(5), callback_argument(drop_packet, packet));
        pending_packet::release(packet);
        EXPECT_EQ(destroyed_packets, 0);
    }
    EXPECT_EQ(destroyed_packets, 1);
    EXPECT_EQ(q.size(), 0u);
}

TEST(timeout, rearming_with_its_own_argument_keeps_the_values)
{
    timeout_queue q;
    timeout t;
    t.callback(q, ticks_from_seconds(5), callback_argument(record_text, shared_string("kept")));
    t.callback(q, 0, t.argument);
    EXPECT_TRUE(t.argument.string1.equals("kept"));
    q.next();
    EXPECT_EQ(fired_texts.back(), "kept");
}

TEST(timeout, threads_empty_queue_waits_until_an_insertion)
{
    fired.clear();
    fired_count = 0;
    timeout_queue q;
    timeout t;
    serving_thread thread(q);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    t.callback(q, 0, callback_argument(record, 5));
    ASSERT_TRUE(eventually([] { return fired_count.load(std::memory_order_acquire) == 1; }));
}

namespace {
std::atomic<int> stress_runs{0};
void count_run(int32_t) { stress_runs.fetch_add(1, std::memory_order_relaxed); }
} // namespace

TEST(timeout, threads_arming_from_other_threads_loses_no_wakeup)
{
    timeout_queue q;
    // The serving thread sleeps toward a far deadline; every insertion
    // ahead of it must wake it.
    timeout far;
    far.callback(q, ticks_from_seconds(3600), callback_argument(count_run, 0));
    serving_thread thread(q);
    stress_runs = 0;
    constexpr int per_thread = 25000;
    std::vector<std::thread> armers;
    std::vector<std::vector<timeout>> timers(4, std::vector<timeout>(per_thread));
    for (int i = 0; i < 4; ++i)
        armers.emplace_back([&, i] {
            for (timeout& t : timers[i])
                t.callback(q, 0, callback_argument(count_run, i));
        });
    for (auto& a : armers)
        a.join();
    ASSERT_TRUE(eventually([&] { return stress_runs.load() == 4 * per_thread; }))
        << stress_runs.load() << " of " << 4 * per_thread << " ran";
    EXPECT_TRUE(far.armed());
}

namespace {
// An entry that arms itself again at once, as a timer thread under load
// finds one due entry after the other, until busy_stop or busy_guard.
timeout busy_timer;
timeout_queue* busy_queue = nullptr;
std::atomic<int> busy_runs{0};
std::atomic<bool> busy_stop{false}, busy_ended{false};
std::chrono::steady_clock::time_point busy_guard;
void busy_job(int32_t)
{
    std::this_thread::sleep_for(std::chrono::microseconds(100));
    busy_runs.fetch_add(1, std::memory_order_release);
    if (!busy_stop && std::chrono::steady_clock::now() < busy_guard)
        busy_timer.callback(*busy_queue, 0, callback_argument(busy_job, 0));
    else
        busy_ended = true;
}
} // namespace

// A serving loop that always finds an entry due hands its mutex to a
// lock_first waiter between two entries, and serves on after it.
TEST(timeout, threads_row_of_due_entries_lets_a_first_waiter_in)
{
    timeout_queue q;
    busy_queue = &q;
    busy_runs = 0;
    busy_stop = false;
    busy_ended = false;
    // A hang guard: without the hand-over the waiter would come in only
    // when the row ends here.
    busy_guard = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    serving_thread thread(q);
    busy_timer.callback(q, 0, callback_argument(busy_job, 0));
    ASSERT_TRUE(eventually([] { return busy_runs.load() > 10; }));
    thread.half.lock_first("test", 1);
    const bool row_running = std::chrono::steady_clock::now() < busy_guard;
    const int runs_in = busy_runs.load();
    thread.half.unlock("test", 2);
    EXPECT_TRUE(row_running) << "the waiter came in only when the row ended";
    EXPECT_TRUE(eventually([&] { return busy_runs.load() > runs_in; })) << "the row did not go on";
    busy_stop = true;
    EXPECT_TRUE(eventually([] { return busy_ended.load(); }));
}

} // namespace timeout_test_cpp

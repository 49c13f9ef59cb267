#include "bus/dispatch.h"
#include "bus/queues.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "bus/catalogue.h"
#include "bus_fakes.h"
#include "core/logging.h"
#include "core/memory_pool.h"
#include "core/timeout.h"

namespace queues_test_cpp {

using namespace pbx;
using namespace bus_test;

namespace {

// Waits, a bounded time, for a thread of the test to make done true; what
// done says at the end.
template <typename Done>
bool wait_until(Done done, int seconds)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (!done() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return done();
}

shared_string message(int type, const std::string& body)
{
    tlv_builder b;
    b.add(73, s(body));
    return b.message(type);
}

// The text of field 73 of a body.
std::string packet_of(const shared_string& body)
{
    std::string out;
    tlv_each(body, [&](int tag, const shared_string& v) {
        if (tag == 73)
            out = t(v);
    });
    return out;
}

class bus_queues : public fixture {};

} // namespace

// Control-side posts wait for a flush; one drain run takes everything,
// posts made while it runs included, in posting order.
TEST_F(bus_queues, server_drain_takes_every_entry_in_posting_order)
{
    bus_handlers.to_server[to_server::receive_packet] = [](const shared_string& body) {
        const std::string p = packet_of(body);
        record(p);
        if (p == "m3")
            pbxsrv_post(message(to_server::receive_packet, "posted while draining"));
    };
    for (int i = 0; i < 10; ++i)
        pbxsrv_post(message(to_server::receive_packet, "m" + std::to_string(i)));
    // Two messages in one entry.
    pbxsrv_post(shared_string::concat(message(to_server::receive_packet, "pair 1"),
                                      message(to_server::receive_packet, "pair 2")));
    EXPECT_EQ(bus_queue_size(pbxsrv_queue), 11u);
    EXPECT_EQ(srv_timer_queue.size(), 0u) << "a post does not arm the drain";

    pbxsrv_flush();
    pbxsrv_flush();
    EXPECT_EQ(srv_timer_queue.size(), 1u) << "at most one drain run is pending";
    srv_timer_queue.next();

    EXPECT_EQ(calls, (std::vector<std::string>{"m0", "m1", "m2", "m3", "m4", "m5", "m6", "m7", "m8", "m9", "pair 1",
                                               "pair 2", "posted while draining"}));
    EXPECT_EQ(bus_queue_size(pbxsrv_queue), 0u);
    EXPECT_EQ(srv_timer_queue.size(), 0u);
    // The post made during the run left the pending flag set: the next
    // flush arms one more run, which finds nothing; after it, nothing.
    pbxsrv_flush();
    EXPECT_EQ(srv_timer_queue.size(), 1u);
    srv_timer_queue.next();
    EXPECT_EQ(calls.size(), 13u);
    pbxsrv_flush();
    EXPECT_EQ(srv_timer_queue.size(), 0u);
}

// Server-side posts arm the control half's drain at once, once.
TEST_F(bus_queues, server_posts_arm_the_control_drain_at_once)
{
    bus_handlers.to_control[to_control::packet_send] = [](const shared_string& body) { record(packet_of(body)); };
    out_post(message(to_control::packet_send, "first"));
    EXPECT_EQ(ctrl_timer_queue.size(), 1u);
    out_post(message(to_control::packet_send, "second"));
    out_flush();
    EXPECT_EQ(ctrl_timer_queue.size(), 1u);
    EXPECT_EQ(bus_queue_size(out_queue), 2u);
    ctrl_timer_queue.next();
    EXPECT_EQ(calls, (std::vector<std::string>{"first", "second"}));
    EXPECT_EQ(ctrl_timer_queue.size(), 0u);

    // An empty message (a refused build) is no entry and arms nothing.
    out_post(shared_string());
    EXPECT_EQ(bus_queue_size(out_queue), 0u);
    EXPECT_EQ(ctrl_timer_queue.size(), 0u);
}

// A pass of the SIP timer thread hands its posts to the control half in
// batches: a few posts arm nothing while the pass runs and the end of the
// pass arms the drain once; many posts arm it before the pass ends. Every
// post arrives, in order.
TEST_F(bus_queues, server_pass_hands_over_its_posts_in_batches)
{
    const bool was_single = single_thread_mode.load();
    single_thread_mode = false;
    static std::vector<std::size_t> armed_after;
    static std::atomic<int> passes{0};
    armed_after.clear();
    passes = 0;
    bus_handlers.to_server[to_server::receive_packet] = [](const shared_string& body) {
        const std::string what = packet_of(body);
        const int n = what == "few" ? 3 : 100;
        for (int i = 0; i < n; ++i) {
            out_post(message(to_control::packet_send, what + std::to_string(i)));
            armed_after.push_back(ctrl_timer_queue.size());
        }
        ++passes;
    };
    bus_handlers.to_control[to_control::packet_send] = [](const shared_string& body) { record(packet_of(body)); };
    std::atomic<bool> stop{false};
    std::thread server([&] { srv_timer_queue.serve(srv_run_mutex, "run_pbxsrv_sip_timer", out_flush, &stop); });
    // Bounded waits for the server thread.
    auto wait_for = [](auto done) { wait_until(done, 60); };

    pbxsrv_post(message(to_server::receive_packet, "few"));
    pbxsrv_flush();
    wait_for([] { return passes == 1 && ctrl_timer_queue.size() == 1; });
    EXPECT_EQ(armed_after, (std::vector<std::size_t>{0, 0, 0})) << "a post armed the drain during the pass";
    EXPECT_EQ(ctrl_timer_queue.size(), 1u) << "the end of the pass arms the drain";
    ctrl_timer_queue.next();
    EXPECT_EQ(calls, (std::vector<std::string>{"few0", "few1", "few2"}));

    pbxsrv_post(message(to_server::receive_packet, "many"));
    pbxsrv_flush();
    wait_for([] { return passes == 2; });

    stop = true;
    timeout wake_server;
    wake_server.callback(srv_timer_queue, 0, callback_argument());
    server.join();
    wake_server.clear();
    single_thread_mode = was_single;

    ASSERT_EQ(armed_after.size(), 103u);
    EXPECT_EQ(armed_after[3], 0u);
    EXPECT_EQ(armed_after.back(), 1u) << "many posts waited for the end of the pass";
    ctrl_timer_queue.next();
    ASSERT_EQ(calls.size(), 103u);
    for (int i = 0; i < 103; ++i)
        EXPECT_EQ(calls[size_t(i)], i < 3 ? "few" + std::to_string(i) : "many" + std::to_string(i - 3));
    EXPECT_EQ(ctrl_timer_queue.size(), 0u);
}

// A drain run takes posts for as long as they come: between two of them it
// hands the server half's mutex to a lock_first waiter (the media thread),
// and drains on after it.
TEST_F(bus_queues, threads_long_drain_lets_a_first_waiter_in)
{
    const bool was_single = single_thread_mode.load();
    single_thread_mode = false;
    static std::atomic<int> runs{0};
    static std::atomic<bool> stop_posting{false}, ended{false};
    // A hang guard: without the hand-over the waiter would come in only
    // when the drain ends here.
    static std::chrono::steady_clock::time_point guard;
    runs = 0;
    stop_posting = false;
    ended = false;
    guard = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    bus_handlers.to_server[to_server::receive_packet] = [](const shared_string&) {
        std::this_thread::sleep_for(std::chrono::microseconds(100));
        ++runs;
        if (!stop_posting && std::chrono::steady_clock::now() < guard)
            pbxsrv_post(message(to_server::receive_packet, "again"));
        else
            ended = true;
    };
    std::atomic<bool> stop{false};
    std::thread server([&] { srv_timer_queue.serve(srv_run_mutex, "run_pbxsrv_sip_timer", out_flush, &stop); });
    auto wait_for = [](auto done) { return wait_until(done, 10); };

    pbxsrv_post(message(to_server::receive_packet, "again"));
    pbxsrv_flush();
    EXPECT_TRUE(wait_for([] { return runs > 10; }));
    srv_run_mutex.lock_first("test", 1);
    const bool draining = !ended;
    const int runs_in = runs;
    srv_run_mutex.unlock("test", 2);
    EXPECT_TRUE(draining) << "the waiter came in only when the drain ended";
    EXPECT_TRUE(wait_for([&] { return runs > runs_in; })) << "the drain did not go on";
    stop_posting = true;
    EXPECT_TRUE(wait_for([] { return ended.load(); }));

    stop = true;
    timeout wake_server;
    wake_server.callback(srv_timer_queue, 0, callback_argument());
    server.join();
    wake_server.clear();
    single_thread_mode = was_single;
}

// Both halves on threads of their own, as in the running process: the
// control timer thread flushes toward the server on every pass, the SIP
// timer thread toward the control half. Every message goes to the server
// half and back, and each poster's messages keep their order.
TEST_F(bus_queues, threads_carry_messages_both_ways_in_order)
{
    const bool was_single = single_thread_mode.load();
    single_thread_mode = false;
    bus_handlers.to_server[to_server::receive_packet] = [](const shared_string& body) {
        srv_run_mutex.must_own("test echo", 1);
        out_post(message(to_control::packet_send, packet_of(body)));
    };
    static std::vector<std::string> received;
    static std::atomic<int> count{0};
    received.clear();
    count = 0;
    bus_handlers.to_control[to_control::packet_send] = [](const shared_string& body) {
        received.push_back(packet_of(body));
        ++count;
    };

    std::atomic<bool> stop{false};
    std::thread control([&] { ctrl_timer_queue.serve(ctrl_run_mutex, "cthread_func", pbxsrv_flush, &stop); });
    std::thread server([&] { srv_timer_queue.serve(srv_run_mutex, "run_pbxsrv_sip_timer", out_flush, &stop); });

    constexpr int per_poster = 1000;
    auto post = [](char who) {
        for (int i = 0; i < per_poster; ++i) {
            ctrl_run_mutex.lock("test post", 1);
            pbxsrv_post(message(to_server::receive_packet, std::string(1, who) + std::to_string(i)));
            ctrl_run_mutex.unlock("test post", 2);
            if (i % 50 == 0) {
                // Wakes the control loop, whose next pass flushes.
                timeout nudge;
                nudge.callback(ctrl_timer_queue, 0, callback_argument());
            }
        }
    };
    std::thread a(post, 'a');
    std::thread b(post, 'b');
    a.join();
    b.join();
    pbxsrv_flush();

    wait_until([&] { return count >= 2 * per_poster; }, 60);

    stop = true;
    timeout wake_control, wake_server;
    wake_control.callback(ctrl_timer_queue, 0, callback_argument());
    wake_server.callback(srv_timer_queue, 0, callback_argument());
    control.join();
    server.join();
    wake_control.clear();
    wake_server.clear();
    single_thread_mode = was_single;

    ASSERT_EQ(count.load(), 2 * per_poster);
    int next_a = 0, next_b = 0;
    for (const std::string& r : received) {
        int& next = r[0] == 'a' ? next_a : next_b;
        EXPECT_EQ(r.substr(1), std::to_string(next)) << r;
        ++next;
    }
}

// After the stop the server half never runs a command again, while the
// control half goes on posting; logging is off.
TEST_F(bus_queues, stop_leaves_posts_undelivered)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            single_thread_mode = false;
            logging_on = true;
            static std::atomic<int> handled{0};
            bus_handlers.to_server[to_server::receive_packet] = [](const shared_string&) { ++handled; };
            std::thread server([] { srv_timer_queue.serve(srv_run_mutex, "run_pbxsrv_sip_timer", out_flush); });
            server.detach();
            pbxsrv_post(message(to_server::receive_packet, "before"));
            pbxsrv_flush();
            for (int i = 0; i < 5000 && handled == 0; ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));

            pbxsrv_stop();
            for (int i = 0; i < 3; ++i)
                pbxsrv_post(message(to_server::receive_packet, "after"));
            pbxsrv_flush();
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            const bool ok = handled == 1 && bus_queue_size(pbxsrv_queue) == 3 && !logging_on;
            _exit(ok ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

} // namespace queues_test_cpp

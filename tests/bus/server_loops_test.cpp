/*
 * Exercises the resolver loop, the SIP timer loop and the media CPU meter without real idle time.
 * The resolver loop runs on the test's own thread with its waits replaced through server_loops, so
 * a scripted hour of silence passes at once, and the script itself raises the stop flag. The timer
 * loop runs on a separate thread against real timers and is woken and joined before its recorded
 * events are compared. The meter is fed with made-up time stamps through performance_statistics().
 * All three work on global state, which the fixtures and helpers set up before use and put back
 * afterwards.
 */
#include "bus/server_loops.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <errno.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include "bus/neighbours.h"
#include "bus/queues.h"
#include "bus/settings_copy.h"
#include "bus/tlv.h"
#include "core/callback.h"
#include "core/logging.h"
#include "core/memory_pool.h"
#include "core/time_ms.h"
#include "core/timeout.h"
#include "net/dns_resolver.h"
#include "net/ip_utils.h"
#include "net/loopback_udp.h"
#include "plat/poll_set.h"
#include "support/log_capture.h"
#include "support/seam_override.h"

namespace server_loops_test_cpp {

using namespace pbx;

namespace {

// The log of the running test.
std::unique_ptr<test_support::log_capture> capture;

// ---- the resolver loop with scripted waits ----

// What each wait of the loop answers, in order: 0 a time-out, -1 a failure
// with errno, 1 a real wait on the sockets (after the script sent to them).
struct scripted_wait {
    int result;
    int error;
};
std::vector<scripted_wait> script;
// Index of the next unplayed step, and so also the number of waits the loop has made; tests
// compare it with the script's length.
size_t next_wait = 0;
std::atomic<bool> stop_loop{false};
std::vector<int64_t> sleeps;
// Called immediately before a real wait, so that a test can make sockets readable at exactly that
// pass. Null means nothing is sent.
void (*before_real_wait)() = nullptr;

// Stands in for the loop's socket wait and ends the loop once the script is used up.
int play_wait(plat::poll_set& set, int ms)
{
    EXPECT_EQ(ms, 60000);
    // The flag is raised while the last step is being handed out, so the loop still handles that
    // step before it stops. With 61 steps this happens when next_wait is 60. An empty script
    // raises it on the first call.
    if (next_wait + 1 >= script.size())
        stop_loop = true;
    if (next_wait >= script.size())
        return 0;
    const scripted_wait w = script[next_wait++];
    if (w.result > 0) {
        if (before_real_wait)
            before_real_wait();
        // A real wait is limited to two seconds, so a lost datagram cannot hold the test for the
        // full minute.
        return set.wait(2000);
    }
    // Set directly before returning, so that no other call can change errno before the loop reads
    // it.
    errno = w.error;
    return w.result;
}

// Records the requested length and stops the loop, which would otherwise ask for the same sleep
// again and again.
void record_sleep(int64_t ms)
{
    sleeps.push_back(ms);
    stop_loop = true;
}

void no_flush() {}


// The resolver's sockets and the loop's waits for one test.
class resolver_loop : public ::testing::Test {
protected:
    void SetUp() override
    {
        capture = std::make_unique<test_support::log_capture>(log_category_general, 4);
        // Resolver lines are silenced so that tests can compare the general log exactly; the test
        // that needs them turns them on again.
        global_log.levels[log_category_dns] = 0;
        // The order of the hooks is flush, socket wait, long sleep.
        server_loops = {no_flush, play_wait, record_sleep};
        script.clear();
        next_wait = 0;
        stop_loop = false;
        sleeps.clear();
        before_real_wait = nullptr;
        the_dns_resolver.clear_requests();
    }
    void TearDown() override
    {
        // The resolver's sockets are global. One left open would make the next test take the
        // socket wait instead of the long sleep.
        dns_resolver::close_sockets();
        capture.reset();
    }
    static void run() { run_pbxsrv_sip(&stop_loop); }
    // Constructed before SetUp() runs, so it holds the original hooks; the sleep test takes the
    // real long sleep from it.
    test_support::seam_override<server_loop_waits> saved_{server_loops};
};

net_test::loopback_udp* v4_peer = nullptr;

// Twelve bytes are the length of a DNS header. The content does not matter here, only that the
// IPv4 socket becomes readable.
void send_to_v4_socket()
{
    v4_peer->send_to(std::string(12, '\x01'), dns_socket_ipv4.bound.port);
}

} // namespace

// Each time-out stands for 60 seconds. The report comes when more than an hour has passed, at 61 *
// 60 = 3660 seconds, and again 60 time-outs later at 121 * 60 = 7260.
TEST_F(resolver_loop, an_hour_of_silence_is_reported_on_the_61st_timeout)
{
    ASSERT_TRUE(dns_socket_ipv4.open(0, shared_string(), true));
    net_test::loopback_udp peer;
    v4_peer = &peer;
    before_real_wait = send_to_v4_socket;
    struct case_ {
        const char* what;
        std::vector<scripted_wait> waits;
        std::vector<std::string> lines;
    } cases[] = {
        {"60 time-outs", std::vector<scripted_wait>(60, {0, 0}), {}},
        {"61 time-outs", std::vector<scripted_wait>(61, {0, 0}), {"4 SIP client waited for 3660 sec!"}},
        {"121 time-outs",
         std::vector<scripted_wait>(121, {0, 0}),
         {"4 SIP client waited for 3660 sec!", "4 SIP client waited for 7260 sec!"}},
        {"traffic starts the count again", {}, {"4 SIP client waited for 3660 sec!"}},
        {"failures are no idle passes", {}, {"4 select returns error 12 (sip)", "4 SIP client waited for 3660 sec!"}},
    };
    // Thirty time-outs, one datagram, then 61 time-outs: the count begins anew after the datagram
    // and reaches 61 with the last step, which gives one line.
    cases[3].waits = std::vector<scripted_wait>(30, {0, 0});
    cases[3].waits.push_back({1, 0});
    cases[3].waits.insert(cases[3].waits.end(), 61, {0, 0});
    // Sixty time-outs, two failures and one more time-out. The failures neither add to the count
    // nor clear it, so the last step is the 61st. ENOMEM is logged as error 12, while EINTR passes
    // without a line.
    cases[4].waits = std::vector<scripted_wait>(60, {0, 0});
    cases[4].waits.push_back({-1, ENOMEM});
    cases[4].waits.push_back({-1, EINTR});
    cases[4].waits.push_back({0, 0});
    for (const case_& c : cases) {
        capture->clear();
        script = c.waits;
        next_wait = 0;
        stop_loop = false;
        run();
        EXPECT_EQ(next_wait, c.waits.size()) << c.what;
        EXPECT_EQ(capture->lines(), c.lines) << c.what;
    }
    // As long as a socket is open the loop must use the socket wait and never the long sleep.
    EXPECT_TRUE(sleeps.empty());
}

TEST_F(resolver_loop, without_sockets_it_sleeps_the_long_sleep)
{
    // No socket is open and the script is empty, so record_sleep() is what ends this run. The
    // 60000000 ms requested are 1000 minutes.
    run();
    EXPECT_EQ(sleeps, std::vector<int64_t>{60000000});
    EXPECT_EQ(next_wait, 0u) << "no socket wait";

    // The default sleep ends early on a wake-up.
    server_loops.long_sleep = saved_.saved().long_sleep;
    std::atomic<bool> done{false};
    std::thread sleeper([&] {
        server_loops.long_sleep(60000000);
        done = true;
    });
    // Gives the thread time to enter the sleep; the check after it shows that the sleep does not
    // return by itself.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_FALSE(done.load());
    wake_server_loops();
    // Without a working wake-up this join would last as long as the sleep.
    sleeper.join();
    EXPECT_TRUE(done.load());
}

namespace {

net_test::loopback_udp* v6_peer = nullptr;

// One datagram of a DNS header's length to each socket, IPv6 first.
void send_to_both_sockets()
{
    sockaddr_in6 to{};
    to.sin6_family = AF_INET6;
    to.sin6_addr = in6addr_loopback;
    to.sin6_port = htons(uint16_t(dns_socket_ipv6.bound.port));
    // The first two bytes are the DNS id in network order: 0x0606 is 1542 here and 0x0404 is 1028
    // for IPv4. The explicit length of 12 is needed because the text contains zero bytes.
    sendto(v6_peer->fd, "\x06\x06\0\0\0\0\0\0\0\0\0\0", 12, 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
    v4_peer->send_to(std::string("\x04\x04\0\0\0\0\0\0\0\0\0\0", 12), dns_socket_ipv4.bound.port);
    // Both have arrived before the wait.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
}

} // namespace

TEST_F(resolver_loop, readable_sockets_are_read_ipv4_first)
{
    capture->also(log_category_dns, 5);
    // The two flags matter only while the sockets are opened. They are restored before the first
    // assertion, which could leave the test early.
    const bool v4 = ipv4_enabled, v6 = ipv6_enabled;
    ipv4_enabled = true;
    ipv6_enabled = true;
    const bool opened = dns_resolver::open_sockets();
    ipv4_enabled = v4;
    ipv6_enabled = v6;
    ASSERT_TRUE(opened);
    ASSERT_TRUE(dns_socket_ipv6.is_open()) << "IPv6 loopback needed";
    net_test::loopback_udp peer4, peer6(true);
    v4_peer = &peer4;
    v6_peer = &peer6;
    before_real_wait = send_to_both_sockets;
    // A single pass finds both sockets readable. IPv6 was sent first, so the IPv4 line coming
    // first shows the reading order and not the order of arrival.
    script = {{1, 0}};
    run();
    const std::vector<std::string> lines = capture->lines(log_category_dns);
    ASSERT_EQ(lines.size(), 2u) << ::testing::PrintToString(lines);
    EXPECT_EQ(lines[0], "5 DNS: Ignoring response with id 1028 unknown, from 127.0.0.1:" + std::to_string(peer4.port));
    EXPECT_EQ(lines[1], "5 DNS: Ignoring response with id 1542 unknown, from [::1]:" + std::to_string(peer6.port));
}

// ---- the SIP timer loop ----

namespace {

// Has no lock, so a test may read it only after the loop's thread has been joined, which means
// after the timer_loop_thread block has closed.
std::vector<std::string> timer_events;  // written by the loop's thread
std::atomic<int> timers_done{0};

void record_flush() { timer_events.push_back("flush"); }
void timer_named(const shared_string& name)
{
    // The event is stored before the counter goes up, so a test that sees the count knows that the
    // entry has been made.
    timer_events.push_back(std::string(name.data(), size_t(name.length())));
    ++timers_done;
}

// Polls once a millisecond, up to 5000 times, so a timer that never fires fails the test after
// roughly five seconds instead of hanging it.
bool wait_for_timers(int n)
{
    for (int i = 0; i < 5000 && timers_done.load() < n; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return timers_done.load() >= n;
}

// The timer loop on a thread of its own, with a recording flush.
class timer_loop_thread {
public:
    timer_loop_thread()
    {
        // The hook and the mode are set before the thread starts, because the loop may use them at
        // once. The member saved_ was already constructed at this point and holds the earlier
        // hooks.
        server_loops.flush = record_flush;
        single_ = single_thread_mode.load();
        single_thread_mode = false;
        thread_ = std::thread([this] { run_pbxsrv_sip_timer(&stop_); });
    }
    ~timer_loop_thread()
    {
        // The flag must be set before the wake-up timer is armed. In the other order the loop
        // could wake, still read false and go back to waiting for a distant timer.
        stop_ = true;
        timeout wake;
        wake.callback(srv_timer_queue, 0, callback_argument());
        thread_.join();
        // The loop may stop without having run this timer, so it is taken off the queue before the
        // object goes away.
        wake.clear();
        single_thread_mode = single_;
    }

private:
    std::atomic<bool> stop_{false};
    std::thread thread_;
    bool single_ = true;
    test_support::seam_override<server_loop_waits> saved_{server_loops};
};

} // namespace

TEST(server_loops, sip_timer_threads_run_one_timer_per_pass_with_a_flush_between)
{
    timer_events.clear();
    timers_done = 0;
    timeout a, b, c;
    // All three are due at once and are armed before the loop starts, so they must run in the
    // order of arming.
    a.callback(srv_timer_queue, 0, callback_argument(timer_named, "a"));
    b.callback(srv_timer_queue, 0, callback_argument(timer_named, "b"));
    c.callback(srv_timer_queue, 0, callback_argument(timer_named, "c"));
    {
        timer_loop_thread loop;
        EXPECT_TRUE(wait_for_timers(3));
    }
    // The pass that ends the loop may add further flushes, so only the first six events are
    // compared.
    ASSERT_GE(timer_events.size(), 6u);
    EXPECT_EQ(std::vector<std::string>(timer_events.begin(), timer_events.begin() + 6),
              (std::vector<std::string>{"flush", "a", "flush", "b", "flush", "c"}));
}

TEST(server_loops, sip_timer_threads_wake_for_an_earlier_timer)
{
    timer_events.clear();
    timers_done = 0;
    timeout late, early;
    late.callback(srv_timer_queue, ticks_from_seconds(30), callback_argument(timer_named, "late"));
    {
        timer_loop_thread loop;
        // The loop is waiting for the late timer when the early one comes.
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        // A fiftieth of a second, 20 ms. If the loop kept sleeping until the late timer at 30
        // seconds, the five-second limit of wait_for_timers() would fail the test.
        early.callback(srv_timer_queue, counter_frequency / 50, callback_argument(timer_named, "early"));
        EXPECT_TRUE(wait_for_timers(1));
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
    }
    EXPECT_EQ(timers_done.load(), 1);
    EXPECT_TRUE(late.armed()) << "the late timer still waits";
    // Still armed at this point, so it has to leave the queue before the local object is
    // destroyed.
    late.clear();
}

// ---- the media CPU meter ----

namespace {

std::vector<std::string> preempted;
std::vector<int32_t> port_map;  // the Call-ID map's ports in key order
std::vector<int32_t> sending;

class media_meter : public ::testing::Test {
protected:
    void SetUp() override
    {
        media_cpu = media_cpu_state();
        media_cpu_meter = 0;
        preempted.clear();
        // The order is deliberately not numeric. Port 1030 comes first and is sending but is never
        // chosen, and 7 is not sending, so 3 is the first candidate. The reported number of calls
        // counts the whole map, 4.
        port_map = {1030, 7, 3, 5};
        sending = {1030, 3, 5};
        bus_neighbours.call_id_ports = [](std::vector<int32_t>& out) { out = port_map; };
        bus_neighbours.port_sending_rtp = [](int32_t port) {
            return std::find(sending.begin(), sending.end(), port) != sending.end();
        };
        // A record reads port, meter in percent, threshold, calls; "3 87% 50 4" is port 3 at 87
        // percent with threshold 50 and four calls.
        bus_neighbours.preempt_for_cpu = [](int32_t port, int32_t meter, int32_t threshold, int32_t calls) {
            preempted.push_back(std::to_string(port) + " " + std::to_string(meter) + "% " +
                                std::to_string(threshold) + " " + std::to_string(calls));
        };
        reset_server_settings();
    }
    void TearDown() override
    {
        reset_server_settings();
        media_cpu = media_cpu_state();
        media_cpu_meter = 0;
    }
    static void set_limit(const char* percent)
    {
        // Sends the limit through the normal settings path, name in tag 85 and value in tag 159,
        // so the meter reads it from the server half's copy.
        tlv_builder b;
        b.add(85, "performance_limit");
        b.add(159, percent);
        soap_setting(b.body());
    }
    // Multiplies before dividing, so a counter frequency that is no multiple of 1000 does not lose
    // its remainder early.
    static int64_t ms(int64_t n) { return n * counter_frequency / 1000; }
    // One 200 ms window at time t (ms) with busy_tenths_of_percent of it
    // working.
    static void window(int64_t t, int64_t busy_per_10000)
    {
        const int64_t start = ms(t);
        // The time before wait_start counts as busy and the rest as idle. A value of 8701 makes
        // 174.02 of the 200 ms busy.
        const int64_t wait_start = start + ms(200) * busy_per_10000 / 10000;
        performance_statistics(start, wait_start, start + ms(200));
    }

private:
    test_support::seam_override<message_bus_neighbours> saved_{bus_neighbours};
};

} // namespace

TEST_F(media_meter, windows_of_200_ms_move_the_meter_an_eighth_of_the_way)
{
    // Invalid passes change nothing.
    struct case_ {
        // A pass is ignored if one of its three stamps is zero, if they run backwards, or if it
        // has no length. Neither sum may move.
        int64_t work, wait_start, wait_end;
    } invalid[] = {
        {0, ms(10), ms(300)}, {ms(10), 0, ms(300)}, {ms(10), ms(20), 0},
        {ms(20), ms(10), ms(300)}, {ms(10), ms(300), ms(20)}, {ms(10), ms(10), ms(10)},
    };
    for (const case_& c : invalid) {
        performance_statistics(c.work, c.wait_start, c.wait_end);
        EXPECT_EQ(media_cpu.busy + media_cpu.idle, 0) << c.work << " " << c.wait_start << " " << c.wait_end;
    }

    // Half a window is kept until the window is full.
    performance_statistics(ms(1000), ms(1050), ms(1100));
    EXPECT_EQ(media_cpu_meter.load(), 0);
    EXPECT_EQ(media_cpu.busy, ms(50));
    performance_statistics(ms(1100), ms(1150), ms(1200));
    // The new meter is (load + 7 * old + 4) / 8, where the 4 rounds to the nearest whole number. A
    // load of 5000 on a meter of 0 gives 5004 / 8 = 625.
    EXPECT_EQ(media_cpu_meter.load(), (5000 + 0 + 4) / 8);
    EXPECT_EQ(media_cpu.busy + media_cpu.idle, 0);
    window(1200, 10000);
    // A fully busy window moves 625 to (10000 + 4375 + 4) / 8 = 1797.
    EXPECT_EQ(media_cpu_meter.load(), (10000 + 7 * 625 + 4) / 8);
    EXPECT_TRUE(preempted.empty());
}

TEST_F(media_meter, overload_preempts_the_first_sending_port_at_most_every_two_seconds)
{
    struct case_ {
        int64_t at_ms;
        const char* preempts;  // empty: nothing
    } steps[] = {
        {10000, "3 87% 50 4"},
        {11500, ""},
        {12000, ""},
        {12500, "3 87% 50 4"},
    };
    for (const case_& s : steps) {
        // With the meter already equal to the window's load the eighth step leaves it unchanged,
        // so each row tests the limit and the time since the last preemption and nothing else.
        // Gaps of 1500 and 2000 ms are too short, 2500 ms is enough.
        media_cpu_meter = 8701;
        window(s.at_ms, 8701);
        EXPECT_EQ(media_cpu_meter.load(), 8701);
        EXPECT_EQ(preempted, s.preempts[0] ? std::vector<std::string>{s.preempts} : std::vector<std::string>{})
            << s.at_ms;
        preempted.clear();
    }

    // At the limit itself nothing happens; no sending port, nothing either,
    // and the next overload does not wait for the two seconds.
    media_cpu = media_cpu_state();
    media_cpu_meter = 8700;
    window(20000, 8700);
    EXPECT_TRUE(preempted.empty());
    sending.clear();
    media_cpu_meter = 9000;
    window(30000, 9000);
    EXPECT_TRUE(preempted.empty());
    sending = {5};
    // Only 500 ms after the overload that found no sending port, yet port 5 is preempted, because
    // a search without result does not start the pause.
    window(30500, 9000);
    EXPECT_EQ(preempted, std::vector<std::string>{"5 90% 50 4"});
}

TEST_F(media_meter, a_limit_of_100_percent_preempts_nothing)
{
    set_limit("100");
    media_cpu_meter = 10000;
    // The windows are three seconds apart, so the two-second pause cannot be what keeps preempted
    // empty.
    for (int i = 0; i < 10; ++i)
        window(1000 + 3000 * i, 10000);
    EXPECT_EQ(media_cpu_meter.load(), 10000);
    EXPECT_TRUE(preempted.empty());

    // A limit of 20 % preempts from 80 % on.
    set_limit("20");
    // One step above the bound of 8000; the record shows it as 80% because the hundredths are cut
    // off.
    media_cpu_meter = 8001;
    window(50000, 8001);
    EXPECT_EQ(preempted, std::vector<std::string>{"3 80% 20 4"});
}

} // namespace server_loops_test_cpp

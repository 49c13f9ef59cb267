// The RTP thread's loop: the order and cap of the watched sockets, the waits
// and the one-timer-per-pass rule with injected waits, the STUN answers of
// browser calls (RFC 5769's request, and a python3 ICE agent on loopback),
// the DTLS gate, and the pass-through relay (source take-over, and two
// python3 phones talking through the relay).
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <list>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bus/dispatch.h"
#include "bus/neighbours.h"
#include "bus/queues.h"
#include "callport/rtp_loop.h"
#include "bus/tlv.h"
#include "bus/wrtc_dtls_msgs.h"
#include "callport/port_table.h"
#include "core/clock_source.h"
#include "core/encoding.h"
#include "core/logging.h"
#include "core/memory_pool.h"
#include "core/program.h"
#include "core/text_of.h"
#include "core/time_ms.h"
#include "core/timeout.h"
#include "callport/rtp_ports.h"
#include "net/ip_utils.h"
#include "net/neighbours.h"
#include "sip/stun_message.h"
#include "support/log_capture.h"
#include "support/run_peer.h"
#include "support/seam_override.h"

namespace rtp_loop_test_cpp {

using namespace pbx;

namespace {

shared_string str(const std::string& s) { return shared_string(s.data(), int(s.size())); }

shared_string from_hex(const char* text)
{
    std::string out;
    int high = -1;
    for (const char* p = text; *p; ++p) {
        int v = -1;
        if (*p >= '0' && *p <= '9')
            v = *p - '0';
        else if (*p >= 'a' && *p <= 'f')
            v = *p - 'a' + 10;
        if (v < 0)
            continue;
        if (high < 0) {
            high = v;
        } else {
            out.push_back(char(high << 4 | v));
            high = -1;
        }
    }
    return str(out);
}

std::string hex(const shared_string& s)
{
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (int i = 0; i < s.length(); ++i) {
        out.push_back(digits[uint8_t(s.at(i)) >> 4]);
        out.push_back(digits[uint8_t(s.at(i)) & 15]);
    }
    return out;
}

// RFC 5769, 2.1: a Binding Request with USERNAME "evtj:h6vY", PRIORITY,
// ICE-CONTROLLED, MESSAGE-INTEGRITY and FINGERPRINT.
const char* const sample_password = "VOkJxbRl1RmTxUk/WvJxBt";
const char* const sample_request =
    "00 01 00 58 21 12 a4 42 b7 e7 a7 01 bc 34 d6 86 fa 87 df ae 80 22 00 10 53 54 55 4e 20 74 65 73 74 20 63 6c"
    "69 65 6e 74 00 24 00 04 6e 00 01 ff 80 29 00 08 93 2f f9 b1 51 26 3b 36 00 06 00 09 65 76 74 6a 3a 68 36 76"
    "59 20 20 20 00 08 00 14 9a ea a7 0c bf d8 cb 56 78 1e f2 b5 b2 d3 f2 49 c1 b5 71 a2 80 28 00 04 e5 7a 3b cf";

int local_port_of(const udp_socket& s)
{
    sockaddr_storage a{};
    socklen_t n = sizeof a;
    getsockname(s.handle, reinterpret_cast<sockaddr*>(&a), &n);
    if (a.ss_family == AF_INET6)
        return ntohs(reinterpret_cast<sockaddr_in6&>(a).sin6_port);
    return ntohs(reinterpret_cast<sockaddr_in&>(a).sin_port);
}

shared_string loopback4() { return ip_text_to_bytes(str("127.0.0.1")); }
shared_string loopback6()
{
    std::string a(16, '\0');
    a[15] = 1;
    return str(a);
}

// Every datagram waiting on a test-owned socket.
std::vector<std::string> received(udp_socket& s)
{
    std::vector<std::string> out;
    for (int i = 0; i < 50; ++i) {
        shared_string data;
        address_port from;
        if (!s.receive(data, from))
            break;
        out.push_back(text_of(data));
    }
    return out;
}

// Message 25 entries of out_queue as "command|call-id|data".
std::vector<std::string> dtls_messages()
{
    std::vector<std::string> out;
    for (const shared_string& entry : bus_queue_entries(out_queue)) {
        shared_string rest = entry;
        int type = 0;
        shared_string body;
        while (tlv_read(rest, type, body)) {
            if (type != 25)
                continue;
            std::string kind, call_id, data;
            tlv_each(body, [&](int tag, const shared_string& v) {
                if (tag == 74)
                    kind = text_of(v);
                else if (tag == 19)
                    call_id = text_of(v);
                else if (tag == 73)
                    data = text_of(v);
            });
            out.push_back(kind + "|" + call_id + "|" + data);
        }
    }
    return out;
}

void drain_out_queue()
{
    test_support::seam_override<std::array<bus_handler, 256>> none(bus_handlers.to_control, {});
    telmond_soap();
}

// The waits of the loop, recorded. The fake waits advance the clock of
// the timer queue by the time they were asked to wait.
std::vector<std::string> waits;
int64_t fake_clock = 0;
int64_t fake_clock_now() { return fake_clock; }
void advance_clock_ms(int64_t ms) { fake_clock += ms * counter_frequency / 1000; }
int64_t fake_ticks = 0;
bool semaphore_result = false;
struct stats_call {
    int64_t work_start, wait_start, wait_end;
};
std::vector<stats_call> stats;

int64_t last_poll_us = 0;
int fake_poll(plat::event_set& set, int ms, int64_t us)
{
    waits.push_back("poll " + std::to_string(ms));
    last_poll_us = us;
    const int ready = set.wait(0);
    if (ready == 0)
        advance_clock_ms(ms);
    return ready;
}
bool fake_semaphore(plat::semaphore&, int32_t ms)
{
    waits.push_back("semaphore " + std::to_string(ms));
    if (!semaphore_result)
        advance_clock_ms(ms);
    return semaphore_result;
}
int64_t next_ticks() { return fake_ticks += 1000; }
void record_stats(int64_t a, int64_t b, int64_t c) { stats.push_back({a, b, c}); }

std::vector<int32_t> fired;
void fire(int32_t n) { fired.push_back(n); }

class rtp_loop : public ::testing::Test {
protected:
    void SetUp() override
    {
        create_port_table();
        saved_resolution_ = timer_resolution_us;
        timer_resolution_us = 500;
        rtp_loop_forget_senders();
        waits.clear();
        stats.clear();
        fake_ticks = 0;
        fired.clear();
        semaphore_result = false;
        srv_run_mutex.lock("rtp_loop test", 1);
        drain_out_queue();
    }

    void TearDown() override
    {
        for (timeout& t : timers_)
            t.clear();
        drain_out_queue();
        if (locked_)
            srv_run_mutex.unlock("rtp_loop test", 2);
        for (auto* list : {&multicast_sockets4, &multicast_sockets6}) {
            for (udp_socket& s : *list)
                if (fake_handles_)
                    s.handle = -1;
            list->clear();
        }
        port_table.clear();
        port_callid_map.clear();
        rtp_loop_forget_senders();
        timer_resolution_us = saved_resolution_;
    }

    void unlock()
    {
        srv_run_mutex.unlock("rtp_loop test", 2);
        locked_ = false;
    }
    void relock()
    {
        srv_run_mutex.lock("rtp_loop test", 1);
        locked_ = true;
    }

    static call_port& open_port(const std::string& call_id)
    {
        const int32_t index = allocate_call_port(str(call_id), str("tag-" + call_id));
        call_port& port = *port_at(index);
        port.port_index = index;
        port.call_id = str(call_id);
        port.send_ipv4 = true;
        port.send_ipv6 = false;
        return port;
    }

    void arm(int32_t n, int64_t delay_ms)
    {
        timers_.emplace_back();
        timers_.back().callback(rtp_timer_queue, delay_ms * counter_frequency / 1000,
                                callback_argument(fire, n));
    }

    void use_fakes()
    {
        rtp_loop_hooks.poll = fake_poll;
        rtp_loop_hooks.semaphore_wait = fake_semaphore;
        rtp_loop_hooks.ticks = next_ticks;
        rtp_loop_hooks.statistics = record_stats;
        fake_clock = int64_t(1) << 40;
        tick_counter = fake_clock_now;
    }

    bool fake_handles_ = false;
    std::list<timeout> timers_;

private:
    test_support::seam_override<rtp_loop_waits> saved_hooks_{rtp_loop_hooks};
    int32_t saved_resolution_ = 0;
    test_support::seam_override<tick_counter_source> saved_clock_{tick_counter};
    bool locked_ = true;
};

// ---- which sockets, in which order ----

TEST_F(rtp_loop, sockets_follow_the_call_id_order_and_stop_at_the_cap)
{
    // Descriptor numbers that nothing polls: only the order is looked at.
    fake_handles_ = true;
    int next_handle = 100000;
    auto fake_open = [&](udp_socket& s) { s.handle = next_handle++; };
    call_port& b = open_port("b-call");
    call_port& a = open_port("a-call");
    for (call_port* p : {&a, &b}) {
        fake_open(p->rtp_socket4);
        fake_open(p->rtcp_socket4);
        fake_open(p->rtp_socket6);  // not watched: the port has no IPv6 media
        fake_open(p->t38_socket4);
    }
    fake_open(a.rtp_peer_socket4);
    fake_open(a.pt_destinations[3].rtp_socket);
    fake_open(a.pt_destinations[3].rtcp_socket);
    fake_open(a.pt_destinations[1].rtp_socket);
    multicast_sockets4.resize(1);
    fake_open(multicast_sockets4[0]);

    std::vector<rtp_loop_socket> got;
    collect_rtp_sockets(got);
    std::vector<std::string> order;
    for (const rtp_loop_socket& s : got)
        order.push_back(std::to_string(int(s.kind)) + ":" + std::to_string(s.port) + ":" + std::to_string(s.key));
    const std::string A = std::to_string(a.port_index), B = std::to_string(b.port_index);
    const std::vector<std::string> want = {
        "0:" + A + ":0", "0:" + A + ":0", "1:" + A + ":0", "4:" + A + ":1", "4:" + A + ":3", "5:" + A + ":3", "6:" + A + ":0",
        "0:" + B + ":0", "1:" + B + ":0", "6:" + B + ":0", "8:-1:0",
    };
    EXPECT_EQ(order, want);
    for (call_port* p : {&a, &b})
        for (udp_socket* s : {&p->rtp_socket4, &p->rtp_peer_socket4, &p->rtcp_socket4, &p->rtp_socket6, &p->t38_socket4})
            s->handle = -1;
    for (auto& [key, stream] : a.pt_destinations)
        stream.rtp_socket.handle = stream.rtcp_socket.handle = -1;

    multicast_sockets4.resize(size_t(rtp_loop_socket_limit) + 52);
    for (udp_socket& s : multicast_sockets4)
        fake_open(s);
    collect_rtp_sockets(got);
    EXPECT_EQ(int32_t(got.size()), rtp_loop_socket_limit);
}

// ---- waits and timers ----

TEST_F(rtp_loop, waits_and_timers_follow_the_delay)
{
    use_fakes();
    udp_socket socket;
    struct case_ {
        const char* name;
        bool with_socket;
        int64_t timer_ms;  // -1: no timer
        bool released;     // the semaphore wait ends by a release
        const char* wait;  // the one wait of the pass
        bool timer_runs;
    } cases[] = {
        {"far timer, no socket", false, 1000, false, "semaphore 199", false},
        {"far timer, a socket", true, 1000, false, "poll 200", false},
        {"no timer, no socket", false, -1, false, "semaphore 199", false},
        // The semaphore wait ends a platform timer period early: the timer
        // is 1 ms short of its time and waits for the next pass.
        {"near timer, no socket", false, 50, false, "semaphore 49", false},
        {"near timer, a socket", true, 50, false, "poll 50", true},
        {"timer within the platform period", false, 1, false, "semaphore 0", false},
        {"earlier timer inserted meanwhile", false, 50, true, "semaphore 49", false},
        {"due timer, a socket: a poll", true, 0, false, "poll 0", true},
        {"due timer, no socket: no wait", false, 0, false, "", true},
    };
    for (const case_& c : cases) {
        if (c.with_socket)
            ASSERT_TRUE(socket.open(0, loopback4(), true));
        else
            socket.close();
        multicast_sockets4.clear();
        if (c.with_socket)
            multicast_sockets4.push_back(std::move(socket));
        for (timeout& t : timers_)
            t.clear();
        if (c.timer_ms >= 0)
            arm(7, c.timer_ms);
        waits.clear();
        fired.clear();
        semaphore_result = c.released;
        rtp_loop_state state;
        rtp_loop_pass(state);
        const std::string wait = waits.empty() ? "" : waits[0];
        EXPECT_EQ(wait, c.wait) << c.name;
        // A wait for a timer ends at its deadline to the microsecond; the
        // idle wait and the poll have no such deadline.
        if (c.with_socket) {
            EXPECT_EQ(last_poll_us, c.timer_ms > 0 && c.timer_ms <= 300 ? c.timer_ms * 1000 : -1) << c.name;
        }
        EXPECT_LE(waits.size(), 1u) << c.name;
        EXPECT_EQ(fired.size(), c.timer_runs ? 1u : 0u) << c.name;
        multicast_sockets4.clear();
    }
}

// Hundreds of ports share the 10 ms clock: every timer that is due runs in
// the same pass (up to the per-pass cap), and none runs before its time.
TEST_F(rtp_loop, due_timers_run_together_and_the_meter_sees_every_wait)
{
    use_fakes();
    const int32_t due = rtp_loop_timers_per_pass + 6;
    std::vector<int32_t> expected;
    for (int32_t n = 1; n <= due; ++n) {
        arm(n, 0);
        expected.push_back(n);
    }
    arm(1000, 30);
    rtp_loop_state state;
    state.work_start = 5;
    rtp_loop_pass(state);
    EXPECT_EQ(fired, std::vector<int32_t>(expected.begin(), expected.begin() + rtp_loop_timers_per_pass));
    rtp_loop_pass(state);
    EXPECT_EQ(fired, expected);
    // The 30 ms timer: the semaphore wait ends early, and the timer does
    // not run before its time.
    rtp_loop_pass(state);
    EXPECT_EQ(waits.back(), "semaphore 29");
    EXPECT_EQ(fired, expected);
    advance_clock_ms(1);
    rtp_loop_pass(state);
    expected.push_back(1000);
    EXPECT_EQ(fired, expected);
    // An empty queue: the idle wait, and no timer.
    rtp_loop_pass(state);
    EXPECT_EQ(fired, expected);
    ASSERT_EQ(stats.size(), 5u);
    // Each pass's work started at the previous wait's end.
    EXPECT_EQ(stats[0].work_start, 5);
    for (size_t i = 0; i < stats.size(); ++i) {
        EXPECT_EQ(stats[i].wait_end, int64_t(1000 * (i + 1)));
        if (i > 0) {
            EXPECT_EQ(stats[i].work_start, stats[i - 1].wait_end);
        }
        EXPECT_GT(stats[i].wait_start, 0);
    }
}

TEST_F(rtp_loop, one_datagram_per_ready_socket_per_pass)
{
    use_fakes();
    call_port& port = open_port("flood");
    pt_destination& stream = port.pt_destinations[1];
    ASSERT_TRUE(stream.rtp_socket.open(0, loopback4(), true));
    ASSERT_TRUE(stream.rtcp_socket.open(0, loopback4(), true));
    udp_socket sender;
    ASSERT_TRUE(sender.open(0, loopback4(), true));
    sender.destination = address_port(loopback4(), local_port_of(stream.rtp_socket));
    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE(sender.send("0123456789abcdef", 16));
    sender.destination = address_port(loopback4(), local_port_of(stream.rtcp_socket));
    ASSERT_TRUE(sender.send("rtcp-packet", 11));
    rtp_loop_state state;
    for (int pass = 1; pass <= 3; ++pass) {
        rtp_loop_pass(state);
        EXPECT_EQ(port.rx_packets, uint32_t(pass == 1 ? 2 : pass + 1)) << "pass " << pass;
    }
}

// The loop keeps its sockets watched between passes: a socket opened after
// the first pass, one closed and opened again under the same descriptor
// number, and the socket of a new port are all read in the next pass; a
// closed one is not. A port that left the Call-ID map gets nothing more.
TEST_F(rtp_loop, sockets_that_come_and_go_between_passes_are_read)
{
    use_fakes();
    udp_socket sender;
    ASSERT_TRUE(sender.open(0, loopback4(), true));
    auto send_to = [&](udp_socket& to) {
        sender.destination = address_port(loopback4(), local_port_of(to));
        ASSERT_TRUE(sender.send("0123456789abcdef", 16));
    };
    call_port& a = open_port("come-and-go-a");
    pt_destination& stream = a.pt_destinations[1];
    ASSERT_TRUE(stream.rtp_socket.open(0, loopback4(), true));
    rtp_loop_state state;
    rtp_loop_pass(state);
    EXPECT_EQ(a.rx_packets, 0u);

    ASSERT_TRUE(stream.rtcp_socket.open(0, loopback4(), true));
    send_to(stream.rtcp_socket);
    rtp_loop_pass(state);
    EXPECT_EQ(a.rx_packets, 1u) << "a socket opened after the first pass";

    const int number = stream.rtcp_socket.handle;
    stream.rtcp_socket.close();
    ASSERT_TRUE(stream.rtcp_socket.open(0, loopback4(), true));
    ASSERT_EQ(stream.rtcp_socket.handle, number) << "the lowest free descriptor comes back";
    send_to(stream.rtcp_socket);
    rtp_loop_pass(state);
    EXPECT_EQ(a.rx_packets, 2u) << "the same descriptor number, opened again";

    call_port& b = open_port("come-and-go-b");
    pt_destination& other = b.pt_destinations[1];
    ASSERT_TRUE(other.rtp_socket.open(0, loopback4(), true));
    send_to(other.rtp_socket);
    rtp_loop_pass(state);
    EXPECT_EQ(b.rx_packets, 1u) << "a new port";

    send_to(stream.rtp_socket);
    stream.rtp_socket.close();
    waits.clear();
    rtp_loop_pass(state);
    EXPECT_EQ(waits, std::vector<std::string>{"poll 200"});
    EXPECT_EQ(a.rx_packets, 2u) << "a closed socket";

    // Out of the map with its sockets still open: the datagram is taken
    // off the socket and goes nowhere.
    ASSERT_TRUE(port_callid_map.erase(b.call_id, b.port_index));
    send_to(other.rtp_socket);
    rtp_loop_pass(state);
    EXPECT_EQ(b.rx_packets, 1u);
    port_callid_map.insert(b.call_id, b.port_index);
}

// ---- the descriptor set kept port by port ----

// Sockets of the call ports' records report their changes (as the program
// wires it), so that the loop collects only the ports that changed.
class rtp_loop_port_changes : public rtp_loop {
protected:
    void SetUp() override
    {
        rtp_loop::SetUp();
        ASSERT_TRUE(sender_.open(0, loopback4(), true));
    }
    void TearDown() override
    {
        sender_.close();
        rtp_loop::TearDown();
    }

    // One RTP packet to the socket's port.
    void send_to(const udp_socket& to)
    {
        sender_.destination = address_port(loopback4(), local_port_of(to));
        ASSERT_TRUE(sender_.send("\x80\x00\x00\x01\x00\x00\x00\xA0\x11\x22\x33\x44\x55", 13));
    }
    // Passes until nothing is ready: which of the ports heard a packet.
    std::vector<bool> heard_after_passes(rtp_loop_state& state, const std::vector<call_port*>& ports)
    {
        for (call_port* p : ports)
            p->last_rx_time = 0;
        for (int pass = 0; pass < 4; ++pass)
            rtp_loop_pass(state);
        std::vector<bool> heard;
        for (call_port* p : ports)
            heard.push_back(p->last_rx_time != 0);
        return heard;
    }

    udp_socket sender_;

private:
    test_support::seam_override<void (*)(const udp_socket&)> wired_{
        net_neighbours.udp_socket_changed, [](const udp_socket& socket) { port_changes.note_socket(socket); }};
};

// Each case changes the sockets of port a (and b) after a first pass over
// several live ports, then sends one packet to every open RTP socket of
// the table: exactly the ports that should hear one do, by the loop's
// port-by-port update alone (no whole collection in between), and a
// socket that closed is never read, even when its descriptor number went
// to another port's socket.
TEST_F(rtp_loop_port_changes, ports_opened_and_closed_between_passes)
{
    use_fakes();
    struct case_ {
        const char* name;
        // Changes a and b (both listed and open before).
        void (*change)(call_port& a, call_port& b, const udp_socket& sender);
        bool a_heard, b_heard;
    };
    const case_ cases[] = {
        {"nothing changes", [](call_port&, call_port&, const udp_socket&) {}, true, true},
        {"a closes its socket", [](call_port& a, call_port&, const udp_socket&) { a.rtp_socket4.close(); }, false, true},
        {"a opens it again under the same number",
         [](call_port& a, call_port&, const udp_socket&) {
             const int number = a.rtp_socket4.handle;
             a.rtp_socket4.close();
             a.rtp_socket4.open(0, loopback4(), true);
             EXPECT_EQ(a.rtp_socket4.handle, number);
         },
         true, true},
        {"a's number goes to b",
         [](call_port& a, call_port& b, const udp_socket&) {
             const int number = a.rtp_socket4.handle;
             a.rtp_socket4.close();
             b.rtp_socket4.close();
             b.rtp_socket4.open(0, loopback4(), true);
             EXPECT_EQ(b.rtp_socket4.handle, number);
         },
         false, true},
        {"a's socket moves to b",
         [](call_port& a, call_port& b, const udp_socket&) { b.rtp_socket4 = std::move(a.rtp_socket4); }, false, true},
        {"a opens a connected companion",
         [](call_port& a, call_port&, const udp_socket& sender) {
             // The packet from the sender now arrives on the companion.
             ASSERT_TRUE(a.rtp_peer_socket4.open_connected_beside(
                 a.rtp_socket4, address_port(loopback4(), local_port_of(sender))));
         },
         true, true},
        {"a leaves the Call-ID map", [](call_port& a, call_port&, const udp_socket&) { port_callid_map.erase(a.call_id, a.port_index); },
         false, true},
        {"a leaves the map and comes back",
         [](call_port& a, call_port&, const udp_socket&) {
             port_callid_map.erase(a.call_id, a.port_index);
             port_callid_map.insert(a.call_id, a.port_index);
         },
         true, true},
    };
    for (const case_& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<call_port*> ports;
        for (int i = 0; i < 8; ++i) {
            call_port& p = open_port("changes-" + std::to_string(i));
            ASSERT_TRUE(p.rtp_socket4.open(0, loopback4(), true));
            ports.push_back(&p);
        }
        call_port& a = *ports[2];
        call_port& b = *ports[5];
        rtp_loop_state state;
        rtp_loop_pass(state);
        const int64_t whole_at = state.collected_at;

        c.change(a, b, sender_);
        for (call_port* p : ports) {
            if (p->rtp_socket4.is_open())
                send_to(p->rtp_socket4);
        }
        const std::vector<bool> heard = heard_after_passes(state, ports);
        EXPECT_EQ(state.collected_at, whole_at) << "collected again as a whole";
        for (std::size_t i = 0; i < ports.size(); ++i) {
            const bool want = ports[i] == &a ? c.a_heard : ports[i] == &b ? c.b_heard : true;
            EXPECT_EQ(heard[i], want) << "port " << i;
        }
        for (call_port* p : ports) {
            p->rtp_socket4.close();
            p->rtp_peer_socket4.close();
            port_callid_map.erase(p->call_id, p->port_index);
        }
    }
}

// The same while the loop waits: the SIP side changes ports between the
// wait and the reading of the ready sockets.
void (*change_in_the_wait)() = nullptr;
int poll_and_change(plat::event_set& set, int ms, int64_t us)
{
    const int ready = fake_poll(set, ms, us);
    if (change_in_the_wait != nullptr)
        change_in_the_wait();
    change_in_the_wait = nullptr;
    return ready;
}

TEST_F(rtp_loop_port_changes, a_socket_closed_in_the_wait_is_not_read_and_its_number_is_watched_for_the_new_one)
{
    use_fakes();
    rtp_loop_hooks.poll = poll_and_change;
    static call_port* a;
    static call_port* b;
    a = &open_port("wait-a");
    b = &open_port("wait-b");
    ASSERT_TRUE(a->rtp_socket4.open(0, loopback4(), true));
    rtp_loop_state state;
    rtp_loop_pass(state);

    // Ready when the wait ends, closed before it is read; its number goes
    // to b's new socket, which has a packet of its own waiting.
    send_to(a->rtp_socket4);
    static int number;
    number = a->rtp_socket4.handle;
    change_in_the_wait = [] {
        a->rtp_socket4.close();
        ASSERT_TRUE(b->rtp_socket4.open(0, loopback4(), true));
        ASSERT_EQ(b->rtp_socket4.handle, number);
    };
    // The packet for b, sent once its socket is there: the first pass's
    // wait finds a's packet, the change runs, b's arrives after.
    rtp_loop_pass(state);
    EXPECT_EQ(a->last_rx_time, 0) << "read after its close";
    send_to(b->rtp_socket4);
    rtp_loop_pass(state);
    EXPECT_NE(b->last_rx_time, 0) << "the new socket under the old number";
    b->rtp_socket4.close();
}

// The SIP side opens and closes ports' sockets under the mutex while the
// loop runs on its own thread with real waits (ThreadSanitizer runs this):
// every packet sent to an open socket of a listed port is read, by that
// port and no other.
TEST_F(rtp_loop_port_changes, threads_ports_that_come_and_go_while_the_loop_runs)
{
    std::vector<call_port*> ports;
    for (int i = 0; i < 4; ++i)
        ports.push_back(&open_port("thread-" + std::to_string(i)));
    unlock();
    const bool saved_mode = single_thread_mode.load();
    single_thread_mode = false;
    std::atomic<bool> stop{false};
    std::thread loop([&] { run_rtp_loop(&stop); });
    int lost = 0, misread = 0;
    for (int round = 0; round < 10; ++round) {
        call_port& open = *ports[std::size_t(round) % ports.size()];
        srv_run_mutex.lock("rtp_loop threads test", 1);
        for (call_port* p : ports) {
            p->rtp_socket4.close();
            p->last_rx_time = 0;
        }
        const bool opened = open.rtp_socket4.open(0, loopback4(), true);
        srv_run_mutex.unlock("rtp_loop threads test", 2);
        ASSERT_TRUE(opened);
        send_to(open.rtp_socket4);
        // Hang guard: 2 s a packet.
        bool heard = false;
        for (int i = 0; i < 2000 && !heard; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            srv_run_mutex.lock("rtp_loop threads test", 1);
            heard = open.last_rx_time != 0;
            for (call_port* p : ports)
                misread += p != &open && p->last_rx_time != 0;
            srv_run_mutex.unlock("rtp_loop threads test", 2);
        }
        lost += !heard;
    }
    stop = true;
    loop.join();
    single_thread_mode = saved_mode;
    relock();
    for (call_port* p : ports)
        p->rtp_socket4.close();
    EXPECT_EQ(lost, 0);
    EXPECT_EQ(misread, 0);
}

// Out of descriptors, the loop has no descriptor set: it waits for its
// timers on the semaphore instead of spinning on failed waits, and watches
// its sockets again once a descriptor is free.
TEST_F(rtp_loop, without_a_descriptor_set_the_loop_waits_for_timers_and_recovers)
{
    use_fakes();
    udp_socket socket;
    ASSERT_TRUE(socket.open(0, loopback4(), true));
    multicast_sockets4.push_back(std::move(socket));
    rlimit saved{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
    const int lowest_free = dup(0);
    ASSERT_GE(lowest_free, 0);
    close(lowest_free);
    rlimit none = saved;
    none.rlim_cur = rlim_t(lowest_free);
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &none), 0);
    auto state = std::make_unique<rtp_loop_state>();
    const bool made = state->set.valid();
    rtp_loop_pass(*state);
    setrlimit(RLIMIT_NOFILE, &saved);
    ASSERT_FALSE(made);
    ASSERT_EQ(waits.size(), 1u);
    EXPECT_EQ(waits[0], "semaphore 199");

    waits.clear();
    advance_clock_ms(rtp_loop_refresh_ms);
    rtp_loop_pass(*state);
    EXPECT_TRUE(state->set.valid());
    EXPECT_EQ(waits, std::vector<std::string>{"poll 200"});
}

// The SIP side arms media timers while the loop waits without sockets: an
// insertion releases the loop's semaphore, and each timer runs on the
// loop's thread. The locks are real here (ThreadSanitizer runs this).
std::atomic<int> timers_run{0};
void count_timer(int32_t) { timers_run.fetch_add(1, std::memory_order_relaxed); }

TEST_F(rtp_loop, threads_timers_armed_from_another_thread_run_on_the_loop)
{
    unlock();
    const bool saved_mode = single_thread_mode.load();
    single_thread_mode = false;
    timers_run = 0;
    std::atomic<bool> stop{false};
    std::thread loop([&] { run_rtp_loop(&stop); });
    constexpr int count = 20;
    std::list<timeout> armed(count);
    for (timeout& t : armed) {
        srv_run_mutex.lock("rtp_loop threads test", 1);
        t.callback(rtp_timer_queue, 0, callback_argument(count_timer, 0));
        srv_run_mutex.unlock("rtp_loop threads test", 2);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // Hang guard: 10 s.
    for (int i = 0; i < 1000 && timers_run.load() < count; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    stop = true;
    loop.join();
    single_thread_mode = saved_mode;
    relock();
    EXPECT_EQ(timers_run.load(), count);
}

// The SIP threads may end a port while the loop waits without the mutex:
// its streams are gone by the time the ready sockets are read.
call_port* port_ended_in_the_wait = nullptr;
int poll_and_end_the_port(plat::event_set& set, int ms, int64_t)
{
    waits.push_back("poll " + std::to_string(ms));
    const int ready = set.wait(0);
    port_ended_in_the_wait->pt_destinations.clear();
    return ready;
}

// A T.38 socket: UDPTL reaches the fax side and latches its sender; a
// datagram that looks like RTP (the peer still sends audio there) goes to
// the port's RTP input instead and leaves the fax side alone.
TEST_F(rtp_loop, t38_datagrams_go_to_the_fax_side_and_rtp_to_the_rtp_input)
{
    call_port& port = open_port("t38-a");
    const int64_t ms = counter_frequency / 1000;
    const address_port peer(ip_text_to_bytes("127.0.0.5"), 6000);
    const shared_string rtp("\x80\x00\x00\x01\x00\x00\x00\xA0\x11\x22\x33\x44\x55", 13);
    const char udptl[] = {0, 0, 1, 0, 0, 0};

    rtp_loop_receive_t38(port, rtp, peer, 1000 * ms);
    EXPECT_TRUE(port.t38_destination.empty());
    EXPECT_EQ(port.last_rx_time, 1000 * ms);
    EXPECT_EQ(port.rtp_source, peer);

    rtp_loop_receive_t38(port, shared_string(udptl, 6), peer, 1010 * ms);
    EXPECT_EQ(port.t38_destination, peer);
    EXPECT_EQ(port.last_pt_rx_time, 1010 * ms);
    EXPECT_EQ(port.last_rx_time, 1000 * ms);
}

TEST_F(rtp_loop, streams_that_end_during_the_wait_are_not_read)
{
    use_fakes();
    rtp_loop_hooks.poll = poll_and_end_the_port;
    call_port& port = open_port("ending");
    port_ended_in_the_wait = &port;
    pt_destination& stream = port.pt_destinations[1];
    ASSERT_TRUE(stream.rtp_socket.open(0, loopback4(), true));
    ASSERT_TRUE(stream.rtcp_socket.open(0, loopback4(), true));
    udp_socket sender;
    ASSERT_TRUE(sender.open(0, loopback4(), true));
    sender.destination = address_port(loopback4(), local_port_of(stream.rtp_socket));
    ASSERT_TRUE(sender.send("0123456789abcdef", 16));
    rtp_loop_state state;
    rtp_loop_pass(state);
    EXPECT_EQ(waits, std::vector<std::string>{"poll 200"});
    EXPECT_EQ(port.rx_packets, 0u);
}

// ---- STUN on a port's RTP socket ----

class rtp_loop_stun : public rtp_loop {
protected:
    call_port& browser_port(bool ipv6)
    {
        call_port& port = open_port("browser-call");
        port.ice_local_ufrag = str("evtj");
        port.ice_local_pwd = str(sample_password);
        port.ice_remote_ufrag = str("h6vY");
        port.ice_remote_pwd = str("remote-password-0123");
        port.is_webrtc = true;
        udp_socket& s = ipv6 ? port.rtp_socket6 : port.rtp_socket4;
        s.open(0, ipv6 ? loopback6() : loopback4(), false);
        return port;
    }
};

TEST_F(rtp_loop_stun, a_valid_request_is_answered_and_checked_back)
{
    for (const bool ipv6 : {false, true}) {
        port_table.clear();
        port_callid_map.clear();
        create_port_table();
        call_port& port = browser_port(ipv6);
        udp_socket& socket = ipv6 ? port.rtp_socket6 : port.rtp_socket4;
        if (!socket.is_open()) {
            ASSERT_TRUE(ipv6) << "no IPv4 loopback socket";
            GTEST_SKIP() << "no IPv6 loopback here";
        }
        udp_socket peer;
        ASSERT_TRUE(peer.open(0, ipv6 ? loopback6() : loopback4(), true));
        const address_port sender(ipv6 ? loopback6() : loopback4(), local_port_of(peer));

        const shared_string request = from_hex(sample_request);
        EXPECT_FALSE(rtp_stun_check(port, socket, ipv6, request, sender, 1));
        EXPECT_TRUE(socket.destination == sender);
        const std::vector<std::string> got = received(peer);
        ASSERT_EQ(got.size(), 2u);

        // The response: the request's transaction, then XOR-MAPPED-ADDRESS,
        // USERNAME, ICE-CONTROLLED "12345678", integrity, fingerprint.
        const shared_string response = str(got[0]);
        std::string mapped = ipv6 ? "00200014" "0002" : "00200008" "0001";
        char port_hex[5];
        snprintf(port_hex, sizeof port_hex, "%04x", sender.port ^ 0x2112);
        mapped += port_hex;
        const std::string mask = "2112a442b7e7a701bc34d686fa87dfae";
        const std::string address = hex(sender.address);
        for (size_t i = 0; i < address.size(); i += 2) {
            char byte[3];
            snprintf(byte, sizeof byte, "%02x",
                     std::stoi(address.substr(i, 2), nullptr, 16) ^ std::stoi(mask.substr(i, 2), nullptr, 16));
            mapped += byte;
        }
        const std::string head = std::string("0101") + (ipv6 ? "0054" : "0048") + mask + mapped +
                                 "00060009" "6576746a3a68367659000000" "80290008" "3132333435363738" "00080014";
        EXPECT_EQ(hex(response).substr(0, head.size()), head);
        stun_message parsed = stun_message::from_bytes(response, true);
        EXPECT_TRUE(parsed.check_integrity(port.ice_local_pwd));
        EXPECT_TRUE(parsed.check_fingerprint());

        // The triggered check: USERNAME remote:local, USE-CANDIDATE since
        // the request carried ICE-CONTROLLED, keyed with the remote password.
        stun_message check = stun_message::from_bytes(str(got[1]), true);
        EXPECT_EQ(check.type, stun_binding_request);
        EXPECT_EQ(text_of(check.attribute_slots[stun_slot_username]), "h6vY:evtj");
        EXPECT_FALSE(check.attribute_slots[stun_slot_use_candidate].empty());
        EXPECT_FALSE(check.transaction_id.equals(parsed.transaction_id));
        EXPECT_TRUE(check.check_integrity(port.ice_remote_pwd));
        EXPECT_TRUE(check.check_fingerprint());
        EXPECT_TRUE(rtp_dtls_sender_allowed(port, ipv6, sender));
        EXPECT_FALSE(rtp_dtls_sender_allowed(port, !ipv6, sender));
    }
}

TEST_F(rtp_loop_stun, a_failed_check_is_logged_and_not_answered)
{
    test_support::log_capture log(log_category_media, 9);
    call_port& port = browser_port(false);
    udp_socket peer;
    ASSERT_TRUE(peer.open(0, loopback4(), true));
    const address_port sender(loopback4(), local_port_of(peer));
    struct case_ {
        const char* name;
        int byte;  // the byte changed (from the end when negative)
        const char* password;
        const char* line;
    } cases[] = {
        {"cookie", 4, sample_password, "Port %d: STUN binding has wrong cookie"},
        {"fingerprint", -1, sample_password, "Port %d: STUN binding fingerprint failed"},
        {"integrity", 0, "another password", "Port %d: STUN binding integrity check failed"},
    };
    for (const case_& c : cases) {
        std::string request = text_of(from_hex(sample_request));
        if (c.byte != 0) {
            const size_t at = c.byte > 0 ? size_t(c.byte) : request.size() - size_t(-c.byte);
            request[at] = char(request[at] ^ 0x5A);
        }
        port.ice_local_pwd = str(c.password);
        log.clear();
        EXPECT_FALSE(rtp_stun_check(port, port.rtp_socket4, false, str(request), sender, 1)) << c.name;
        std::string line = c.line;
        line.replace(line.find("%d"), 2, std::to_string(port.port_index));
        EXPECT_TRUE(log.has("9 " + line)) << c.name << "\n" << log.all();
        EXPECT_TRUE(received(peer).empty()) << c.name;
        EXPECT_FALSE(rtp_dtls_sender_allowed(port, false, sender)) << c.name;
    }
}

TEST_F(rtp_loop_stun, the_first_success_response_starts_dtls_once)
{
    call_port& port = browser_port(false);
    const address_port sender(loopback4(), 40000);
    stun_message answer(stun_binding_success, shared_string(), true);
    answer.attribute_slots[stun_slot_xor_mapped_address] = shared_string("\0\x01\x21\x12\x5e\x12\xa4\x43", 8);
    answer.integrity_key = port.ice_remote_pwd;
    answer.fingerprint_flag = str("true");
    const shared_string bytes = answer.encode();
    EXPECT_TRUE(rtp_stun_check(port, port.rtp_socket4, false, bytes, sender, 1));
    EXPECT_TRUE(port.dtls_started);
    EXPECT_FALSE(rtp_stun_check(port, port.rtp_socket4, false, bytes, sender, 1));
    EXPECT_EQ(dtls_messages(), std::vector<std::string>{"dtlsstart|browser-call|"});
}

// Mutated Binding Requests and Success Responses (bytes flipped, cut,
// lengths and attribute headers changed) go through the check without a
// finding under the sanitizers; none of them gets an answer with a broken
// integrity.
TEST_F(rtp_loop_stun, mutated_datagrams_are_checked_safely)
{
    call_port& port = browser_port(false);
    udp_socket peer;
    ASSERT_TRUE(peer.open(0, loopback4(), true));
    const address_port sender(loopback4(), local_port_of(peer));
    const std::string seed = text_of(from_hex(sample_request));
    uint32_t state = 12345;
    auto next = [&state]() { return state = state * 1103515245u + 12345u; };
    int answered = 0;
    for (int i = 0; i < 100000; ++i) {
        std::string d = seed;
        if (i % 2 == 1)
            d[1] = 1, d[0] = 1;  // a success response
        const int edits = 1 + int(next() % 4);
        for (int e = 0; e < edits; ++e) {
            const uint32_t r = next();
            switch (r % 4) {
            case 0:
                d[(r >> 8) % d.size()] = char(r >> 16);
                break;
            case 1:
                d.resize(std::max<size_t>(1, (r >> 8) % d.size()));
                break;
            case 2:
                d[2] = char(r >> 8), d[3] = char(r >> 16);
                break;
            default:
                d.insert((r >> 8) % d.size(), std::string(size_t((r >> 16) % 9), char(r >> 24)));
            }
        }
        port.dtls_started = true;
        rtp_stun_check(port, port.rtp_socket4, false, str(d), sender, 1);
        for (const std::string& answer : received(peer)) {
            ++answered;
            stun_message m = stun_message::from_bytes(str(answer), true);
            ASSERT_TRUE(m.check_fingerprint());
        }
    }
    // Flips in the SOFTWARE text leave the integrity broken; hardly any
    // mutation keeps a valid request.
    EXPECT_LT(answered, 1000);
}

// A browser's ICE agent (python3) checks the port through the running loop:
// the answers hold up to its own integrity and fingerprint arithmetic, its
// answer to our check starts DTLS once, and only its DTLS reaches the port.
TEST_F(rtp_loop_stun, real_peer_python_ice_agent_through_the_loop)
{
    call_port& port = browser_port(false);
    ASSERT_TRUE(port.rtp_socket4.is_open());
    const int rtp_port = local_port_of(port.rtp_socket4);
    unlock();
    // Two threads: the mutex locks for real.
    const bool saved_mode = single_thread_mode.load();
    single_thread_mode = false;
    std::atomic<bool> stop{false};
    std::thread loop([&] { run_rtp_loop(&stop); });
    const std::string command = std::string("python3 ") + PBX_SOURCE_DIR + "/tests/callport/ice_peer.py " +
                                std::to_string(rtp_port) + " evtj " + sample_password + " h6vY remote-password-0123";
    peer::process agent(command);
    const bool ended = agent.wait(10000);
    // Let the loop read what the agent sent last (the loop posts under the
    // mutex).
    auto posted = [] {
        srv_run_mutex.lock("rtp_loop ice test", 1);
        const std::size_t n = dtls_messages().size();
        srv_run_mutex.unlock("rtp_loop ice test", 2);
        return n;
    };
    for (int i = 0; i < 50 && posted() < 2; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    stop = true;
    loop.join();
    single_thread_mode = saved_mode;
    relock();
    ASSERT_TRUE(ended) << agent.output();
    EXPECT_TRUE(agent.exited_cleanly()) << agent.output();
    EXPECT_EQ(agent.output().find("FAIL"), std::string::npos) << agent.output();
    const std::vector<std::string> got = dtls_messages();
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0], "dtlsstart|browser-call|");
    EXPECT_EQ(got[1], "dtlsinput|browser-call|\x16\xfe\xfd" + std::string(20, 'A'));
    EXPECT_EQ(port.rtp_socket4.destination.address.length(), 4);
}

// ---- the pass-through relay ----

class rtp_loop_relay : public rtp_loop {
protected:
    void SetUp() override
    {
        rtp_loop::SetUp();
        call_port& a = open_port("relay-a");
        call_port& b = open_port("relay-b");
        a_ = a.port_index;
        b_ = b.port_index;
        a.listen_targets.insert(b_);
        b.listen_targets.insert(a_);
        for (call_port* p : {&a, &b}) {
            pt_destination& stream = p->pt_destinations[1];
            ASSERT_TRUE(stream.rtp_socket.open(0, loopback4(), true));
            ASSERT_TRUE(stream.rtcp_socket.open(0, loopback4(), true));
        }
    }
    call_port& a() { return *port_at(a_); }
    call_port& b() { return *port_at(b_); }
    int32_t a_ = -1, b_ = -1;
};

TEST_F(rtp_loop_relay, a_silent_source_is_replaced_only_by_a_steady_sender)
{
    test_support::log_capture log(log_category_media, 5);
    udp_socket far_end;
    ASSERT_TRUE(far_end.open(0, loopback4(), true));
    b().pt_destinations[1].set_passthrough_rtp_dest(b_, address_port(loopback4(), local_port_of(far_end)), true);
    const address_port first(loopback4(), 41000), second(loopback4(), 41002);
    const int64_t t0 = 1000 * counter_frequency;
    auto at = [&](int64_t ms) { return t0 + ms * counter_frequency / 1000; };
    struct step {
        int64_t ms;
        bool from_second;
        bool second_is_source;  // after this datagram
    } steps[] = {
        // Alternating every 20 ms: the first keeps the stream.
        {0, false, false}, {20, true, false}, {40, false, false}, {60, true, false}, {80, false, false},
        // A gap of 150 ms: one datagram of the other does not take over...
        {230, true, false},
        // ...the old source speaks again and the count starts afresh...
        {250, false, false}, {400, true, false}, {420, true, false}, {430, false, false},
        // ...and after the next gap the third datagram in a row takes over.
        {600, true, false}, {620, true, false}, {640, true, true}, {660, false, true},
    };
    const shared_string packet = str(std::string(172, 'x'));
    int n = 0;
    for (const step& s : steps) {
        relay_pass_through(a(), 1, false, packet, s.from_second ? second : first, at(s.ms));
        ++n;
        EXPECT_TRUE(a().pt_destinations[1].rtp_dest == (s.second_is_source ? second : first)) << "at " << s.ms;
    }
    EXPECT_EQ(a().rx_packets, uint32_t(n));
    EXPECT_EQ(a().rx_octets, uint32_t(n * 172));
    EXPECT_TRUE(log.has("5 Changing destination for RTP passthrough")) << log.all();
    // The listener's stream sent each datagram on to its destination.
    EXPECT_EQ(b().tx_packets, uint32_t(n));
    EXPECT_EQ(b().tx_octets, uint32_t(n * 160));
    EXPECT_EQ(received(far_end).size(), size_t(n));

    // A 0-byte datagram counts nothing and goes nowhere.
    relay_pass_through(a(), 1, false, shared_string(), first, at(700));
    EXPECT_EQ(a().rx_packets, uint32_t(n));
    EXPECT_TRUE(received(far_end).empty());
}

// Two phones (python3) talk through the running loop: each side's stream
// learns its phone from the first datagram and the other side's relays to it.
TEST_F(rtp_loop_relay, real_peer_two_phones_hear_each_other)
{
    const int port_a = local_port_of(a().pt_destinations[1].rtp_socket);
    const int port_b = local_port_of(b().pt_destinations[1].rtp_socket);
    unlock();
    std::atomic<bool> stop{false};
    std::thread loop([&] { run_rtp_loop(&stop); });
    const peer::result r = peer::run(std::string("python3 ") + PBX_SOURCE_DIR + "/tests/callport/relay_peer.py " +
                                         std::to_string(port_a) + " " + std::to_string(port_b) + " 50",
                                     "");
    stop = true;
    loop.join();
    relock();
    ASSERT_TRUE(r.ok) << r.out;
    int got_a = 0, got_b = 0, wrong = -1;
    ASSERT_EQ(sscanf(r.out.c_str(), "A got %d B got %d wrong %d", &got_a, &got_b, &wrong), 3) << r.out;
    // Until a phone has sent once its stream has no destination; everything
    // after that reaches it.
    EXPECT_GE(got_a, 45) << r.out;
    EXPECT_GE(got_b, 45) << r.out;
    EXPECT_EQ(wrong, 0) << r.out;
}

} // namespace

} // namespace rtp_loop_test_cpp

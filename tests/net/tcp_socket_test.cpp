/*
 * Runs TCP connections and listeners over real loopback sockets, and over tunnels whose two
 * sending hooks are replaced by recorders. Before each test the fixture turns logging on and
 * empties the log and the recorded tunnel calls, so a test can check both what was sent and what
 * was logged. Tests that need a peer open a listener on port 0, connect to the port it reports,
 * wait until it is readable and then accept. Reads go through a bounded loop, so missing data
 * shows as a short string and not as a hang. Some tests put python3, curl or ss on the other side.
 */
#include "net/tcp_socket.h"

#include <algorithm>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "core/logging.h"
#include "net/ip_utils.h"
#include "net/neighbours.h"
#include "plat/poll_set.h"
#include "support/run_peer.h"
#include "support/seam_override.h"

namespace tcp_socket_test_cpp {

using namespace pbx;

namespace {

// Copies by length, so zero bytes inside the data survive.
std::string str(const shared_string& s) { return std::string(s.data(), size_t(s.length())); }

// The length is given because the address holds zero bytes: counting up to a terminator would stop
// after the first byte.
shared_string loopback4() { return shared_string("\x7f\x00\x00\x01", 4); }
shared_string loopback6()
{
    // Fifteen zero bytes and a final 1, in network order, are ::1.
    char b[16] = {};
    b[15] = 1;
    return shared_string(b, 16);
}

// F_GETFD only reads the descriptor's flags, so the probe changes nothing and fails on a closed
// number. The platform hands out freed numbers again, so the answer is about the old socket only
// while nothing new has been opened.
bool fd_open(int fd) { return fd >= 0 && fcntl(fd, F_GETFD) != -1; }

// Waits (bounded) until fd is ready for the given events.
bool wait_for(int fd, short events, int ms = 2000)
{
    pollfd p{fd, events, 0};
    // A timeout (0) and an error (-1) both give false. poll also reports hang-ups and errors that
    // were not asked for, so true can mean a broken connection as well as a ready one.
    return poll(&p, 1, ms) == 1;
}

// One call of either tunnel hook. Calls that go by tunnel name have tunnel -1, and remote then
// holds the name, a space and the address.
struct tunnel_call {
    int tunnel;
    std::string remote;
    std::string data;
};
// Global because the hooks capture nothing. It outlives a test, so SetUp has to empty it.
std::vector<tunnel_call> tunnel_calls;

// saved_ is constructed with the fixture, before SetUp replaces the hooks, so it meets
// net_neighbours as it was before the test.
class tcp_socket_test : public testing::Test {
protected:
    void SetUp() override
    {
        logging_on = true;
        global_log.levels[log_category_general] = 9;
        log_set_length(1000);
        clear_log();
        tunnel_calls.clear();
        net_neighbours.tunnel_send_packet = [](int tunnel, const address_port& remote, const shared_string& data) {
            // The address and data are turned into strings of the test's own, so they can be
            // compared long after the call has returned.
            tunnel_calls.push_back({tunnel, str(ip_port_to_string(remote)), str(data)});
        };
        net_neighbours.tunnel_client_send = [](const shared_string& name, const address_port& remote,
                                               const shared_string& data) {
            tunnel_calls.push_back({-1, str(name) + " " + str(ip_port_to_string(remote)), str(data)});
        };
    }
    void TearDown() override
    {
        logging_on = false;
    }

    bool was_logged(const std::string& line)
    {
        // Compares whole lines, so a port or address in the text must match exactly. The scan has
        // no early return, which leaves one path and one unlock.
        bool found = false;
        log_lock.lock("test", 1);
        for (const log_message& m : global_log.messages)
            found = found || str(m.text) == line;
        log_lock.unlock("test", 2);
        return found;
    }

    // A connected pair over loopback: ours (connected out) and theirs
    // (accepted on our listener).
    void connect_pair(tcp_connection& ours, tcp_connection& theirs)
    {
        // With port 0 the platform picks a free port, so the test cannot collide with a port in
        // use. The number is read back from the record.
        ASSERT_TRUE(listener_.open(0, loopback4()));
        ASSERT_NE(listener_.handle(), -1);
        ours.connect(address_port(loopback4(), listener_.record->port));
        ASSERT_NE(ours.handle(), -1);
        // The listener becomes readable when a finished connection waits in its queue, so accept
        // has something to take.
        ASSERT_TRUE(wait_for(listener_.handle(), POLLIN));
        listener_.accept(theirs);
        ASSERT_NE(theirs.handle(), -1);
        // Becoming writable marks the end of the outgoing connect, so the caller can send at once.
        ASSERT_TRUE(wait_for(ours.handle(), POLLOUT));
    }

    // Reads what arrives on c until want bytes came (bounded), sending
    // pending output of writer on the way.
    std::string drain(tcp_connection& c, std::size_t want, tcp_connection* writer = nullptr)
    {
        std::string got;
        // With nothing arriving, 20000 rounds of 10 ms end the wait after about 200 s. want is a
        // minimum: the last receive may bring more, and the extra bytes are returned too.
        for (int round = 0; round < 20000 && got.size() < want; ++round) {
            // Both ends live in this one thread, so the writer gets its turn here. Each read makes
            // room in the kernel, and an empty send pushes pending output into it.
            if (writer && writer->wants_write())
                writer->send(shared_string());
            if (!wait_for(c.handle(), POLLIN, 10))
                continue;
            got += str(c.receive());
        }
        return got;
    }

    tcp_listener listener_;
    test_support::seam_override<network_neighbours> saved_{net_neighbours};
};

using tcp_connection_send = tcp_socket_test;
using tcp_listener_open = tcp_socket_test;
using tcp_connection_close = tcp_socket_test;
using tcp_socket_peer = tcp_socket_test;

} // namespace

TEST_F(tcp_connection_send, empty_data_with_nothing_pending_writes_nothing)
{
    tcp_connection ours, theirs;
    connect_pair(ours, theirs);
    EXPECT_TRUE(ours.send(shared_string()));
    EXPECT_FALSE(ours.wants_write());
    // Nothing may arrive within 50 ms, neither data nor a close.
    EXPECT_FALSE(wait_for(theirs.handle(), POLLIN, 50));
}

TEST_F(tcp_connection_send, partial_write_keeps_the_tail_before_queued_chunks)
{
    tcp_connection ours, theirs;
    connect_pair(ours, theirs);
    int small = 4096;
    // The small send buffer makes the kernel take only part of the megabyte below, as theirs reads
    // nothing yet.
    setsockopt(ours.handle(), SOL_SOCKET, SO_SNDBUF, &small, sizeof small);

    std::string big(1 << 20, 0);
    // The letters repeat every 23 bytes, which does not fit block sizes that are powers of two. A
    // lost block of 4096 bytes would shift the pattern by 2 (4096 % 23) and show in the
    // comparison.
    for (std::size_t i = 0; i < big.size(); ++i)
        big[i] = char('a' + i % 23);
    ASSERT_TRUE(ours.send(shared_string(big.data(), int(big.size()))));
    // The kernel took only part: the rest waits at the front of the buffer.
    ASSERT_TRUE(ours.wants_write());
    ASSERT_GT(ours.record->output_buffer.length(), 0);
    ours.append(shared_string("<queued one>"));
    ASSERT_TRUE(ours.send(shared_string("<queued two>")));
    // The unsent tail in the buffer counts as one and the two queued chunks as two. Were the tail
    // put behind them, the stream would arrive out of order.
    EXPECT_EQ(ours.record->output_queue.size() + (ours.record->output_buffer.length() > 0), 3u);

    const std::string want = big + "<queued one><queued two>";
    EXPECT_EQ(drain(theirs, want.size(), &ours), want);
    EXPECT_FALSE(ours.wants_write());
}

TEST_F(tcp_connection_send, appended_bytes_leave_in_order_with_the_next_send_through_a_tunnel)
{
    tcp_connection c;
    c.connect(address_port()); // a record without a socket
    c.record->tunnel = 7;
    c.record->remote = address_port(loopback4(), 5060);
    c.append(shared_string("one "));
    c.append(shared_string("two "));
    // append only queues; nothing leaves before a send.
    EXPECT_TRUE(tunnel_calls.empty());
    EXPECT_TRUE(c.send(shared_string("three")));
    // The two queued chunks and the new data go out as one frame of 4 + 4 + 5 = 13 bytes.
    ASSERT_EQ(tunnel_calls.size(), 1u);
    EXPECT_EQ(tunnel_calls[0].tunnel, 7);
    EXPECT_EQ(tunnel_calls[0].remote, "127.0.0.1:5060");
    EXPECT_EQ(tunnel_calls[0].data, "one two three");
    // An empty send with nothing queued makes no frame. This matters because an empty frame is
    // what close uses to end a tunnelled stream.
    EXPECT_TRUE(c.send(shared_string()));
    EXPECT_EQ(tunnel_calls.size(), 1u);

    // With tunnel 0 and a name set, the data goes through the hook that takes a name.
    c.record->tunnel = 0;
    c.record->tunnel_name = "office";
    EXPECT_TRUE(c.send(shared_string("four")));
    ASSERT_EQ(tunnel_calls.size(), 2u);
    EXPECT_EQ(tunnel_calls[1].remote, "office 127.0.0.1:5060");
    EXPECT_EQ(tunnel_calls[1].data, "four");
}

TEST_F(tcp_connection_send, failures_without_a_socket_or_record)
{
    tcp_connection c;
    EXPECT_FALSE(c.send(shared_string("abc")));
    EXPECT_TRUE(was_logged("Could not send via TCP: 3 bytes, no connection"));
    c.append(shared_string("x"));
    EXPECT_TRUE(was_logged("Could not append PDU because no connection reference available"));

    c.connect(address_port());
    EXPECT_TRUE(was_logged("Could not set destination 0.0.0.0:0"));
    c.record->remote = address_port(loopback6(), 80);
    c.append(shared_string("queued"));
    // The logged count is that of the data handed to send: 5 for "hello", without the 6 bytes
    // queued before it.
    EXPECT_FALSE(c.send(shared_string("hello")));
    EXPECT_TRUE(was_logged("Could not send via TCP: 5 bytes to [::1], invalid socket"));
    // A failed send also drops what was queued. Otherwise wants_write would stay true for a
    // connection that can never write.
    EXPECT_TRUE(c.record->output_queue.empty());
    EXPECT_TRUE(c.record->output_buffer.empty());
    EXPECT_FALSE(c.wants_write());
}

TEST_F(tcp_connection_send, a_reset_peer_kills_the_connection_and_drops_all_pending_output)
{
    tcp_connection ours, theirs;
    connect_pair(ours, theirs);
    // Lingering switched on with a time of 0 makes close send a reset in place of an orderly end.
    linger l{1, 0};
    setsockopt(theirs.handle(), SOL_SOCKET, SO_LINGER, &l, sizeof l);
    theirs.close(); // reset
    ASSERT_TRUE(wait_for(ours.handle(), POLLIN));

    bool ok = true;
    // The failure need not come with the first write, so up to 100 are tried. Each round queues a
    // chunk first, so that the failing send has pending output to drop.
    for (int i = 0; i < 100 && ok; ++i) {
        ours.append(shared_string("queued behind"));
        ok = ours.send(shared_string(std::string(1000, 'x').c_str()));
    }
    ASSERT_FALSE(ok);
    // The handle is gone but the record stays, which is why the later message can still name
    // 127.0.0.1.
    EXPECT_EQ(ours.handle(), -1);
    EXPECT_FALSE(ours.wants_write());
    EXPECT_FALSE(ours.send(shared_string("later")));
    EXPECT_TRUE(was_logged("Could not send via TCP: 5 bytes to 127.0.0.1, invalid socket"));
    EXPECT_TRUE(ours.receive().empty());
}

TEST_F(tcp_listener_open, ports_addresses_and_busy_ports)
{
    // Port 0: the port the platform chose.
    tcp_listener a;
    ASSERT_TRUE(a.open(0, loopback4()));
    EXPECT_GT(a.record->port, 0);
    EXPECT_EQ(a.record->backlog, listen_backlog);
    EXPECT_TRUE(was_logged("TCP(IPv4): Opening socket on 127.0.0.1:" + std::to_string(a.record->port)));

    // A busy port.
    tcp_listener b;
    // An empty address means every IPv4 address, which includes the one that a holds. The log line
    // then has no " on IP" part.
    EXPECT_FALSE(b.open(a.record->port, shared_string()));
    EXPECT_EQ(b.handle(), -1);
    EXPECT_TRUE(was_logged("TCP(IPv4): Could not bind socket to port " + std::to_string(a.record->port)));
    EXPECT_FALSE(b.open(a.record->port, loopback4()));
    EXPECT_TRUE(was_logged("TCP(IPv4): Could not bind socket to port " + std::to_string(a.record->port) +
                           " on IP 127.0.0.1"));

    // IPv6 on the same port is a separate socket.
    tcp_listener v6;
    ASSERT_TRUE(v6.open(a.record->port, loopback6()));
    EXPECT_NE(v6.handle(), -1);
    EXPECT_NE(v6.handle(), a.handle());

    // An address whose text the platform cannot read binds every address.
    tcp_listener any;
    ASSERT_TRUE(any.open(0, shared_string("\x01\x02\x03", 3)));
    sockaddr_in bound{};
    socklen_t length = sizeof bound;
    // Asks the kernel and not the record, so this checks the address really bound.
    ASSERT_EQ(getsockname(any.handle(), reinterpret_cast<sockaddr*>(&bound), &length), 0);
    EXPECT_EQ(bound.sin_addr.s_addr, htonl(INADDR_ANY));

    // Opening again closes the old socket and listens again.
    const int old = a.handle();
    ASSERT_TRUE(a.open(0, loopback4()));
    EXPECT_NE(a.handle(), -1);
    EXPECT_EQ(a.record->backlog, listen_backlog);
    // The new socket may get the old one's number. Only if the numbers differ can the old one be
    // tested for being closed.
    EXPECT_TRUE(old == a.handle() || !fd_open(old));
    tcp_connection c;
    c.connect(address_port(loopback4(), a.record->port));
    // A connect that reaches the queue shows that the new socket listens and is not merely bound.
    EXPECT_TRUE(wait_for(a.handle(), POLLIN));
}

TEST_F(tcp_connection_close, shared_handles_tunnels_and_removed_listeners)
{
    tcp_connection ours, theirs;
    connect_pair(ours, theirs);

    // Two handles of one record.
    tcp_connection copy = ours;
    EXPECT_EQ(ours.record->references, 2);
    const int fd = ours.handle();
    ours.close();
    EXPECT_EQ(ours.record, nullptr);
    // Closing one handle only gives up its reference; the descriptor goes with the last one.
    EXPECT_TRUE(fd_open(fd));
    EXPECT_TRUE(copy.send(shared_string("still here")));
    EXPECT_EQ(drain(theirs, 10), "still here");
    copy.close();
    EXPECT_FALSE(fd_open(fd));

    // A removed listener closes with its last accepted connection.
    const int listening = listener_.handle();
    listener_.close();
    EXPECT_TRUE(fd_open(listening));
    theirs.close();
    EXPECT_FALSE(fd_open(listening));

    // A tunnel-carried stream ends with an empty data frame.
    tcp_connection t;
    t.connect(address_port());
    t.record->tunnel = 3;
    t.record->remote = address_port(loopback4(), 443);
    t.close();
    // Exactly one call: closing the loopback connections above went through no tunnel hook.
    ASSERT_EQ(tunnel_calls.size(), 1u);
    EXPECT_EQ(tunnel_calls[0].tunnel, 3);
    EXPECT_EQ(tunnel_calls[0].remote, "127.0.0.1:443");
    EXPECT_EQ(tunnel_calls[0].data, "");
}

TEST_F(tcp_connection_close, local_address_of_an_unspecified_bind_is_the_chosen_address)
{
    // A socket bound to 0.0.0.0 reports the unspecified address; the
    // connection then presents what the routing choice gives toward the peer.
    test_support::seam_override<host_query_functions> saved(host_queries);
    host_queries.source_address_toward = [](const uint8_t*, std::size_t, uint8_t out[16], std::size_t& n) {
        const uint8_t chosen[4] = {127, 0, 0, 9};
        std::copy(chosen, chosen + 4, out);
        n = 4;
        return 0;
    };
    utils::update_ip_routing_list(shared_string());
    // An address remembered from an earlier query would hide the hook, so the cache is emptied,
    // under its lock.
    utils_mutex.lock("test", 1);
    local_address_cache.clear();
    utils_mutex.unlock("test", 2);

    tcp_listener any;
    ASSERT_TRUE(any.open(0, shared_string()));
    tcp_connection c;
    c.connect(address_port());
    // The duplicate gives the connection a descriptor of its own, so it and the listener can each
    // close theirs.
    c.record->handle = dup(any.handle());
    c.record->remote = address_port(shared_string("\x7f\x00\x00\x05", 4), 5000);
    const address_port local = c.local_address();
    // The address comes from the routing choice, the port from the bound socket.
    EXPECT_EQ(str(ip_port_to_string(local)), "127.0.0.9:" + std::to_string(any.record->port));

    // Without a record: empty.
    tcp_connection none;
    EXPECT_TRUE(none.local_address().empty());
    EXPECT_TRUE(none.remote_address().empty());
}

TEST_F(tcp_socket_peer, python3_client_exchanges_data_both_ways)
{
    ASSERT_TRUE(listener_.open(0, loopback4()));
    const std::string script = "import socket\n"
                               "s = socket.create_connection(('127.0.0.1', " +
                               std::to_string(listener_.record->port) +
                               "), timeout=5)\n"
                               "s.sendall(b'ping from python')\n"
                               "data = b''\n"
                               "while len(data) < 70000:\n"
                               "    chunk = s.recv(65536)\n"
                               "    if not chunk: break\n"
                               "    data += chunk\n"
                               "print(len(data), data[:4].decode(), data[-4:].decode())\n";
    peer::result result;
    // The script needs this thread to accept and answer, so it runs in another. result belongs to
    // that thread until join returns.
    std::thread client([&] { result = peer::run("python3 -", script); });
    tcp_connection c;
    ASSERT_TRUE(wait_for(listener_.handle(), POLLIN, 5000));
    listener_.accept(c);
    EXPECT_EQ(drain(c, 16), "ping from python");
    // 4 + 69992 + 4 = 70000 bytes, with ends that the script prints to show that nothing was cut
    // or shifted.
    EXPECT_TRUE(c.send(shared_string(("head" + std::string(70000 - 8, '.') + "tail").c_str())));
    // What the kernel did not take moves on only with further sends, so empty ones are made until
    // nothing is pending.
    for (int i = 0; i < 2000 && c.wants_write(); ++i)
        if (wait_for(c.handle(), POLLOUT, 50))
            c.send(shared_string());
    c.close();
    client.join();
    ASSERT_TRUE(result.ok);
    EXPECT_EQ(result.out, "70000 head tail\n");
}

TEST_F(tcp_socket_peer, curl_fetches_from_our_listener)
{
    ASSERT_TRUE(listener_.open(0, loopback4()));
    peer::result result;
    const std::string url = "http://127.0.0.1:" + std::to_string(listener_.record->port) + "/page";
    std::thread client([&] { result = peer::run("curl -s -m 5 " + url, ""); });
    tcp_connection c;
    ASSERT_TRUE(wait_for(listener_.handle(), POLLIN, 5000));
    listener_.accept(c);
    std::string request;
    // The request may come in pieces. drain returns once it has at least one byte, and the loop
    // goes on until the blank line that ends the headers.
    for (int i = 0; i < 100 && request.find("\r\n\r\n") == std::string::npos; ++i)
        request += drain(c, 1);
    EXPECT_EQ(request.rfind("GET /page HTTP/1.1\r\n", 0), 0u);
    // The headers are queued and leave with the body in the next send. Content-Length 5 is the
    // length of "hello".
    c.append(shared_string("HTTP/1.1 200 OK\r\nContent-Length: 5\r\nConnection: close\r\n\r\n"));
    EXPECT_TRUE(c.send(shared_string("hello")));
    c.close();
    client.join();
    ASSERT_TRUE(result.ok);
    EXPECT_EQ(result.out, "hello");
}

// A burst of connects that the main loop has not accepted yet waits in the
// kernel's queue: python3 opens 240 connections one after another, none
// accepted, and each completes at once (a short backlog drops the SYNs past
// it and leaves the client in retries of a second and more).
TEST_F(tcp_socket_peer, python3_connects_240_times_while_nothing_is_accepted)
{
    ASSERT_TRUE(listener_.open(0, loopback4()));
    // kept holds on to every socket, so that none closes while later ones connect.
    const std::string script = "import socket\n"
                               "kept = []\n"
                               "for i in range(240):\n"
                               "    try:\n"
                               "        kept.append(socket.create_connection(('127.0.0.1', " +
                               std::to_string(listener_.record->port) +
                               "), timeout=0.8))\n"
                               "    except OSError:\n"
                               "        break\n"
                               "print(len(kept))\n";
    // Runs in this thread, as nothing here has to be accepted meanwhile.
    const peer::result result = peer::run("python3 -", script);
    ASSERT_TRUE(result.ok) << result.out;
    EXPECT_EQ(result.out, "240\n");
    EXPECT_GE(listener_.record->backlog, 240);
}

TEST_F(tcp_socket_peer, ss_lists_separate_ipv4_and_ipv6_listeners)
{
    tcp_listener v4, v6;
    ASSERT_TRUE(v4.open(0, shared_string()));
    const int port = v4.record->port;
    // Sixteen zero bytes are the address ::. The open succeeds only if the IPv6 socket leaves IPv4
    // alone, since v4 already holds this port.
    ASSERT_TRUE(v6.open(port, shared_string(std::string(16, '\0').data(), 16)));
    const peer::result result = peer::run("ss -ltnH 'sport = :" + std::to_string(port) + "'", "");
    ASSERT_TRUE(result.ok);
    EXPECT_NE(result.out.find("0.0.0.0:" + std::to_string(port)), std::string::npos) << result.out;
    EXPECT_NE(result.out.find("[::]:" + std::to_string(port)), std::string::npos) << result.out;
}

TEST(tcp_socket, fd_is_set_tests_the_readiness_set)
{
    int pair[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
    plat::poll_set set;
    set.add(pair[0], true, true);
    // The byte makes pair[0] readable, while its own empty send buffer keeps it writable.
    ASSERT_EQ(write(pair[1], "x", 1), 1);
    ASSERT_GT(set.wait(1000), 0);
    EXPECT_TRUE(fd_is_set(set, pair[0]));
    EXPECT_TRUE(fd_is_writable(set, pair[0]));
    EXPECT_FALSE(fd_is_set(set, -1));
    // pair[1] is open but was not added to the set, so it does not count as ready.
    EXPECT_FALSE(fd_is_set(set, pair[1]));
    close(pair[0]);
    close(pair[1]);
}

} // namespace tcp_socket_test_cpp

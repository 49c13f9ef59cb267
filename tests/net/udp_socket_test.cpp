/*
 * Runs UDP sockets against plain kernel sockets on loopback, and the send batch against a python3
 * process that prints every datagram it gets. The fixture turns logging on, empties the log and
 * puts a counting wrapper around the routing query, so tests can check log lines with their levels
 * and how often the kernel was asked for a source address. Results are compared with what the
 * kernel itself reports wherever a socket option or a bound port is concerned. The batch tests
 * rely on scopes: a scope makes a batch current, sockets add datagrams to it, and these leave when
 * the batch is full, when something must not overtake them, or when the scope ends.
 */
#include "net/udp_socket.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <poll.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "address_bytes.h"
#include "loopback_udp.h"

#include "core/logging.h"
#include "core/time_ms.h"
#include "net/ip_utils.h"
#include "support/run_peer.h"
#include "support/seam_override.h"

namespace udp_socket_test_cpp {

// The fixture is named after the unit, so the socket type is spelt in full.
using pbx::address_port;
using pbx::shared_string;
using pbx::host_query_functions;
using pbx::log_message;
using pbx::address_cache_limit;
using pbx::ipv4_any_address;
using pbx::ipv6_unspecified_address;
using pbx::ip_port_to_string;
using pbx::make_sockaddr;
using pbx::parse_tos;
using pbx::udp_open_broadcast;
using pbx::broadcast_socket;
using pbx::logging_on;
using pbx::global_log;
using pbx::log_category_general;
using pbx::log_set_length;
using pbx::clear_log;
using pbx::host_queries;
using pbx::log_lock;
using pbx::udp_batch_scope;
using pbx::udp_send_batch;
namespace plat = pbx::plat;
namespace utils = pbx::utils;

namespace {

using net_test::bytes_of;
using net_test::str;

// Calls of the routing query since SetUp. The tests for local addresses use it to tell a cached
// answer from a new query.
std::atomic<int> route_queries{0};

// saved_ is constructed before SetUp installs the counting hook, so it meets host_queries without
// it.
class udp_socket : public testing::Test {
protected:
    void SetUp() override
    {
        logging_on = true;
        global_log.levels[log_category_general] = 9;
        log_set_length(1000);
        clear_log();
        route_queries = 0;
        // The wrapper counts and then asks the platform, so the addresses are real ones and only
        // the number of calls is observed.
        host_queries.source_address_toward = [](const uint8_t* d, std::size_t n, uint8_t out[16],
                                                std::size_t& out_n) {
            ++route_queries;
            return plat::source_address_toward(d, n, out, out_n);
        };
        // Empties the utilities' address cache. An answer left by an earlier test would make the
        // counts below too low.
        utils::update_ip_routing_list(shared_string());
    }
    void TearDown() override
    {
        logging_on = false;
    }

    std::vector<std::string> logged()
    {
        std::vector<std::string> lines;
        log_lock.lock("test", 1);
        // Each line is prefixed with its level, as in "7 UDP (IPv4): ...", so a test checks the
        // severity together with the text.
        for (const log_message& m : global_log.messages)
            lines.push_back(std::to_string(m.level) + " " + str(m.text));
        log_lock.unlock("test", 2);
        return lines;
    }
    bool was_logged(const std::string& line)
    {
        // Searches a copy, so the log lock is already free while the lines are compared.
        std::vector<std::string> lines = logged();
        return std::find(lines.begin(), lines.end(), line) != lines.end();
    }

    test_support::seam_override<host_query_functions> saved_{host_queries};
};

// A plain kernel socket of the test, bound to loopback.
using raw_socket = net_test::loopback_udp;

int bound_port(int fd)
{
    // sockaddr_storage has room for both families, and ss_family tells which one the kernel filled
    // in. If getsockname fails, the zeroed structure gives port 0.
    sockaddr_storage a{};
    socklen_t n = sizeof a;
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &n);
    return ntohs(a.ss_family == AF_INET6 ? reinterpret_cast<sockaddr_in6*>(&a)->sin6_port
                                         : reinterpret_cast<sockaddr_in*>(&a)->sin_port);
}

// Waits until the socket is readable (hang guard of 2 s).
void wait_readable(int fd)
{
    pollfd p{fd, POLLIN, 0};
    ASSERT_EQ(poll(&p, 1, 2000), 1);
}

} // namespace

TEST_F(udp_socket, illegal_port_leaves_an_open_socket_untouched)
{
    pbx::udp_socket s;
    ASSERT_TRUE(s.open(0, bytes_of("127.0.0.1"), true));
    const int handle = s.handle, port = s.bound.port;
    // The two values just outside the valid range of 0 to 65535. The port is checked before the
    // old socket is given up, so the handle and port stay as they were.
    for (int bad : {65536, -1}) {
        EXPECT_FALSE(s.open(bad, shared_string(), true));
        EXPECT_TRUE(was_logged("0 UDP: Illegal port number"));
        EXPECT_EQ(s.handle, handle);
        EXPECT_EQ(s.bound.port, port);
    }
}

TEST_F(udp_socket, port_zero_reads_back_the_chosen_port)
{
    // report chooses the level of the opening line: 7 when true, 9 when false. With port 0 the
    // line carries no port, since it names what was asked for and not what the platform chose.
    struct case_ {
        const char* address;
        bool report;
        const char* line;
    } cases[] = {
        {"127.0.0.1", true, "7 UDP (IPv4): Opening socket on 127.0.0.1"},
        {"", false, "9 UDP (IPv4): Opening socket on "},
        {"::1", true, "7 UDP (IPv6): Opening socket on [::1]"},
    };
    for (const case_& c : cases) {
        clear_log();
        pbx::udp_socket s;
        ASSERT_TRUE(s.open(0, bytes_of(c.address), c.report)) << c.address;
        EXPECT_GT(s.bound.port, 0);
        EXPECT_EQ(s.bound.port, bound_port(s.handle));
        EXPECT_EQ(s.is_ipv6, std::string(c.address) == "::1");
        EXPECT_TRUE(was_logged(c.line)) << c.line;
    }
    pbx::udp_socket fixed;
    int port = 0;
    {
        // The probe finds a free port and gives it back at the end of the block, before fixed
        // opens on it.
        pbx::udp_socket probe;
        ASSERT_TRUE(probe.open(0, bytes_of("127.0.0.1"), true));
        port = probe.bound.port;
    }
    clear_log();
    ASSERT_TRUE(fixed.open(port, bytes_of("127.0.0.1"), true));
    EXPECT_TRUE(was_logged("7 UDP (IPv4): Opening socket on 127.0.0.1:" + std::to_string(port)));
}

TEST_F(udp_socket, ipv4_and_ipv6_share_a_port_but_two_ipv4_sockets_do_not)
{
    pbx::udp_socket v4, v6, again;
    ASSERT_TRUE(v4.open(0, shared_string(), true));
    const int port = v4.bound.port;
    // Works only because the IPv6 socket does not take IPv4 as well; otherwise it would clash with
    // v4 on the same port.
    EXPECT_TRUE(v6.open(port, ipv6_unspecified_address(), true)) << "IPv6 sockets carry IPv6 only";
    clear_log();
    EXPECT_FALSE(again.open(port, shared_string(), true));
    EXPECT_EQ(again.handle, -1);
    EXPECT_TRUE(was_logged("0 UDP (IPv4): bind() to port " + std::to_string(port) + " failed"));
    clear_log();
    // An address within the wildcard's range is busy too. With report false the failure shows only
    // in the return value.
    EXPECT_FALSE(again.open(port, bytes_of("127.0.0.1"), false));
    EXPECT_TRUE(logged().empty()) << "errors not reported";
}

TEST_F(udp_socket, datagrams_and_empty_datagrams_arrive_with_their_sender)
{
    pbx::udp_socket s;
    ASSERT_TRUE(s.open(0, bytes_of("127.0.0.1"), true));
    raw_socket peer;
    // Starts with content, so that the check after the failed read proves that receive empties it.
    shared_string data("x");
    address_port sender;
    EXPECT_FALSE(s.receive(data, sender)) << "nothing waiting";
    EXPECT_TRUE(data.empty());

    peer.send_to("", s.bound.port);
    wait_readable(s.handle);
    // An empty datagram is a datagram: receive returns true with no data. Callers must go by the
    // return value, not by the length, to know whether something came.
    EXPECT_TRUE(s.receive(data, sender));
    EXPECT_TRUE(data.empty());
    EXPECT_EQ(str(ip_port_to_string(sender)), "127.0.0.1:" + std::to_string(peer.port));

    peer.send_to(std::string(1500, 'a'), s.bound.port);
    wait_readable(s.handle);
    EXPECT_TRUE(s.receive(data, sender));
    EXPECT_EQ(data.length(), 1500);
}

// Several datagrams with one call: each with its length and sender, in
// the order they came; more is false once fewer than asked for were there
// (no extra read for nothing), and after the last one.
TEST_F(udp_socket, receive_some_reads_what_is_there_with_one_call)
{
    // Both ways of reading must give the same datagrams, senders and flags; the stamps may change
    // only the arrival time.
    for (const bool stamped : {false, true}) {
        SCOPED_TRACE(stamped ? "stamped" : "plain");
        pbx::udp_socket s;
        ASSERT_TRUE(s.open(0, bytes_of("127.0.0.1"), true));
        if (stamped)
            ASSERT_TRUE(s.stamp_arrivals());
        raw_socket one, two;
        // One slot of max_datagram bytes for each datagram: number i starts at i * max_datagram,
        // however short the ones before it are.
        std::vector<char> buffers(8 * std::size_t(pbx::udp_socket::max_datagram));
        pbx::udp_socket::datagram got[8];
        bool more = true;
        EXPECT_EQ(s.receive_some(buffers.data(), 8, got, true, more), 0);
        EXPECT_FALSE(more) << "nothing waiting";

        one.send_to("first", s.bound.port);
        two.send_to("", s.bound.port);
        one.send_to(std::string(1500, 'a'), s.bound.port);
        wait_readable(s.handle);
        // Three of the eight asked for were waiting, so the call returns 3 and needs no second
        // read to know that the queue is empty.
        ASSERT_EQ(s.receive_some(buffers.data(), 8, got, true, more), 3);
        EXPECT_FALSE(more) << "fewer than asked for";
        EXPECT_EQ(std::string(buffers.data(), std::size_t(got[0].length)), "first");
        // The empty datagram still takes a slot and an entry, so the third stays at index 2.
        EXPECT_EQ(got[1].length, 0);
        EXPECT_EQ(got[2].length, 1500);
        EXPECT_EQ(buffers[2 * std::size_t(pbx::udp_socket::max_datagram)], 'a');
        const int ports[] = {one.port, two.port, one.port};
        for (int i = 0; i < 3; ++i) {
            EXPECT_EQ(str(ip_port_to_string(got[i].from.to_address_port())), "127.0.0.1:" + std::to_string(ports[i]));
            EXPECT_GT(got[i].arrived, 0);
            // The arrival is on the same clock as ticks_now and can never lie ahead of it.
            EXPECT_LE(got[i].arrived, pbx::ticks_now());
        }

        for (int i = 0; i < 6; ++i)
            one.send_to(std::to_string(i), s.bound.port);
        wait_readable(s.handle);
        // Six datagrams wait and four are asked for: this call gives "0" to "3" with more set, the
        // next gives "4" and "5" with more cleared.
        ASSERT_EQ(s.receive_some(buffers.data(), 4, got, true, more), 4);
        EXPECT_TRUE(more) << "as many as asked for: there may be more";
        EXPECT_EQ(std::string(buffers.data() + 3 * std::size_t(pbx::udp_socket::max_datagram), 1), "3");
        ASSERT_EQ(s.receive_some(buffers.data(), 4, got, true, more), 2);
        EXPECT_FALSE(more);
        // Each call fills the slots from the start again, so "5" is in slot 1. A caller has to be
        // done with the buffers before it reads again.
        EXPECT_EQ(std::string(buffers.data() + std::size_t(pbx::udp_socket::max_datagram), 1), "5");
    }
}

// A socket that stamps its arrivals hands on the kernel's time of each
// datagram: before the read by at least the time it waited, after its
// send; its sender and bytes as with any read. Without stamps, and after
// the stamping socket moved and closed, the arrival is the time of the
// read.
TEST_F(udp_socket, arrivals_carry_the_kernels_time_of_the_datagram)
{
    // 30 ms in ticks, as counter_frequency is the number of ticks in a second. It equals the sleep
    // between the send and the read below.
    const int64_t waited = 30 * pbx::counter_frequency / 1000;
    for (const bool stamped : {true, false}) {
        pbx::udp_socket opened;
        ASSERT_TRUE(opened.open(0, bytes_of("127.0.0.1"), true));
        if (stamped) {
            ASSERT_TRUE(opened.stamp_arrivals());
        }
        // Moved: the stamping goes with the handle.
        pbx::udp_socket s = std::move(opened);
        raw_socket peer;
        // The kernel switches the stamping on a moment after the first
        // socket asks for it (until then it stamps a datagram when it is
        // read): probes until one comes with the time it was sent.
        static char buffer[pbx::udp_socket::max_datagram];
        for (int attempt = 0; stamped && attempt < 1000; ++attempt) {
            peer.send_to("probe", s.bound.port);
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
            shared_string probe;
            address_port from;
            int64_t at = 0;
            // Each probe waits 2 ms before it is read. A stamp at least that old was taken on
            // arrival; a younger one was taken by the read, so the stamping is not yet on.
            if (s.receive(probe, from, buffer, true, at) && pbx::ticks_now() - at >= 2 * pbx::counter_frequency / 1000)
                break;
        }
        const int64_t sent = pbx::ticks_now();
        peer.send_to("REGISTER", s.bound.port);
        wait_readable(s.handle);
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        shared_string data;
        address_port sender;
        int64_t arrived = 0;
        // The read is enclosed by two clock readings, and the datagram was sent at least 30 ms
        // before the first. A kernel stamp therefore lies clearly before before_read, and a time
        // taken by the read lies between the two.
        const int64_t before_read = pbx::ticks_now();
        EXPECT_TRUE(s.receive(data, sender, buffer, true, arrived));
        const int64_t after_read = pbx::ticks_now();
        EXPECT_EQ(str(data), "REGISTER");
        EXPECT_EQ(str(ip_port_to_string(sender)), "127.0.0.1:" + std::to_string(peer.port));
        if (stamped) {
            EXPECT_GE(arrived, sent - pbx::counter_frequency / 1000) << "not before the send (1 ms of clock reading)";
            // The datagram lay in the socket for the whole sleep, so its stamp must be at least 30
            // ms older than the read.
            EXPECT_LE(arrived, before_read - waited);
        } else {
            EXPECT_GE(arrived, before_read);
            EXPECT_LE(arrived, after_read);
        }
        // Nothing left: the arrival of the empty read is no datagram's.
        EXPECT_FALSE(s.receive(data, sender, buffer, true, arrived));
        s.close();
        EXPECT_FALSE(s.stamp_arrivals()) << "a closed socket";
    }
}

TEST_F(udp_socket, send_needs_a_destination_port)
{
    pbx::udp_socket s;
    ASSERT_TRUE(s.open(0, bytes_of("127.0.0.1"), true));
    raw_socket peer;
    // Port 0 is no valid target, so send refuses it. The destination is a plain field that can be
    // put right without opening the socket again.
    s.destination = address_port(bytes_of("127.0.0.1"), 0);
    EXPECT_FALSE(s.send("abc", 3));
    s.destination.port = peer.port;
    EXPECT_TRUE(s.send("abc", 3));
    char buffer[16];
    wait_readable(peer.fd);
    EXPECT_EQ(recv(peer.fd, buffer, sizeof buffer, 0), 3);
}

TEST_F(udp_socket, connect_takes_only_the_peer_and_sends_to_it)
{
    pbx::udp_socket s;
    EXPECT_FALSE(s.connect(address_port(bytes_of("127.0.0.1"), 9))) << "not open";
    ASSERT_TRUE(s.open(0, bytes_of("127.0.0.1"), true));
    raw_socket partner, stranger;
    // An IPv4 socket cannot be connected to an IPv6 address. After each refusal the socket is
    // still usable, as the connect below shows.
    EXPECT_FALSE(s.connect(address_port(bytes_of("::1"), partner.port))) << "other family";
    EXPECT_FALSE(s.connect(address_port(bytes_of("127.0.0.1"), 0)));
    ASSERT_TRUE(s.connect(address_port(bytes_of("127.0.0.1"), partner.port)));
    // connect also sets the destination, so the send further down needs no address.
    EXPECT_EQ(s.destination.port, partner.port);

    // The stranger sends first, so without the filter its datagram would be the one read first.
    stranger.send_to("forged", s.bound.port);
    partner.send_to("real", s.bound.port);
    wait_readable(s.handle);
    shared_string data;
    address_port sender;
    ASSERT_TRUE(s.receive(data, sender));
    EXPECT_EQ(str(data), "real") << "the stranger's datagram never arrives";
    EXPECT_EQ(sender.port, partner.port);
    EXPECT_FALSE(s.receive(data, sender));

    ASSERT_TRUE(s.send("back", 4));
    std::string got;
    ASSERT_TRUE(partner.receive(got));
    EXPECT_EQ(got, "back");
}

TEST_F(udp_socket, icmp_refusal_on_a_connected_socket)
{
    for (bool v6 : {false, true}) {
        clear_log();
        pbx::udp_socket s;
        ASSERT_TRUE(s.open(0, bytes_of(v6 ? "::1" : "127.0.0.1"), true));
        int closed_port;
        {
            // Takes a port and frees it at the end of the block. Nothing listens there afterwards,
            // so a datagram to it is answered with an ICMP refusal.
            raw_socket gone(v6);
            closed_port = gone.port;
        }
        s.destination = address_port(bytes_of(v6 ? "::1" : "127.0.0.1"), closed_port);
        sockaddr_storage to{};
        socklen_t n;
        if (v6) {
            make_sockaddr(s.destination, reinterpret_cast<sockaddr_in6&>(to));
            n = sizeof(sockaddr_in6);
        } else {
            make_sockaddr(s.destination, reinterpret_cast<sockaddr_in&>(to));
            n = sizeof(sockaddr_in);
        }
        // Connects the descriptor directly: the kernel reports a refusal to a connected socket,
        // where the next read returns it as an error.
        ASSERT_EQ(connect(s.handle, reinterpret_cast<sockaddr*>(&to), n), 0);
        ASSERT_TRUE(s.send("ping", 4));
        pollfd p{s.handle, POLLIN, 0};
        // The result is not checked, as this only gives the refusal time to come back. The checks
        // that follow tell whether it did.
        poll(&p, 1, 2000);
        shared_string data;
        address_port sender;
        // The same refusal ends the read on IPv4 (false), while on IPv6 receive returns true so
        // that the caller reads on. The empty sender marks that no datagram came with it.
        EXPECT_EQ(s.receive(data, sender), v6) << (v6 ? "IPv6 reads on" : "IPv4 stops");
        EXPECT_TRUE(sender.empty());
        EXPECT_TRUE(was_logged("8 UDP: recvfrom 0.0.0.0:0 receives ICMP message"));
    }
}

TEST_F(udp_socket, persistent_errors_stop_a_read_until_false_loop)
{
    pbx::udp_socket s;  // never opened: every read fails with EBADF
    shared_string data;
    address_port sender;
    int reads = 0;
    // receive answers a failed read with true, so that one error does not end a loop, but only a
    // limited number of times in a row. The 1000 merely keeps the test from hanging should that
    // limit fail.
    while (s.receive(data, sender) && reads < 1000)
        ++reads;
    EXPECT_LT(reads, pbx::udp_socket::error_read_limit);
    EXPECT_TRUE(was_logged("5 UDP: recvfrom 0.0.0.0:0 returns EBADF"));
    // The false that ended the first loop also starts the count anew, so a second loop is bounded
    // in the same way.
    reads = 0;
    while (s.receive(data, sender) && reads < 1000)
        ++reads;
    EXPECT_LT(reads, pbx::udp_socket::error_read_limit) << "the bound holds at every readiness";
}

TEST_F(udp_socket, parse_tos_names_and_numbers)
{
    // CSn is n * 32, so CS5 is 160, and AFxy is (8x + 2y) * 4, so AF43 is (32 + 6) * 4 = 152. EF
    // is 46 * 4 = 184, but the plain number "46" is the whole byte and stays 46. Numbers above
    // 224, and class digits above 7, are held at 224; the x of "CSx" counts as such a digit, while
    // the slash of "cs/" sorts below 0 and gives 0. Unknown names and negative numbers give 0.
    struct case_ {
        const char* text;
        int tos;
    } cases[] = {{"CS0", 0},   {"cs5", 160}, {"CS5", 160}, {"Cs7", 224}, {"CS9", 224},  {"af11", 40},
                 {"AF12", 48}, {"af13", 56}, {"af21", 72}, {"af31", 104}, {"af41", 136}, {"AF43", 152},
                 {"EF", 184},  {"ef", 184},  {"46", 46},   {"300", 224}, {"99999999999", 224},
                 {"be", 0},    {"", 0},      {"-5", 0},    {"CSx", 224}, {"cs/", 0},   {"efx", 0}};
    for (const case_& c : cases)
        EXPECT_EQ(parse_tos(shared_string(c.text)), c.tos) << c.text;
}

TEST_F(udp_socket, tos_marks_both_families)
{
    // IP_TOS on IPv4, the traffic class on IPv6: "ef" is DSCP 46.
    struct case_ {
        const char* bind;
        int level;
        int option;
    } cases[] = {{"127.0.0.1", IPPROTO_IP, IP_TOS}, {"::1", IPPROTO_IPV6, IPV6_TCLASS}};
    for (const case_& c : cases) {
        pbx::udp_socket s;
        ASSERT_TRUE(s.open(0, bytes_of(c.bind), false)) << c.bind;
        // "0" comes last, so it also shows that a mark once set can be taken away again.
        for (const auto& [text, tos] : {std::pair{"EF", 184}, std::pair{"af41", 136}, std::pair{"0", 0}}) {
            s.set_tos(shared_string(text));
            int value = -1;
            socklen_t n = sizeof value;
            // Read back from the kernel with the option of the socket's own family, as the other
            // family's option does not apply.
            ASSERT_EQ(getsockopt(s.handle, c.level, c.option, &value, &n), 0);
            EXPECT_EQ(value, tos) << c.bind << " " << text;
        }
    }
}

TEST_F(udp_socket, multicast_ttl_and_interface_of_both_families)
{
    pbx::udp_socket v4, v6, closed;
    ASSERT_TRUE(v4.open(0, bytes_of("127.0.0.1"), false));
    ASSERT_TRUE(v6.open(0, bytes_of("::1"), false));
    for (int ttl : {4, 255, 1}) {
        ASSERT_TRUE(v4.set_multicast_ttl(ttl));
        ASSERT_TRUE(v6.set_multicast_ttl(ttl));
        // The IPv4 option is read as one byte and the IPv6 one as an int, so n has to be set to
        // the matching size before each call.
        unsigned char byte = 0;
        int hops = -1;
        socklen_t n = sizeof byte;
        ASSERT_EQ(getsockopt(v4.handle, IPPROTO_IP, IP_MULTICAST_TTL, &byte, &n), 0);
        EXPECT_EQ(byte, ttl);
        n = sizeof hops;
        ASSERT_EQ(getsockopt(v6.handle, IPPROTO_IPV6, IPV6_MULTICAST_HOPS, &hops, &n), 0);
        EXPECT_EQ(hops, ttl);
    }
    // The values just outside the range of 0 to 255 are refused, not cut to a byte.
    EXPECT_FALSE(v4.set_multicast_ttl(256));
    EXPECT_FALSE(v4.set_multicast_ttl(-1));
    EXPECT_FALSE(closed.set_multicast_ttl(4));

    ASSERT_TRUE(v4.set_multicast_interface(bytes_of("127.0.0.1")));
    in_addr chosen{};
    socklen_t n = sizeof chosen;
    ASSERT_EQ(getsockopt(v4.handle, IPPROTO_IP, IP_MULTICAST_IF, &chosen, &n), 0);
    // The kernel returns the address in network order, INADDR_LOOPBACK is in host order.
    EXPECT_EQ(ntohl(chosen.s_addr), INADDR_LOOPBACK);
    EXPECT_FALSE(v4.set_multicast_interface(bytes_of("::1")));
    EXPECT_FALSE(v6.set_multicast_interface(bytes_of("2001:db8::77")));  // held by no interface
    EXPECT_FALSE(closed.set_multicast_interface(bytes_of("127.0.0.1")));
}

TEST_F(udp_socket, local_address_for_specific_and_wildcard_binds)
{
    pbx::udp_socket specific, wildcard;
    ASSERT_TRUE(specific.open(0, bytes_of("127.0.0.1"), false));
    ASSERT_TRUE(wildcard.open(0, ipv4_any_address(), false));
    // A socket bound to one address presents that address toward every destination, even one of
    // the other family, so no route has to be looked up.
    for (const char* d : {"127.0.0.1", "192.0.2.1", "2001:db8::1"}) {
        address_port a = specific.local_address_for(bytes_of(d));
        EXPECT_EQ(str(ip_port_to_string(a)), "127.0.0.1:" + std::to_string(specific.bound.port));
    }
    EXPECT_EQ(route_queries.load(), 0);

    address_port first = wildcard.local_address_for(bytes_of("127.0.0.1"));
    EXPECT_EQ(str(ip_port_to_string(first)), "127.0.0.1:" + std::to_string(wildcard.bound.port));
    // A wildcard socket has no address of its own, so its first answer for a destination costs one
    // query.
    EXPECT_EQ(route_queries.load(), 1);
    utils::update_ip_routing_list(shared_string());  // empties the utilities' cache
    EXPECT_TRUE(wildcard.local_address_for(bytes_of("127.0.0.1")) == first);
    EXPECT_EQ(route_queries.load(), 1) << "answered from the socket's cache";
    // The cache goes by destination: another address, even on the same interface, means a second
    // query and a second entry.
    wildcard.local_address_for(bytes_of("127.0.0.2"));
    EXPECT_EQ(route_queries.load(), 2);
    EXPECT_EQ(wildcard.source_cache.size(), 2u);
}

TEST_F(udp_socket, socket_cache_stays_bounded)
{
    pbx::udp_socket wildcard;
    ASSERT_TRUE(wildcard.open(0, ipv4_any_address(), false));
    // With a fixed address configured, each lookup is answered without the kernel, which keeps the
    // long loop below quick.
    utils::update_ip_routing_list(shared_string("192.0.2.1"));  // no kernel queries
    for (uint32_t i = 0; i < address_cache_limit + 10; ++i) {
        uint32_t a = htonl(0x0A000000u + i);
        wildcard.local_address_for(shared_string(reinterpret_cast<const char*>(&a), 4));
        // Checked in every round, since the cache must stay within the limit at all times and not
        // just at the end.
        ASSERT_LE(wildcard.source_cache.size(), address_cache_limit);
    }
    // The routing list is shared by the whole process, so the fixed address is taken out again.
    utils::update_ip_routing_list(shared_string());
}

TEST_F(udp_socket, move_leaves_the_source_closed)
{
    pbx::udp_socket a, b;
    ASSERT_TRUE(a.open(0, bytes_of("127.0.0.1"), false));
    ASSERT_TRUE(b.open(0, bytes_of("::1"), false));
    const int handle = a.handle, port = a.bound.port;
    a.destination = address_port(bytes_of("127.0.0.1"), 9);
    // b is already open on IPv6. The assignment has to replace all of its state, including
    // is_ipv6, not just the handle.
    b = std::move(a);
    EXPECT_EQ(b.handle, handle);
    EXPECT_EQ(b.bound.port, port);
    EXPECT_FALSE(b.is_ipv6);
    EXPECT_EQ(b.destination.port, 9);
    // With the handle at -1 the source no longer owns the descriptor, so closing or destroying it
    // cannot close the one that b now uses.
    EXPECT_EQ(a.handle, -1);
    EXPECT_TRUE(a.bound.empty());
    EXPECT_TRUE(a.destination.empty());
    pbx::udp_socket c(std::move(b));
    EXPECT_EQ(c.handle, handle);
    EXPECT_EQ(b.handle, -1);
}

TEST_F(udp_socket, broadcast_socket_opens_with_broadcast_allowed)
{
    EXPECT_FALSE(udp_open_broadcast(70000));
    EXPECT_TRUE(was_logged("0 UDP: Illegal port number"));
    pbx::udp_socket probe;
    ASSERT_TRUE(probe.open(0, shared_string(), false));
    int port = probe.bound.port;
    // The probe must let go of the port first, or the broadcast socket could not bind to it.
    probe.close();
    ASSERT_TRUE(udp_open_broadcast(port));
    int value = 0;
    socklen_t n = sizeof value;
    ASSERT_EQ(getsockopt(broadcast_socket.handle, SOL_SOCKET, SO_BROADCAST, &value, &n), 0);
    EXPECT_EQ(value, 1);
    EXPECT_EQ(broadcast_socket.bound.port, port);
    EXPECT_TRUE(was_logged("7 UDP (IPv4): Opening broadcast socket on " + std::to_string(port)));
    // broadcast_socket is global and would otherwise stay open on its port after the test.
    broadcast_socket.close();
}

TEST_F(udp_socket, multicast_join_reports_its_result)
{
    pbx::udp_socket s;
    ASSERT_TRUE(s.open(0, ipv4_any_address(), false));
    // Whether the join works depends on the host's network, so both results are accepted, but the
    // log line must agree with the one returned.
    int result = s.join_multicast(bytes_of("224.0.1.75"), shared_string());
    EXPECT_TRUE(was_logged(result == 0 ? "8 Joined multicast group 224.0.1.75"
                                       : "5 Could not join multicast group 224.0.1.75"));
    // A failure is logged as information: a host without multicast is no
    // fault of the exchange.
    pbx::udp_socket closed;
    EXPECT_NE(closed.join_multicast(bytes_of("224.0.1.75"), shared_string()), 0);
    EXPECT_TRUE(was_logged("5 Could not join multicast group 224.0.1.75"));
}

// ---- the send batch, against a python3 peer with two sockets ----

struct batch_peer {
    // The peer runs beside the test for as long as this object lives, and its output is read one
    // line at a time.
    peer::background process{"exec python3 " PBX_SOURCE_DIR "/tests/net/udp_batch_peer.py"};
    int ports[2] = {0, 0};

    batch_peer()
    {
        // The first line carries the two ports. If the peer did not start, they stay 0, which is
        // why the tests check ports[1] before they send.
        const std::string first = process.line();
        sscanf(first.c_str(), "%d %d", &ports[0], &ports[1]);
    }
    address_port at(int i) const { return address_port(bytes_of("127.0.0.1"), ports[i]); }
    // The next n lines the peer printed ("<socket> <datagram>").
    std::vector<std::string> lines(int n)
    {
        std::vector<std::string> out;
        for (int i = 0; i < n; ++i) {
            out.push_back(process.line());
            // Stops at the first missing line, so a lost datagram costs one timeout and shows as a
            // short list.
            if (out.back().empty() || out.back() == "timeout")
                break;
        }
        return out;
    }
};

// The lines of one of the peer's sockets, in their order.
std::vector<std::string> of_socket(const std::vector<std::string>& lines, char which)
{
    // In "0 a1" the first character is the peer's socket and the text starts at index 2. Sorting
    // by socket matters because order is promised toward each one, not between the two; "timeout"
    // matches neither.
    std::vector<std::string> out;
    for (const std::string& l : lines)
        if (!l.empty() && l[0] == which)
            out.push_back(l.substr(2));
    return out;
}

TEST_F(udp_socket, batch_python_peer_gets_every_datagram_in_order_but_the_refused_one)
{
    batch_peer peer;
    ASSERT_GT(peer.ports[1], 0) << "python3 peer did not start";
    pbx::udp_socket one, two;
    ASSERT_TRUE(one.open(0, bytes_of("127.0.0.1"), true));
    ASSERT_TRUE(two.open(0, bytes_of("127.0.0.1"), true));
    // Runs of one socket, a switch of socket toward the same peer socket,
    // a datagram the platform refuses (too long for UDP) inside a run, and
    // a send outside the batch between two batched ones.
    const shared_string too_long(std::string(70000, 'x').c_str());
    {
        // The scope has a block of its own, so the batch is sent while both sockets are still
        // open.
        udp_batch_scope scope;
        udp_send_batch& batch = *udp_send_batch::current();
        batch.add(one, peer.at(0), shared_string("a1"));
        batch.add(one, peer.at(1), shared_string("b1"));
        // 70000 bytes exceed the 65507 that one UDP datagram over IPv4 can carry. The refusal must
        // cost only this datagram: "a2", queued behind it, still has to arrive.
        batch.add(one, peer.at(0), too_long);
        batch.add(one, peer.at(0), shared_string("a2"));
        batch.add(two, peer.at(0), shared_string("a3 from two"));
        batch.add(one, peer.at(1), shared_string("b2"));
        one.destination = peer.at(1);
        // A direct send must not overtake the batch: "b2" is still queued for the same peer socket
        // and has to arrive before "b3 direct".
        ASSERT_TRUE(one.send("b3 direct", 9));
        batch.add(one, peer.at(1), shared_string("b4"));
        batch.add(two, peer.at(0), shared_string("end"));
        batch.add(two, peer.at(1), shared_string("end"));
        EXPECT_TRUE(one.destination == peer.at(1)) << "the socket's destination is the last one added";
        EXPECT_TRUE(two.destination == peer.at(1));
    }
    EXPECT_EQ(udp_send_batch::current(), nullptr);
    // Nine lines: four on socket 0 and five on socket 1. The refused datagram has none.
    const std::vector<std::string> got = peer.lines(9);
    EXPECT_EQ(of_socket(got, '0'), (std::vector<std::string>{"a1", "a2", "a3 from two", "end"}));
    EXPECT_EQ(of_socket(got, '1'), (std::vector<std::string>{"b1", "b2", "b3 direct", "b4", "end"}));
}

TEST_F(udp_socket, batch_python_peer_gets_a_full_batch_and_a_closing_sockets_at_once)
{
    batch_peer peer;
    ASSERT_GT(peer.ports[1], 0) << "python3 peer did not start";
    pbx::udp_socket one, connected;
    ASSERT_TRUE(one.open(0, bytes_of("127.0.0.1"), true));
    ASSERT_TRUE(connected.open(0, bytes_of("127.0.0.1"), true));
    ASSERT_TRUE(connected.connect(peer.at(1)));
    udp_batch_scope scope;
    udp_send_batch& batch = *udp_send_batch::current();
    // Each step's datagrams arrive while the scope still holds the batch.
    std::vector<std::string> expected;
    // Adds exactly limit datagrams. The last one triggers the sending from within add, so a batch
    // never grows beyond limit.
    for (std::size_t i = 0; i < udp_send_batch::limit; ++i) {
        batch.add(one, peer.at(0), shared_string(std::to_string(i).c_str()));
        expected.push_back(std::to_string(i));
    }
    EXPECT_TRUE(batch.empty()) << "the datagram that fills the batch sends it";
    EXPECT_EQ(of_socket(peer.lines(int(expected.size())), '0'), expected);

    batch.add(one, peer.at(0), shared_string("before close"));
    EXPECT_FALSE(batch.empty());
    // Queued datagrams need their socket's descriptor, so close sends them before it gives the
    // descriptor up.
    one.close();
    EXPECT_EQ(peer.lines(1), (std::vector<std::string>{"0 before close"}));

    batch.add(connected, peer.at(1), shared_string("to the connected peer"));
    // A datagram on a connected socket does not wait for others, so the batch holds nothing after
    // the add.
    EXPECT_TRUE(batch.empty()) << "a socket connected to the destination sends at once";
    EXPECT_EQ(peer.lines(1), (std::vector<std::string>{"1 to the connected peer"}));

    // What the outer pass queued leaves before the inner pass's own.
    pbx::udp_socket two;
    ASSERT_TRUE(two.open(0, bytes_of("127.0.0.1"), true));
    batch.add(two, peer.at(0), shared_string("outer"));
    {
        udp_batch_scope inner;
        // The inner scope has a batch of its own, and the outer one becomes current again when it
        // ends.
        EXPECT_NE(udp_send_batch::current(), &batch);
        udp_send_batch::current()->add(two, peer.at(0), shared_string("inner"));
    }
    EXPECT_EQ(udp_send_batch::current(), &batch);
    EXPECT_EQ(peer.lines(2), (std::vector<std::string>{"0 outer", "0 inner"}));
    // A pass with nothing more to come sends at once, unless it holds a
    // batch already: that goes first.
    scope.expect_more(false);
    // With the batch empty there is nothing to keep in order, so no batch is current and sends go
    // straight out.
    EXPECT_EQ(udp_send_batch::current(), nullptr);
    scope.expect_more(true);
    EXPECT_EQ(udp_send_batch::current(), &batch);
    batch.add(two, peer.at(0), shared_string("queued"));
    scope.expect_more(false);
    // "queued" is still waiting, so the batch stays current: a direct send now would arrive ahead
    // of it.
    EXPECT_EQ(udp_send_batch::current(), &batch);
    // The rest leaves when the scope ends.
    batch.add(two, peer.at(0), shared_string("end"));
    batch.add(two, peer.at(1), shared_string("end"));
}

} // namespace udp_socket_test_cpp

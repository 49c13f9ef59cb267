/*
 * Checks how a call port gets its even RTP port and the odd RTCP port above it, where its packets
 * go, and which sockets carry them. A test usually opens ports through the fixture, sets a port
 * range or some settings, runs one step such as allocate_ports or update_rtp_destination, and
 * reads the port's fields and the captured log. The free-port helpers find real kernel ports that
 * are free at that moment, and port_blocker makes a pair fail on purpose. Settings, the family
 * switches and the multicast socket lists are shared by the process, so tests set the ones they
 * rely on before they allocate or send. Later tests pass real datagrams over loopback, and the
 * last one hands them to a python3 receiver.
 */
#include "callport/rtp_ports.h"
#include "callport/wiring.h"

#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <set>
#include <string>
#include <vector>

#include "bus/neighbours.h"
#include "callport/neighbours.h"
#include "core/logging.h"
#include "media/wire_media.h"
#include "sip/neighbours.h"
#include "rtp_support.h"
#include "support/log_capture.h"
#include "support/run_peer.h"
#include "support/seam_override.h"

namespace rtp_ports_test_cpp {

using namespace pbx;
using namespace rtp_test;

namespace {

class rtp_ports : public rtp_fixture {};

// A kernel socket bound to the any-address on port: it keeps that port
// from every socket of ours.
struct port_blocker {
    // Stays -1 when the port could not be bound. Tests assert on it before they rely on the port
    // being taken.
    int fd = -1;
    explicit port_blocker(int port)
    {
        fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(uint16_t(port));
        // On failure fd goes back to -1, so the caller can tell and the destructor does not close
        // the same descriptor number a second time.
        if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
            ::close(fd);
            fd = -1;
        }
    }
    ~port_blocker()
    {
        if (fd >= 0)
            ::close(fd);
    }
};

// An even port whose pair is free on both families just now.
int free_even_port()
{
    // Steps of two from an even start keep p even. All four probe sockets must be open together
    // for p to count. They are locals, so the pair is free again by the time the caller binds it,
    // but it is not reserved.
    for (int p = 31000; p < 60000; p += 2) {
        udp_socket a, b, c, d;
        if (a.open(p, shared_string(), false) && b.open(p + 1, shared_string(), false) &&
            c.open(p, ipv6_unspecified_address(), false) && d.open(p + 1, ipv6_unspecified_address(), false))
            return p;
    }
    // No free pair was found. Callers assert that the result is not 0 before they build a range
    // from it.
    return 0;
}

// Reads a socket option as an int, or gives -1 when getsockopt fails, so a failure cannot pass for
// one of the values expected here.
int option_int(const udp_socket& s, int level, int name)
{
    int value = -1;
    socklen_t n = sizeof value;
    if (getsockopt(s.handle, level, name, &value, &n) != 0)
        return -1;
    // Some options may come back as a single byte. With value preset to -1, a one-byte 0xB8 on a
    // little-endian machine would leave 0xFFFFFFB8 in the int, so only the first byte is read in
    // that case.
    return n == 1 ? int(*reinterpret_cast<unsigned char*>(&value)) : value;
}

TEST_F(rtp_ports, random_ports_are_even_and_inside_their_range)
{
    // low and high are the arguments, and a 0 for low leaves the choice to the settings or the
    // built-in range. high is exclusive while first and last are inclusive: 30000 to 30002 can
    // give 30000 only, and 30001 to 30011 can give the even ports 30000 to 30010.
    struct case_ {
        const char* begin_setting;
        const char* end_setting;
        int32_t low, high;
        int32_t first, last;
    } cases[] = {
        {"", "", 30000, 30002, 30000, 30000},            // one pair only
        {"", "", 30001, 30011, 30000, 30010},            // odd low: low - 1 may come
        {"40000", "40010", 0, 0, 40000, 40008},          // the settings' range
        {"60000", "50000", 0, 0, 49152, 57342},          // reversed: the built-in range
        {"", "", 0, 0, 49152, 57342},                    // no settings: the built-in range
        {"", "", 20000, 20000, 49152, 57342},            // empty range
        {"20000", "", 0, 30000, 20000, 29998},           // low from the setting
        {"", "", 0, 20000, 49152, 57342},                // no setting: 49152 is above high
    };
    for (const case_& c : cases) {
        set_setting("port_begin", c.begin_setting);
        set_setting("port_end", c.end_setting);
        std::set<int32_t> seen;
        // The draw is random, so the bounds are checked over many draws. One draw could land
        // inside the range by luck even if an end were off by a pair.
        for (int i = 0; i < 400; ++i) {
            const int32_t p = random_rtp_port(c.low, c.high);
            ASSERT_EQ(p % 2, 0) << c.low << " " << p;
            ASSERT_GE(p, c.first) << c.low;
            ASSERT_LE(p, c.last) << c.low;
            seen.insert(p);
        }
        // A span of 8 holds at least five even ports, as 40000 to 40008 does, so 400 draws that
        // show three or fewer would mean the draw is stuck. The one-pair row has a span of 0 and
        // is left out.
        if (c.last - c.first >= 8) {
            EXPECT_GT(seen.size(), 3u) << c.low;  // really drawn
        }
    }
}

// Runs allocate_ports with IPv4 only, IPv6 only and both, and expects the sockets of a disabled
// family to stay closed.
TEST_F(rtp_ports, sockets_open_on_a_pair_for_each_enabled_family_with_the_tos)
{
    test_support::log_capture log(log_category_media, 9);
    struct case_ {
        bool v4, v6;
    } cases[] = {{true, false}, {false, true}, {true, true}};
    for (const case_& c : cases) {
        ipv4_enabled = c.v4;
        ipv6_enabled = c.v6;
        call_port& port = open_port("alloc");
        const int p = free_even_port();
        ASSERT_NE(p, 0);
        // The end is exclusive, so this range holds the single pair p and p + 1 and the result of
        // the random draw is known beforehand.
        port.rtp_port_begin = p;
        port.rtp_port_end = p + 2;
        // The name stands for DSCP 46, which sits in the upper six bits of the TOS byte: 46 * 4 =
        // 184 = 0xB8. The same byte is expected as the IPv6 traffic class.
        port.tos = "ef";
        log.clear();
        port.allocate_ports();
        ASSERT_EQ(port.rtp_port, p);
        EXPECT_TRUE(log.has("7 Port " + std::to_string(port.port_index) + ": Allocated ports " + std::to_string(p) +
                            " and " + std::to_string(p + 1)))
            << log.all();
        EXPECT_EQ(port.rtp_socket4.is_open(), c.v4);
        EXPECT_EQ(port.rtcp_socket4.is_open(), c.v4);
        EXPECT_EQ(port.rtp_socket6.is_open(), c.v6);
        EXPECT_EQ(port.rtcp_socket6.is_open(), c.v6);
        if (c.v4) {
            EXPECT_EQ(port.rtp_socket4.bound.port, p);
            EXPECT_EQ(port.rtcp_socket4.bound.port, p + 1);
            EXPECT_EQ(option_int(port.rtp_socket4, IPPROTO_IP, IP_TOS), 0xB8);
            EXPECT_EQ(option_int(port.rtcp_socket4, IPPROTO_IP, IP_TOS), 0xB8);
        }
        if (c.v6) {
            EXPECT_EQ(port.rtp_socket6.bound.port, p);
            EXPECT_EQ(port.rtcp_socket6.bound.port, p + 1);
            EXPECT_EQ(option_int(port.rtp_socket6, IPPROTO_IPV6, IPV6_TCLASS), 0xB8);
            EXPECT_EQ(option_int(port.rtcp_socket6, IPPROTO_IPV6, IPV6_TCLASS), 0xB8);
        }
        // A port with sockets keeps them.
        port.rtp_port_begin = p + 100;
        // The begin now lies above the unchanged end, p + 100 against p + 2. If this call drew
        // again, rtp_port could not be expected to come out as p.
        port.allocate_ports();
        EXPECT_EQ(port.rtp_port, p);
        // Releases the pair so that it does not stay taken for the cases that follow.
        port.rtp_socket4.close();
        port.rtcp_socket4.close();
        port.rtp_socket6.close();
        port.rtcp_socket6.close();
    }
}

// Calls allocation by port index through sip_neighbours instead of on the port itself, so both the
// wiring and the conditions it puts before allocation are covered.
TEST_F(rtp_ports, the_sip_side_opens_a_ports_sockets_through_its_seam)
{
    // The overrides come before the wiring calls, because the wiring works on these process-wide
    // tables and the test then calls through them.
    test_support::seam_override<decltype(bus_neighbours)> bus(bus_neighbours);
    test_support::seam_override<decltype(callport_neighbours)> callport(callport_neighbours);
    test_support::seam_override<decltype(sip_neighbours)> sip(sip_neighbours);
    wire_media();
    wire_port_media();
    ipv4_enabled = true;
    ipv6_enabled = false;
    call_port& port = open_port("seam");
    const int p = free_even_port();
    ASSERT_NE(p, 0);
    port.rtp_port_begin = p;
    port.rtp_port_end = p + 2;
    sip_neighbours.allocate_ports(port.port_index);
    EXPECT_EQ(port.rtp_port, p);
    EXPECT_TRUE(port.rtp_socket4.is_open());
    // Indexes of no port in use are ignored.
    sip_neighbours.allocate_ports(-1);
    // port is the newest one opened, so the index after it belongs to no port yet.
    sip_neighbours.allocate_ports(port.port_index + 1);
    // The incoming port below is given the same range, so the first port has to release p and p +
    // 1 or that allocation would find its only pair in use.
    port.rtp_socket4.close();
    port.rtcp_socket4.close();

    // An incoming call that has not passed its checks (its 100, its
    // challenge) opens nothing; once its call is reported it does.
    call_port& incoming = open_port("seam-in");
    incoming.rtp_port_begin = p;
    incoming.rtp_port_end = p + 2;
    incoming.incoming = true;
    sip_neighbours.allocate_ports(incoming.port_index);
    // An rtp_port of 0 means that no pair has been allocated.
    EXPECT_EQ(incoming.rtp_port, 0);
    EXPECT_FALSE(incoming.rtp_socket4.is_open());
    incoming.call_reported = true;
    sip_neighbours.allocate_ports(incoming.port_index);
    EXPECT_EQ(incoming.rtp_port, p);
    incoming.rtp_socket4.close();
    incoming.rtcp_socket4.close();
}

// Blocks one half of the only pair in the range, so every attempt must fail and the port must end
// up with no pair at all.
TEST_F(rtp_ports, an_occupied_only_pair_fails_after_ten_tries)
{
    test_support::log_capture log(log_category_media, 9);
    log.also(log_category_general, 9);
    ipv4_enabled = true;
    ipv6_enabled = true;
    call_port& port = open_port("busy");
    const int p = free_even_port();
    ASSERT_NE(p, 0);
    port_blocker blocker(p + 1);  // the RTCP half is taken
    ASSERT_GE(blocker.fd, 0);
    port.rtp_port_begin = p;
    port.rtp_port_end = p + 2;
    port.allocate_ports();
    // A pair is all or nothing. The block covers only IPv4 port p + 1, yet the RTP sockets and the
    // IPv6 sockets, which could be bound, must not stay open either.
    EXPECT_EQ(port.rtp_port, 0);
    EXPECT_FALSE(port.rtp_socket4.is_open());
    EXPECT_FALSE(port.rtcp_socket4.is_open());
    EXPECT_FALSE(port.rtp_socket6.is_open());
    EXPECT_FALSE(port.rtcp_socket6.is_open());
    EXPECT_TRUE(log.has("1 Port " + std::to_string(port.port_index) + ": Could not allocate sockets!")) << log.all();
    // Collisions are no faults: nothing is logged for them.
    EXPECT_EQ(count_containing(log, "bind() to port"), 0) << log.all();
}

// A pair another socket holds is passed over for the next pair of the
// range, quietly: one line at level 6 tells how many pairs were in use.
TEST_F(rtp_ports, a_taken_pair_is_passed_over_for_the_next_one_quietly)
{
    test_support::log_capture log(log_category_media, 9);
    log.also(log_category_general, 9);
    ipv4_enabled = true;
    ipv6_enabled = false;
    int p = 0;
    // The test needs two neighbouring free pairs, candidate and candidate + 2. The probes a and b
    // close at the end of the loop body, which frees the second pair for the port under test.
    for (int candidate = free_even_port(); candidate != 0 && p == 0; candidate = free_even_port()) {
        udp_socket a, b;
        if (a.open(candidate + 2, shared_string(), false) && b.open(candidate + 3, shared_string(), false))
            p = candidate;
        else
            break;
    }
    ASSERT_NE(p, 0);
    port_blocker blocker(p + 1);
    ASSERT_GE(blocker.fd, 0);
    call_port& port = open_port("taken");
    port.rtp_port_begin = p;
    // The range holds two pairs, p and p + 2. The blocker sits on p + 1, so p + 2 is the only pair
    // that can be opened.
    port.rtp_port_end = p + 4;
    int collisions = 0;
    std::string seen;
    // A search that starts at p + 2 meets no collision and logs none, while one that starts at p
    // reports one pair in use. The start is random, so the rounds are repeated and the reports
    // added up, a match counting as 1.
    for (int i = 0; i < 12; ++i) {
        log.clear();
        port.allocate_ports();
        seen += log.all();
        ASSERT_EQ(port.rtp_port, p + 2) << log.all();
        collisions += log.has("6 Port " + std::to_string(port.port_index) +
                              ": 1 media port pairs were in use before ports " + std::to_string(p + 2) + " and " +
                              std::to_string(p + 3));
        EXPECT_EQ(count_containing(log, "bind() to port"), 0) << log.all();
        // The next round draws again only if the sockets are closed, since a port with open
        // sockets keeps them. Zeroing rtp_port keeps the old number from satisfying the next
        // assertion.
        port.rtp_socket4.close();
        port.rtcp_socket4.close();
        port.rtp_port = 0;
    }
    // Twelve draws from two pairs: the taken one came first at least once.
    EXPECT_GT(collisions, 0) << seen;
    // Stepping on from p + 2 would reach p + 4, the exclusive end, so the search wraps to the
    // start of the range. From p it simply moves on to p + 2.
    EXPECT_EQ(next_rtp_port(p + 2, p, p + 4), p);
    EXPECT_EQ(next_rtp_port(p, p, p + 4), p + 2);
}

// The first even port of a run of pairs free just now (IPv4).
int free_even_run(int pairs)
{
    // Moves on by a whole run, so the windows do not overlap: with 24 pairs the first covers 31000
    // to 31047 and the next begins at 31048.
    for (int p = 31000; p + 2 * pairs < 60000; p += 2 * pairs) {
        // Holds the sockets of the run open together, so the ports are free at the same time. The
        // vector is destroyed with each pass, which releases them before p is used.
        std::vector<udp_socket> held(size_t(2 * pairs));
        bool all = true;
        for (int i = 0; i < 2 * pairs && all; ++i)
            all = held[size_t(i)].open(p + i, shared_string(), false);
        if (all)
            return p;
    }
    // No run of that length was free. The caller asserts on the 0.
    return 0;
}

// With all pairs of the range but one in calls, a new call still gets the
// one left, wherever its search starts; and a pair a call gave up is free
// for the next call, whatever slot that call is in.
TEST_F(rtp_ports, the_pair_left_in_a_range_full_of_calls_is_found_from_any_start)
{
    // Fills 23 of 24 pairs with calls, then checks that the search finds the last one and that a
    // released pair can be taken again. IPv6 is off because free_even_run probes IPv4 only.
    test_support::log_capture log(log_category_media, 9);
    log.also(log_category_general, 9);
    ipv4_enabled = true;
    ipv6_enabled = false;
    constexpr int pairs = 24;
    const int p = free_even_run(pairs);
    ASSERT_NE(p, 0);
    std::set<int32_t> taken;
    // This pointer is used after many more ports have been opened, so it relies on a port not
    // moving in memory when others are added.
    call_port* first_held = nullptr;
    for (int i = 0; i < pairs - 1; ++i) {
        call_port& held = open_port("held-" + std::to_string(i));
        if (!first_held)
            first_held = &held;
        held.rtp_port_begin = p;
        held.rtp_port_end = p + 2 * pairs;
        held.allocate_ports();
        ASSERT_NE(held.rtp_port, 0) << i << log.all();
        taken.insert(held.rtp_port);
    }
    // A set drops duplicates, so 23 distinct entries show that no two calls were given the same
    // pair.
    ASSERT_EQ(taken.size(), size_t(pairs - 1));
    // Walks the even ports from p to the first one no call holds. It stops inside the range
    // because one of the 24 pairs is still missing from the set.
    int32_t left = p;
    while (taken.count(left))
        left += 2;
    call_port& port = open_port("last");
    port.rtp_port_begin = p;
    port.rtp_port_end = p + 2 * pairs;
    // The start of the search is random and 23 of the 24 pairs are held, so a result of left in
    // every round shows that the search goes on through the range and wraps at its end.
    for (int draw = 0; draw < 12; ++draw) {
        log.clear();
        port.allocate_ports();
        ASSERT_EQ(port.rtp_port, left) << draw << log.all();
        EXPECT_EQ(count_containing(log, "Could not allocate"), 0) << log.all();
        port.close_media_sockets();
        port.rtp_port = 0;
    }

    // A call that ends gives its pair up: the next call, in another slot,
    // takes it.
    call_port& ended = *first_held;
    const int32_t given_up = ended.rtp_port;
    // Takes the last pair again so that the range is full. After the next step the pair of the
    // ended call is then the only one the new call can get.
    port.allocate_ports();
    ASSERT_EQ(port.rtp_port, left);
    ended.close_media_sockets();
    ended.rtp_port = 0;
    call_port& next = open_port("next");
    next.rtp_port_begin = p;
    next.rtp_port_end = p + 2 * pairs;
    next.allocate_ports();
    EXPECT_EQ(next.rtp_port, given_up) << log.all();
    // 48 consecutive ports counted from an even begin make 24 pairs.
    EXPECT_EQ(rtp_pair_count(p, p + 2 * pairs), pairs);
}

// Changes the bind settings from row to row in one process, so an address left over from the row
// before would show up in the next.
TEST_F(rtp_ports, bind_settings_choose_the_address_and_an_emptied_one_restores_the_any_address)
{
    ipv4_enabled = true;
    ipv6_enabled = true;
    struct case_ {
        const char* bind4;
        const char* bind6;
        const char* address4;
        const char* address6;
    } cases[] = {
        {"127.0.0.1", "::1", "127.0.0.1", "::1"},
        {"", "", "0.0.0.0", "::"},            // emptied again: the any-address
        {"::1", "127.0.0.1", "0.0.0.0", "::"}, // the wrong family is no address
    };
    for (const case_& c : cases) {
        set_setting("port_bind4", c.bind4);
        set_setting("port_bind6", c.bind6);
        call_port& port = open_port("bind");
        port.allocate_ports();
        ASSERT_NE(port.rtp_port, 0) << c.bind4;
        // One RTP socket and one RTCP socket are looked at, one from each family, so both bind
        // settings and both halves of a pair are covered.
        EXPECT_EQ(text_of(ip_to_string(port.rtp_socket4.bound.address, false)), c.address4);
        EXPECT_EQ(text_of(ip_to_string(port.rtcp_socket6.bound.address, false)), c.address6);
        EXPECT_TRUE(media_bind4.equals(ip_text_to_bytes(c.address4)));
        port.rtp_socket4.close();
        port.rtcp_socket4.close();
        port.rtp_socket6.close();
        port.rtcp_socket6.close();
    }
}

// Takes one port through a hold, an SDP address, a second hold, a learned source and symmetric RTP
// switched off. Each step starts from the destination the step before it left.
TEST_F(rtp_ports, the_destination_follows_the_sdp_or_the_learned_source)
{
    test_support::log_capture log(log_category_media, 9);
    call_port& port = open_port("dest");
    port.rtp_destination = address_port();
    port.send_codec = codec_pcmu;
    const std::string prefix = "6 Port " + std::to_string(port.port_index) + ": Sending RTP to ";
    auto at = [](const char* a, int p) { return address_port(ip_text_to_bytes(a), p); };

    // Hold address and no learned source: nothing to send to.
    port.sdp_address = at("0.0.0.0", 5000);
    EXPECT_FALSE(port.update_rtp_destination());
    EXPECT_TRUE(port.rtp_destination.empty());

    port.sdp_address = at("198.51.100.1", 5000);
    EXPECT_TRUE(port.update_rtp_destination());
    EXPECT_EQ(text_of(ip_port_to_string(port.rtp_destination)), "198.51.100.1:5000");
    EXPECT_TRUE(log.has(prefix + "198.51.100.1:5000, codec PCMU/8000")) << log.all();

    // A later hold changes nothing.
    port.sdp_address = at("0.0.0.0", 5000);
    // A hold returns false, as it did at the start, but the destination already known is kept and
    // not cleared.
    EXPECT_FALSE(port.update_rtp_destination());
    EXPECT_EQ(text_of(ip_port_to_string(port.rtp_destination)), "198.51.100.1:5000");

    // Symmetric RTP: the source wins, once.
    port.sdp_address = at("198.51.100.1", 5000);
    port.rtp_source = at("192.0.2.7", 4000);
    // Clears the earlier line about the SDP address, so that the counts below see the move to the
    // learned source alone.
    log.clear();
    EXPECT_TRUE(port.update_rtp_destination());
    // The second call finds the destination unchanged. It still returns true, but it must not
    // write another log line, hence the count of 1 below.
    EXPECT_TRUE(port.update_rtp_destination());
    EXPECT_EQ(text_of(ip_port_to_string(port.rtp_destination)), "192.0.2.7:4000");
    EXPECT_EQ(log.count(prefix + "192.0.2.7:4000, codec PCMU/8000"), 1) << log.all();
    EXPECT_EQ(count_containing(log, "Sending RTP to"), 1) << log.all();
    // The IPv4 RTP socket's own destination has to follow as well, since the port's packets are
    // sent by it.
    EXPECT_TRUE(port.rtp_socket4.destination == port.rtp_destination);

    // Without symmetric RTP the SDP holds.
    port.symmetric_rtp = false;
    // rtp_source is still set here but no longer counts. With send_codec at -1 the line ends in
    // other words, so it cannot be confused with the earlier line for the same address.
    port.send_codec = -1;
    EXPECT_TRUE(port.update_rtp_destination());
    EXPECT_TRUE(log.has(prefix + "198.51.100.1:5000, codec not set yet")) << log.all();
}

// Starts with sockets and send flags of both families and expects the first destination to leave
// just the family it belongs to.
TEST_F(rtp_ports, a_destination_of_one_family_closes_the_sockets_of_the_other)
{
    ipv4_enabled = true;
    ipv6_enabled = true;
    struct case_ {
        const char* address;
        bool v6;
        const char* text;
    } cases[] = {{"::1", true, "[::1]:6000"}, {"127.0.0.1", false, "127.0.0.1:6000"}};
    test_support::log_capture log(log_category_media, 9);
    for (const case_& c : cases) {
        call_port& port = open_port(std::string("family") + c.address);
        port.rtp_destination = address_port();
        // Both flags start on, so the one that ends up off was switched off by
        // update_rtp_destination.
        port.send_ipv4 = port.send_ipv6 = true;
        port.allocate_ports();
        ASSERT_NE(port.rtp_port, 0);
        port.sdp_address = address_port(ip_text_to_bytes(c.address), 6000);
        ASSERT_TRUE(port.update_rtp_destination());
        EXPECT_EQ(port.send_ipv4, !c.v6);
        EXPECT_EQ(port.send_ipv6, c.v6);
        EXPECT_EQ(port.rtp_socket4.is_open(), !c.v6);
        EXPECT_EQ(port.rtcp_socket4.is_open(), !c.v6);
        EXPECT_EQ(port.rtp_socket6.is_open(), c.v6);
        EXPECT_EQ(port.rtcp_socket6.is_open(), c.v6);
        const udp_socket& rtp = c.v6 ? port.rtp_socket6 : port.rtp_socket4;
        EXPECT_TRUE(rtp.destination == port.sdp_address);
        // The local address must be the concrete one used toward the destination, here loopback,
        // and not the any-address.
        EXPECT_EQ(text_of(ip_port_to_string(port.rtp_local)),
                  std::string(c.v6 ? "[::1]:" : "127.0.0.1:") + std::to_string(port.rtp_port));
        EXPECT_EQ(port.rtcp_local.port, port.rtp_port + 1);
        EXPECT_EQ(count_containing(log, c.text), 1) << log.all();
    }
    // A multicast port sends through the process-wide sockets only.
    call_port& paging = open_port("paging");
    paging.rtp_destination = address_port();
    // The sockets are opened while the port is not yet multicast, so there is something for
    // update_rtp_destination to close.
    paging.allocate_ports();
    paging.multicast = true;
    paging.sdp_address = address_port(ip_text_to_bytes("239.1.2.3"), 7000);
    ASSERT_TRUE(paging.update_rtp_destination());
    EXPECT_FALSE(paging.send_ipv4 || paging.send_ipv6);
    EXPECT_FALSE(paging.rtp_socket4.is_open() || paging.rtcp_socket4.is_open() || paging.rtp_socket6.is_open() ||
                 paging.rtcp_socket6.is_open());
}

// A loopback socket of the test on a port the kernel chooses.
struct loopback_peer {
    udp_socket socket;
    // Port 0 lets the kernel choose, and bound.port then holds the number it chose, which where()
    // and the tests read.
    loopback_peer() { socket.open(0, ip_text_to_bytes("127.0.0.1"), false); }
    address_port where() const { return address_port(ip_text_to_bytes("127.0.0.1"), socket.bound.port); }
    void send_to(int port, const std::string& text)
    {
        socket.destination = address_port(ip_text_to_bytes("127.0.0.1"), port);
        socket.send(text.data(), int(text.size()));
    }
};

// What waits on a socket (one datagram), and from which port; empty when
// nothing does.
std::string read_one(udp_socket& s, int* from_port = nullptr)
{
    char buffer[udp_socket::max_datagram];
    int n = 0;
    udp_sender from;
    // Polls up to 50 times with a 1 ms pause, so a datagram still on its way is not missed. A read
    // that is expected to find nothing uses up the whole wait, about 50 ms.
    for (int tries = 0; tries < 50; ++tries) {
        if (s.receive(buffer, n, from, false) && n > 0) {
            if (from_port)
                *from_port = from.port;
            return std::string(buffer, size_t(n));
        }
        usleep(1000);
    }
    return std::string();
}

// With the first packet toward it, the RTP destination gets a socket on the
// port's own RTP port, connected to it: the port's packets leave through it
// from that port, what the destination sends arrives on it, what anyone else
// sends on the RTP socket. It follows a latched source at once, gives way
// while the RTP socket's destination is another one, keeps the port closed
// to a third socket and closes with the port's sockets.
TEST_F(rtp_ports, the_destination_gets_a_connected_socket_on_the_ports_own_port)
{
    ipv4_enabled = true;
    ipv6_enabled = false;
    call_port& port = open_port("companion");
    port.rtp_destination = address_port();
    port.rtp_source = address_port();
    port.allocate_ports();
    ASSERT_NE(port.rtp_port, 0);
    loopback_peer a, b;
    port.sdp_address = a.where();
    ASSERT_TRUE(port.update_rtp_destination());
    // This is a reference to the port's member, so the checks below see the socket as it opens,
    // changes its destination and closes.
    udp_socket& companion = port.rtp_peer_socket4;
    EXPECT_FALSE(companion.is_open()) << "no packet went to the destination yet";

    // The fixture's switch for real sending. The checks below read the packets from actual
    // sockets.
    really_send = true;
    port.send_payload(std::string(160, '\x55').c_str(), 160, 0);
    ASSERT_TRUE(companion.is_open());
    EXPECT_EQ(companion.bound.port, port.rtp_port);
    EXPECT_TRUE(companion.destination == a.where());
    EXPECT_EQ(&port.rtp_out_socket4(), &companion);
    int from = 0;
    // 172 bytes are the fixed 12-byte RTP header and the 160 bytes of payload.
    EXPECT_EQ(read_one(a.socket, &from).size(), 172u);
    EXPECT_EQ(from, port.rtp_port) << "the packet leaves from the port's RTP port";

    // The datagram from sender must turn up on reader, and other must stay empty.
    struct arrival {
        loopback_peer* sender;
        udp_socket* reader;
        udp_socket* other;
    };
    auto arrivals_are = [&](std::initializer_list<arrival> cases) {
        int i = 0;
        for (const arrival& c : cases) {
            // The running number gives the datagrams of one call different texts, so one left
            // behind by an earlier case cannot pass for the one just sent.
            const std::string text = "datagram " + std::to_string(i++);
            c.sender->send_to(port.rtp_port, text);
            EXPECT_EQ(read_one(*c.reader), text);
            EXPECT_EQ(read_one(*c.other), "");
        }
    };
    // Both peers send to the same port number. The kernel prefers the socket connected to the
    // sender, so a reaches the companion and b, which matches no connection, falls to the RTP
    // socket.
    arrivals_are({{&a, &companion, &port.rtp_socket4}, {&b, &port.rtp_socket4, &companion}});

    // Latched to b: the companion follows.
    port.rtp_source = b.where();
    ASSERT_TRUE(port.update_rtp_destination());
    EXPECT_TRUE(companion.is_open());
    EXPECT_TRUE(companion.destination == b.where());
    arrivals_are({{&b, &companion, &port.rtp_socket4}, {&a, &port.rtp_socket4, &companion}});

    // The RTP socket's destination set elsewhere (an ICE check's answer):
    // the port's packets go there through the RTP socket.
    port.rtp_socket4.destination = a.where();
    // The companion is chosen only while its destination equals that of the RTP socket. Setting
    // the destination back to b makes it the choice again without reopening anything.
    EXPECT_EQ(&port.rtp_out_socket4(), &port.rtp_socket4);
    port.rtp_socket4.destination = b.where();
    EXPECT_EQ(&port.rtp_out_socket4(), &companion);

    // No third socket gets the port, even one that offers to share it.
    const int third = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(third, 0);
    int one = 1;
    // On Linux, sockets of one user can share a port when all of them have this option set. The
    // binds below would therefore succeed if the port's own sockets still had it on.
    setsockopt(third, SOL_SOCKET, SO_REUSEPORT, &one, sizeof one);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_port = htons(uint16_t(port.rtp_port));
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Tried on loopback and then on the any-address, because whether a bind collides depends on
    // the address as well as on the port.
    EXPECT_NE(bind(third, reinterpret_cast<sockaddr*>(&at), sizeof at), 0);
    at.sin_addr.s_addr = htonl(INADDR_ANY);
    EXPECT_NE(bind(third, reinterpret_cast<sockaddr*>(&at), sizeof at), 0);
    ::close(third);

    port.close_media_sockets();
    EXPECT_FALSE(companion.is_open() || port.rtp_socket4.is_open() || port.rtcp_socket4.is_open());
}

// The kernel reports an ICMP error to a connected socket at its next send
// instead of sending: the port's next packet still goes out, as it would
// from the RTP socket.
TEST_F(rtp_ports, a_refused_packet_costs_the_next_one_nothing)
{
    ipv4_enabled = true;
    ipv6_enabled = false;
    call_port& port = open_port("refused");
    port.rtp_destination = address_port();
    port.rtp_source = address_port();
    port.allocate_ports();
    ASSERT_NE(port.rtp_port, 0);
    int closed_port = 0;
    {
        // The peer lives just long enough to be given a port number. Once its scope ends, that
        // port is very likely to have no listener.
        loopback_peer gone;
        closed_port = gone.socket.bound.port;
    }
    port.sdp_address = address_port(ip_text_to_bytes("127.0.0.1"), closed_port);
    ASSERT_TRUE(port.update_rtp_destination());
    really_send = true;
    const std::string payload(160, '\x55');
    port.send_payload(payload.c_str(), 160, 0);  // refused: nobody listens
    ASSERT_TRUE(port.rtp_peer_socket4.is_open());
    // Gives the ICMP error time to reach the connected socket, so that it is pending when the
    // second packet is sent.
    usleep(20000);

    udp_socket listener;
    // Listens on the very port that refused the first packet. The destination is unchanged, so the
    // companion with the pending error is still the socket in use.
    ASSERT_TRUE(listener.open(closed_port, ip_text_to_bytes("127.0.0.1"), false));
    port.send_payload(payload.c_str(), 160, 0);
    // The pending error makes the first attempt of this send fail, so the packet arrives only if
    // send_payload tries again after such a failure.
    EXPECT_EQ(read_one(listener).size(), 172u);
    port.close_media_sockets();
}

// Follows the slots of the receiving ports while a port's target set is replaced: dropped targets
// free their slot, kept ones hold on to it and new ones gain one.
TEST_F(rtp_ports, replacing_the_targets_moves_the_talk_slots)
{
    test_support::log_capture log(log_category_general, 9);
    call_port& a = open_port("a");
    call_port& b = open_port("b");
    call_port& c = open_port("c");
    call_port& d = open_port("d");
    a.set_rtp_dest({b.port_index, c.port_index});
    EXPECT_EQ(b.source_slots[0].holder, a.port_index);
    EXPECT_EQ(b.source_slots[0].kind, slot_kind_talk);
    EXPECT_EQ(c.source_slots[0].holder, a.port_index);

    // An index outside the table rejects the whole set.
    a.set_rtp_dest({d.port_index, 1024});
    EXPECT_TRUE(log.has("1 Attempt to send to port 1024 failed")) << log.all();
    EXPECT_EQ(a.media_targets, (std::set<int32_t>{b.port_index, c.port_index}));
    EXPECT_TRUE(d.source_slots[0].is_free());

    // b leaves the set, c stays and d joins, which covers the three ways a target can change in
    // one call.
    a.set_rtp_dest({c.port_index, d.port_index});
    EXPECT_TRUE(b.source_slots[0].is_free());
    EXPECT_EQ(c.source_slots[0].holder, a.port_index);
    EXPECT_EQ(d.source_slots[0].holder, a.port_index);

    // d's two slots are taken: a third feeding port joins without a slot.
    b.set_rtp_dest({d.port_index});
    // a and b already hold both slots of d. c still records d in media_targets, so being a target
    // does not depend on having a slot.
    c.set_rtp_dest({d.port_index});
    EXPECT_EQ(d.source_slots[1].holder, b.port_index);
    EXPECT_EQ(c.media_targets, (std::set<int32_t>{d.port_index}));
    EXPECT_NE(d.source_slots[0].holder, c.port_index);
    EXPECT_NE(d.source_slots[1].holder, c.port_index);
}

TEST_F(rtp_ports, multicast_sockets_follow_the_settings)
{
    struct case_ {
        bool v4, v6;
        const char* addresses;
        const char* ttl;
        size_t count4, count6;
        int expected_ttl;  // -1: the platform's default
    } cases[] = {
        {true, true, "", "4", 1, 1, 4},
        {true, false, "", "", 1, 0, -1},
        {false, true, "", "0", 0, 1, -1},
        {true, true, "127.0.0.1 ::1 127.0.0.1", "300", 2, 1, 255},
    };
    for (const case_& c : cases) {
        ipv4_enabled = c.v4;
        ipv6_enabled = c.v6;
        set_setting("mcast_addresses", c.addresses);
        set_setting("mcast_ttl", c.ttl);
        setup_multicast_ports();
        ASSERT_EQ(multicast_sockets4.size(), c.count4) << c.addresses;
        ASSERT_EQ(multicast_sockets6.size(), c.count6) << c.addresses;
        for (const udp_socket& s : multicast_sockets4) {
            EXPECT_TRUE(s.is_open());
            EXPECT_NE(s.bound.port, 0);
            const int ttl = option_int(s, IPPROTO_IP, IP_MULTICAST_TTL);
            // The default TTL of multicast packets is 1, so that is the value expected where the
            // table says -1.
            EXPECT_EQ(ttl, c.expected_ttl < 0 ? 1 : c.expected_ttl) << c.addresses;
        }
        for (const udp_socket& s : multicast_sockets6) {
            EXPECT_TRUE(s.is_open());
            const int hops = option_int(s, IPPROTO_IPV6, IPV6_MULTICAST_HOPS);
            EXPECT_EQ(hops, c.expected_ttl < 0 ? 1 : c.expected_ttl) << c.addresses;
        }
    }
    // Bound to an address, the sockets leave through its interface.
    in_addr chosen{};
    socklen_t n = sizeof chosen;
    // Uses the sockets left by the last row of the table, whose first address is 127.0.0.1. A
    // different last row would change what this check sees.
    ASSERT_EQ(getsockopt(multicast_sockets4[0].handle, IPPROTO_IP, IP_MULTICAST_IF, &chosen, &n), 0);
    EXPECT_EQ(ntohl(chosen.s_addr), INADDR_LOOPBACK);
}

TEST_F(rtp_ports, the_settings_copy_reopens_the_multicast_sockets)
{
    test_support::seam_override<message_bus_neighbours> bus(bus_neighbours);
    wire_media();
    wire_port_media();
    ipv4_enabled = true;
    ipv6_enabled = false;
    // Setting this value is enough to open the sockets. The test itself does not call
    // setup_multicast_ports.
    set_setting("finished", "true");
    EXPECT_EQ(multicast_sockets4.size(), 1u);
    set_setting("mcast_addresses", "127.0.0.1 127.0.0.1");
    // Two sockets and not three: the change replaces the earlier socket and does not add to it.
    EXPECT_EQ(multicast_sockets4.size(), 2u);
}

TEST_F(rtp_ports, a_multicast_port_sends_through_every_socket_of_its_family)
{
    ipv4_enabled = true;
    ipv6_enabled = true;
    // Gives two IPv4 sockets and one IPv6 socket, so the number of packets recorded shows which
    // list a payload went through.
    set_setting("mcast_addresses", "127.0.0.1 0.0.0.0 ::1");
    setup_multicast_ports();
    call_port& port = open_port("paging");
    port.multicast = true;
    port.send_ipv4 = port.send_ipv6 = false;
    port.rtp_destination = address_port(ip_text_to_bytes("239.1.2.3"), 7000);
    // A single payload becomes two packets, one for each IPv4 socket, and none for IPv6 because
    // the destination is an IPv4 group.
    port.send_payload(shared_string('\xFF', 160), 0);
    ASSERT_EQ(sent.size(), 2u);
    for (const sent_packet& p : sent) {
        EXPECT_FALSE(p.v6);
        EXPECT_EQ(text_of(ip_port_to_string(p.to)), "239.1.2.3:7000");
    }
    sent.clear();
    port.rtp_destination = address_port(ip_text_to_bytes("ff05::1:3"), 7000);
    port.send_payload(shared_string('\xFF', 160), 0);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_TRUE(sent[0].v6);
}

// A python3 receiver joined to the group on the loopback interface gets
// every packet and reads its TTL.
TEST_F(rtp_ports, real_peer_python_receives_multicast_with_the_ttl)
{
    ipv4_enabled = true;
    ipv6_enabled = false;
    set_setting("mcast_addresses", "127.0.0.1");
    set_setting("mcast_ttl", "4");
    setup_multicast_ports();
    // The receiver prints its port only after it has joined the group, so reading that line also
    // tells the test it can start sending. For each packet it then prints the length, the first
    // byte, the sequence number and the TTL.
    const std::string script =
        "import socket,struct,sys\n"
        "r=socket.socket(socket.AF_INET,socket.SOCK_DGRAM)\n"
        "r.bind(('239.7.7.7',0))\n"
        "r.setsockopt(socket.IPPROTO_IP,socket.IP_ADD_MEMBERSHIP,"
        "socket.inet_aton('239.7.7.7')+socket.inet_aton('127.0.0.1'))\n"
        "r.setsockopt(socket.IPPROTO_IP,12,1)\n"  // IP_RECVTTL
        "print(r.getsockname()[1],flush=True)\n"
        "r.settimeout(5)\n"
        "for i in range(5):\n"
        "  d,anc,f,a=r.recvmsg(2048,64)\n"
        "  ttl=[struct.unpack('i',x)[0] for l,t,x in anc if t==2]\n"
        "  print(len(d),d[0],struct.unpack('!H',d[2:4])[0],ttl[0] if ttl else -1,flush=True)\n";
    // mkstemp replaces the X characters in place, so path must be a writable array and holds the
    // real name afterwards.
    char path[] = "/tmp/pbx_mcast_XXXXXX";
    const int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(write(fd, script.data(), script.size()), ssize_t(script.size()));
    ::close(fd);
    peer::background receiver(std::string("timeout 20 python3 ") + path);
    ASSERT_TRUE(receiver.started());
    // The leading 0 keeps stoi from throwing when the receiver ends without printing: an empty
    // line gives 0, which the assertion below catches, while "0" before "41234" still gives 41234.
    const int group_port = std::stoi("0" + receiver.line());
    // The interpreter has already read the script once its first line is out. Removing the file
    // ahead of the assertion cleans up even when the port number is bad.
    unlink(path);
    ASSERT_GT(group_port, 0);

    call_port& port = open_port("paging");
    port.multicast = true;
    port.send_ipv4 = port.send_ipv6 = false;
    port.rtp_destination = address_port(ip_text_to_bytes("239.7.7.7"), group_port);
    really_send = true;
    for (int i = 0; i < 5; ++i)
        port.send_payload(shared_string('\xFF', 160), 0);
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(receiver.line(), "172 128 " + std::to_string(1000 + i) + " 4");
}

} // namespace

} // namespace rtp_ports_test_cpp

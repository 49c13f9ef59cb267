/*
 * Checks the address helpers against tables of inputs with exact expected results: text from
 * address bytes, transport names in both directions, socket address filling, and the splitting of
 * a text into host and port. An address travels as raw bytes in a shared_string, 4 for IPv4 and 16
 * for IPv6. Most of them are built by bytes_of through inet_pton, which gives a reference
 * independent of the code under test. The tests share no state, so their order doesn't matter.
 */
#include "net/address.h"

#include <cstring>
#include <string>

#include <arpa/inet.h>
#include <netinet/in.h>

#include <gtest/gtest.h>

#include "address_bytes.h"

namespace address_test_cpp {

using namespace pbx;

namespace {

using net_test::bytes_of;
using net_test::str;

} // namespace

TEST(address, ip_to_string_of_every_length)
{
    struct case_ {
        shared_string address;
        bool brackets;
        const char* expected;
    } cases[] = {
        {shared_string(), false, "0.0.0.0"},
        {shared_string("\x01\x02\x03", 3), true, "0.0.0.0"},
        {bytes_of("192.168.1.10"), true, "192.168.1.10"},
        {bytes_of("255.0.99.0"), false, "255.0.99.0"},
        {shared_string('\0', 16), false, "::"},
        {shared_string('\0', 16), true, "[::]"},
        {bytes_of("::1"), true, "[::1]"},
        {bytes_of("fe80::1:abcd"), false, "fe80::1:abcd"},
        {shared_string('\x01', 17), false, "0.0.0.0"},
    };
    for (const case_& c : cases)
        EXPECT_EQ(str(ip_to_string(c.address, c.brackets)), c.expected) << c.expected;
}

// In 2001:db8:0:0:1:0:0:0 the zero runs are 2 and 3 groups long, so the second becomes "::". In
// 2001:db8:0:0:1:0:0:1 both are 2 long and the first wins. The last row also pins lower case and
// dropped leading zeros.
TEST(address, ipv6_compressed_text_takes_the_longest_then_first_run)
{
    struct case_ {
        const char* address;
        const char* expected;
    } cases[] = {
        {"2001:db8:0:0:1:0:0:0", "2001:db8:0:0:1::"},
        {"2001:db8:0:0:1:0:0:1", "2001:db8::1:0:0:1"},
        {"2001:db8:1:2:3:4:5:6", "2001:db8:1:2:3:4:5:6"},
        {"2001:db8:0:1:2:3:4:5", "2001:db8::1:2:3:4:5"},  // a run of one group counts
        {"0:0:0:0:0:0:0:1", "::1"},
        {"1:0:0:0:0:0:0:0", "1::"},
        {"fec0:0:0:ffff::1", "fec0:0:0:ffff::1"},
        {"ABCD:0123:0:0:0:00FF:0:0", "abcd:123::ff:0:0"},
    };
    for (const case_& c : cases)
        EXPECT_EQ(str(ipv6_compressed_text(bytes_of(c.address))), c.expected) << c.address;
}

TEST(address, texts_with_port_and_transport)
{
    address_port v4(bytes_of("10.1.2.3"), 5060), v6(bytes_of("2001:db8::5"), 5061), none;
    EXPECT_EQ(str(ip_port_to_string(v4)), "10.1.2.3:5060");
    EXPECT_EQ(str(ip_port_to_string(v6)), "[2001:db8::5]:5061");
    EXPECT_EQ(str(ip_port_to_string(none)), "0.0.0.0:0");
    EXPECT_EQ(str(transport_ip_port_to_string(2, v4)), "tcp:10.1.2.3:5060");
    EXPECT_EQ(str(transport_ip_port_to_string(3, v6)), "tls:[2001:db8::5]:5061");
    // An unknown transport number has an empty name, but the colon after it stays.
    EXPECT_EQ(str(transport_ip_port_to_string(7, v4)), ":10.1.2.3:5060");
    // The widest texts, and ports outside 0..65535 written as numbers are.
    address_port widest(bytes_of("255.255.255.255"), 65535), odd(bytes_of("10.1.2.3"), -2147483647 - 1);
    EXPECT_EQ(str(transport_ip_port_to_string(1, widest)), "udp:255.255.255.255:65535");
    // The lowest int takes 11 characters where 65535 takes 5, and it has no positive counterpart,
    // so negating it before writing the digits would overflow.
    EXPECT_EQ(str(ip_port_to_string(odd)), "10.1.2.3:-2147483648");
    EXPECT_EQ(str(transport_ip_port_to_string(3, odd)), "tls:10.1.2.3:-2147483648");
    EXPECT_EQ(str(ip_port_to_string(address_port(shared_string("\x0a\x01", 2), 7))), "0.0.0.0:7");
    const char* names[] = {"", "udp", "tcp", "tls", ""};
    for (int t = 0; t <= 4; ++t)
        EXPECT_EQ(str(transport_name(t)), names[t]);
    EXPECT_EQ(str(transport_name(-1)), "");

    // The reverse ignores letter case; "ws" and the rest are no transport.
    const struct {
        // The name must match as a whole: a trailing blank or one extra letter gives 0.
        const char* name;
        int transport;
    } back[] = {{"udp", 1}, {"TCP", 2}, {"Tls", 3}, {"ws", 0}, {"", 0}, {"udp ", 0}, {"tlss", 0}};
    for (const auto& c : back)
        EXPECT_EQ(transport_from_name(shared_string(c.name)), c.transport) << c.name;
}

TEST(address, make_sockaddr_fills_both_families)
{
    // Left uninitialised and reused on purpose of the checks below: each field they read has to be
    // written by make_sockaddr itself.
    sockaddr_in a4;
    make_sockaddr(address_port(bytes_of("192.0.2.9"), 514), a4);
    EXPECT_EQ(a4.sin_family, AF_INET);
    EXPECT_EQ(ntohs(a4.sin_port), 514);
    EXPECT_EQ(ntohl(a4.sin_addr.s_addr), 0xC0000209u);
    make_sockaddr(address_port(shared_string(), 7), a4);
    EXPECT_EQ(a4.sin_addr.s_addr, htonl(INADDR_ANY));
    make_sockaddr(address_port(shared_string("\x0a\x01\x02", 3), 7), a4);
    EXPECT_EQ(ntohl(a4.sin_addr.s_addr), 0x0A010200u) << "a missing fourth byte is 0";

    sockaddr_in6 a6;
    make_sockaddr(address_port(bytes_of("2001:db8::9"), 5060), a6);
    EXPECT_EQ(a6.sin6_family, AF_INET6);
    EXPECT_EQ(ntohs(a6.sin6_port), 5060);
    EXPECT_EQ(memcmp(&a6.sin6_addr, str(bytes_of("2001:db8::9")).data(), 16), 0);
    EXPECT_EQ(a6.sin6_scope_id, 0u);
    // An IPv4 address isn't mapped into IPv6 here; the result is the unspecified address.
    make_sockaddr(address_port(bytes_of("10.0.0.1"), 1), a6);
    EXPECT_TRUE(IN6_IS_ADDR_UNSPECIFIED(&a6.sin6_addr));
}

// Outside brackets the first colon ends the host, so "host:1:2" gives the port "1:2"; inside them
// colons belong to the address. Blanks, tabs and line ends around the parts are dropped only when
// a colon or bracket ended the host.
TEST(address, host_and_port_parts)
{
    struct case_ {
        const char* text;
        const char* host;
        const char* port;
    } cases[] = {
        {"10.0.0.1", "10.0.0.1", ""},
        {"10.0.0.1:514", "10.0.0.1", "514"},
        {" logs.example.com : 1514 ", "logs.example.com", "1514"},
        {"[2001:db8::1]:5514", "2001:db8::1", "5514"},
        {"[ ::1 ]", "::1", ""},
        {"[2001:db8::7]:5061", "2001:db8::7", "5061"},
        {"sip.example.com", "sip.example.com", ""},
        // Nothing ends the host: unchanged, blanks included.
        {"[fe80::1", "[fe80::1", ""},
        {" host ", " host ", ""},
        {"host:1:2", "host", "1:2"},
        {"host\r\n:\t5060\r\n", "host", "5060"},
        {"", "", ""},
        {":99", "", "99"},
    };
    for (const case_& c : cases) {
        EXPECT_EQ(str(get_host_part(shared_string(c.text))), c.host) << c.text;
        EXPECT_EQ(str(get_port_part(shared_string(c.text))), c.port) << c.text;
    }
}

TEST(address, unspecified_addresses)
{
    EXPECT_TRUE(is_unspecified_address(shared_string()));
    EXPECT_TRUE(is_unspecified_address(ipv4_any_address()));
    EXPECT_TRUE(is_unspecified_address(ipv6_unspecified_address()));
    EXPECT_FALSE(is_unspecified_address(bytes_of("0.0.0.1")));
    // Zero bytes alone aren't enough: three of them form no address, while an empty one does count
    // as unspecified.
    EXPECT_FALSE(is_unspecified_address(shared_string('\0', 3)));
}

} // namespace address_test_cpp

/*
 * Checks plat's network queries against independent sources: fixed resolv.conf texts, the output
 * of the ip program and the kernel's host name. For addresses, both sides are turned into strings
 * of one shape and compared as sorted sets, so order does not matter. The tests that need ip are
 * skipped when it prints nothing, and they assume that the host's addresses stay the same between
 * the two readings.
 */
#include "plat/net_info.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <arpa/inet.h>
#include <net/if.h>

#include <gtest/gtest.h>

#include "support/run_peer.h"

namespace net_info_test_cpp {

using namespace pbx;

namespace {


// Length 16 means IPv6 and any other length is read as IPv4.
std::string text_of(const uint8_t* bytes, int length)
{
    char buffer[INET6_ADDRSTRLEN] = {};
    inet_ntop(length == 16 ? AF_INET6 : AF_INET, bytes, buffer, sizeof buffer);
    return buffer;
}

std::string mask_of_prefix(int prefix)
{
    // Prefix 0 is handled apart because shifting a 32-bit value by 32 is undefined. Prefix 20
    // shifts by 12 and gives 0xfffff000, printed as 255.255.240.0.
    uint32_t m = prefix <= 0 ? 0 : 0xffffffffu << (32 - prefix);
    char buffer[32];
    snprintf(buffer, sizeof buffer, "%u.%u.%u.%u", m >> 24, (m >> 16) & 255, (m >> 8) & 255, m & 255);
    return buffer;
}

} // namespace

TEST(net_info, name_servers_in_file_order_without_scope)
{
    // The keyword must match as a whole word, and entries that are not numeric addresses are
    // passed over without stopping the scan. A last line without a newline still counts.
    struct case_ {
        const char* text;
        std::vector<std::string> expected;
    } cases[] = {
        {"nameserver 10.0.0.1\nnameserver 10.0.0.2\n", {"10.0.0.1", "10.0.0.2"}},
        {"# comment\nsearch example.com\n  nameserver\t192.0.2.53  # primary\r\n", {"192.0.2.53"}},
        {"nameserver fe80::1%eth0\nnameserver ::1\n", {"fe80::1", "::1"}},
        {"nameservers 1.2.3.4\nnameserver\nnameserver \n;nameserver 5.6.7.8\n", {}},
        {"nameserver 1.1.1.1", {"1.1.1.1"}},
        {"nameserver dns.example.com\nnameserver 1.2.3\nnameserver 9.9.9.9\n", {"9.9.9.9"}},
        {"", {}},
    };
    for (const case_& c : cases) {
        std::vector<std::string> got;
        plat::parse_name_servers(c.text, strlen(c.text), got);
        EXPECT_EQ(got, c.expected) << c.text;
    }
}

TEST(net_info, read_name_servers_of_missing_file_fails)
{
    std::vector<std::string> got;
    EXPECT_NE(plat::read_name_servers("/nonexistent/resolv.conf", got), 0);
    EXPECT_TRUE(got.empty());
}

TEST(net_info, iproute2_lists_the_same_addresses_and_netmasks)
{
    std::string listing = peer::run("ip -o addr show up 2>/dev/null", "").out;
    if (listing.empty())
        GTEST_SKIP() << "ip (iproute2) is not installed";
    // "4: eth0    inet 192.0.2.2/24 brd ..." -> index, family, address, netmask
    std::set<std::string> expected;
    std::istringstream lines(listing);
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream words(line);
        std::string index, name, family, address;
        words >> index >> name >> family >> address;
        // Drops the colon from "4:".
        index.pop_back();
        std::size_t slash = address.find('/');
        int prefix = std::stoi(address.substr(slash + 1));
        // Cut only now, since the prefix behind the slash was read from the same string.
        address.resize(slash);
        if (family == "inet")
            expected.insert(index + " " + address + " " + mask_of_prefix(prefix));
        else if (family == "inet6")
            expected.insert(index + " " + address);
    }
    std::vector<plat::interface_address> found;
    ASSERT_EQ(plat::list_interface_addresses(found), 0);
    std::set<std::string> got;
    for (const auto& a : found) {
        // Same layout as the expected strings; for IPv6 the netmask is left out on both sides.
        std::string s = std::to_string(a.index) + " " + text_of(a.address, a.length);
        if (a.length == 4)
            s += " " + text_of(a.netmask, 4);
        got.insert(s);
    }
    EXPECT_EQ(got, expected);
    EXPECT_TRUE(got.count("1 127.0.0.1 255.0.0.0")) << "loopback is up on every host";
}

TEST(net_info, iproute2_lists_the_same_hardware_addresses)
{
    std::string listing = peer::run("ip -o link 2>/dev/null", "").out;
    if (listing.empty())
        GTEST_SKIP() << "ip (iproute2) is not installed";
    // A multiset, because several interfaces can share one hardware address and a plain set would
    // hide a missing repeat.
    std::multiset<std::string> expected;
    std::istringstream lines(listing);
    std::string line;
    while (std::getline(lines, line)) {
        std::size_t at = line.find("link/");
        if (at == std::string::npos)
            continue;
        std::istringstream words(line.substr(at));
        std::string kind, mac;
        words >> kind >> mac;
        // Six hex pairs and five colons make 17 characters. This drops links without such an
        // address but keeps the loopback's all-zero one.
        if (mac.size() == 17 && mac[2] == ':')
            expected.insert(mac);
    }
    std::vector<std::array<uint8_t, 6>> found;
    ASSERT_EQ(plat::list_hardware_addresses(found), 0);
    std::multiset<std::string> got;
    for (const auto& m : found) {
        char buffer[18];
        snprintf(buffer, sizeof buffer, "%02x:%02x:%02x:%02x:%02x:%02x", m[0], m[1], m[2], m[3], m[4], m[5]);
        got.insert(buffer);
    }
    EXPECT_EQ(got, expected);
}

TEST(net_info, iproute2_route_get_reports_the_same_source)
{
    if (peer::run("ip -o addr show 2>/dev/null", "").out.empty())
        GTEST_SKIP() << "ip (iproute2) is not installed";
    struct case_ {
        const char* destination;
        int family;
    } cases[] = {{"127.0.0.1", AF_INET}, {"127.3.4.5", AF_INET}, {"::1", AF_INET6},
                 {"192.0.2.77", AF_INET}, {"198.51.100.7", AF_INET}, {"2001:db8::7", AF_INET6}};
    for (const case_& c : cases) {
        // Large enough for either family; an IPv4 address fills the first 4 bytes.
        uint8_t destination[16];
        ASSERT_EQ(inet_pton(c.family, c.destination, destination), 1);
        uint8_t source[16];
        std::size_t length = 0;
        int e = plat::source_address_toward(destination, c.family == AF_INET6 ? 16 : 4, source, length);
        // "198.51.100.7 via 192.0.2.1 dev eth0 src 192.0.2.2 uid 0"
        std::string route = peer::run(std::string("ip route get ") + c.destination + " 2>/dev/null", "").out;
        std::size_t at = route.find(" src ");
        // Where ip names no source the function must fail too, so hosts without IPv6 or a default
        // route still test something.
        if (at == std::string::npos) {
            EXPECT_NE(e, 0) << c.destination << ": no route, yet a source";
            continue;
        }
        std::istringstream words(route.substr(at + 5));
        std::string expected;
        words >> expected;
        ASSERT_EQ(e, 0) << c.destination;
        EXPECT_EQ(text_of(source, int(length)), expected) << c.destination;
    }
}

TEST(net_info, source_toward_a_bad_length_is_refused)
{
    // An address has 4 or 16 bytes, so 5 must be refused, and the preset 99 shows that the length
    // is reset to 0 on failure.
    uint8_t destination[5] = {1, 2, 3, 4, 5}, source[16];
    std::size_t length = 99;
    EXPECT_EQ(plat::source_address_toward(destination, 5, source, length), EINVAL);
    EXPECT_EQ(length, 0u);
}

TEST(net_info, host_name_matches_the_kernel)
{
    std::string name;
    ASSERT_EQ(plat::host_name(name), 0);
    std::string expected = peer::run("cat /proc/sys/kernel/hostname", "").out;
    // The kernel's file ends in a newline that is not part of the name.
    while (!expected.empty() && expected.back() == '\n')
        expected.pop_back();
    EXPECT_EQ(name, expected);
}

} // namespace net_info_test_cpp

/*
 * Runs the port-opening code against the real kernel and checks what it leaves behind. Settings
 * sit in a map that the code reads through ctrl_read_registry; the sockets it opens land in
 * process-wide lists, which the tests compare with the captured log, the output of ss and an
 * answer fetched by curl. The fixture empties those lists before and after each test, since the
 * port functions compare new settings with what is already open. Ports the tests bind are picked
 * at run time, so fixed numbers appear only where nothing is bound to them.
 */
#include "net/listen_ports.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/encoding.h"
#include "core/settings_reader.h"
#include "core/text_of.h"
#include "net/client_loop.h"
#include "net/ip_utils.h"
#include "plat/poll_set.h"
#include "support/log_capture.h"
#include "support/run_peer.h"
#include "support/seam_override.h"

namespace listen_ports_test_cpp {

using namespace pbx;

namespace {

// Goes by the length, not by a terminator, so a zero byte inside the text survives into the
// comparison.
std::string str(const shared_string& s) { return std::string(s.data(), size_t(s.length())); }

// Holds a port on 0.0.0.0 for the test.
struct port_holder {
    int fd;
    port_holder(int port, int type)
    {
        fd = socket(AF_INET, type, 0);
        // The address stays zero, which is INADDR_ANY, so the port is taken on every IPv4 address
        // and a later bind to it conflicts.
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(uint16_t(port));
        bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
        // A datagram socket has no listening state; being bound is enough to occupy its port.
        if (type == SOCK_STREAM)
            listen(fd, 1);
    }
    ~port_holder() { close(fd); }
};

// Numeric output (-n) matters: ss would otherwise print service names, and ss_has searches for
// digits. The other flags limit the table to listening TCP and UDP sockets and drop the header.
std::string ss_listening()
{
    return peer::run("ss -ltnuH", "").out;
}

// The colon before and the blank after pin the whole number: port 80 matches ":80 " but not ":8080
// " or ":801 ".
bool ss_has(const std::string& table, int port)
{
    return table.find(":" + std::to_string(port) + " ") != std::string::npos;
}

class listen_ports_fixture : public ::testing::Test {
protected:
    // The log lines the code under test stores.
    std::optional<test_support::log_capture> log_;
    // Brings the process-wide state to a known start: no listeners, no settings, both address
    // families on. A test that wants one family switches ipv6_enabled off itself, before it sets
    // the ports.
    void SetUp() override
    {
        listen_ports_reset();
        net_test::settings.clear();
        ctrl_read_registry = net_test::read_setting;
        saved_v4_ = ipv4_enabled;
        saved_v6_ = ipv6_enabled;
        ipv4_enabled = true;
        ipv6_enabled = true;
        // Built after the reset, so whatever closing earlier listeners logs comes before the
        // capture.
        log_.emplace(log_category_general, 9);
    }
    // Closes the listeners and client connections a test left open, so their ports are free again,
    // then puts back the family flags.
    void TearDown() override
    {
        listen_ports_reset();
        net_test::reset_clients();
        ipv4_enabled = saved_v4_;
        ipv6_enabled = saved_v6_;
    }
    // Built with the fixture object, hence before SetUp overwrites ctrl_read_registry.
    test_support::seam_override<settings_reader> saved_{ctrl_read_registry};
    bool saved_v4_ = true, saved_v6_ = true;
};

} // namespace

using listen_ports_test = listen_ports_fixture;

// Covers both halves of reading a port setting: the text becomes "address/port" entries, then an
// entry becomes an address and a number. The slash keeps the port apart from the colons of an IPv6
// address.
TEST_F(listen_ports_test, port_lists_and_entries)
{
    // A bare port gives one entry per enabled family, so "80" yields two with IPv6 on and one with
    // it off. An entry with its own address stays single and loses its brackets. Two blanks in a
    // row produce no empty entry.
    struct case_ {
        const char* text;
        bool v6;
        std::vector<std::string> binds;
    } cases[] = {
        {"80", true, {"0.0.0.0/80", "[::]/80"}},
        {"80", false, {"0.0.0.0/80"}},
        {"5060  5070", false, {"0.0.0.0/5060", "0.0.0.0/5070"}},
        {"192.168.1.2:5060 [2001:db8::1]:5061", true, {"192.168.1.2/5060", "2001:db8::1/5061"}},
        {"", true, {}},
    };
    for (const case_& c : cases) {
        ipv6_enabled = c.v6;
        std::vector<shared_string> out;
        port_bind_list(shared_string(c.text), out);
        std::vector<std::string> got;
        for (const shared_string& s : out)
            got.push_back(str(s));
        EXPECT_EQ(got, c.binds) << c.text;
    }
    // Ports outside 1 to 65535 fall back to 80, or to 443 with TLS, and log a line: 70000 with TLS
    // becomes 443. The address length is in raw bytes, 4 or 16, and a null log means that nothing
    // may be logged.
    struct entry_case {
        const char* entry;
        bool tls;
        int port;
        int address_length;
        const char* log;
    } entries[] = {
        {"0.0.0.0/0", false, 80, 4, "0 HTTP: Port number 0 is invalid, taking 80 instead"},
        {"0.0.0.0/70000", true, 443, 4, "0 HTTP: Port number 70000 is invalid, taking 443 instead"},
        {"0.0.0.0/61", false, 61, 4, nullptr},
        {"2001:db8::1/5061", true, 5061, 16, nullptr},
    };
    for (const entry_case& e : entries) {
        // Without this, the line logged for an earlier entry would still be there when a later
        // entry expects an empty log.
        clear_log();
        address_port ap;
        parse_port_entry(ap, shared_string(e.entry), e.tls);
        EXPECT_EQ(ap.port, e.port) << e.entry;
        EXPECT_EQ(ap.address.length(), e.address_length) << e.entry;
        if (e.log)
            EXPECT_TRUE(log_->has(e.log)) << e.entry;
        else
            EXPECT_TRUE(log_->lines().empty()) << e.entry;
    }
}

// Shows that a changed setting is applied as a difference: the listener of the dropped port
// closes, while the one named in both texts stays open.
TEST_F(listen_ports_test, tcp_listeners_follow_the_setting_and_ss_lists_them)
{
    const int a = net_test::free_port(), b = net_test::free_port();
    net_test::settings[setting_ip_http_port] = std::to_string(a) + " " + std::to_string(b);
    http_set_port();
    ASSERT_EQ(listener_list.size(), 4u); // two ports on two families
    EXPECT_TRUE(http_port_timer.armed());
    EXPECT_TRUE(log_->has("0 Web access(HTTP/HTTPS) to the PBX is not available") == false);
    EXPECT_TRUE(log_->has("1 LDAP to the PBX is not available"));
    // A snapshot, so it has to be taken again after the setting changes.
    std::string table = ss_listening();
    EXPECT_TRUE(ss_has(table, a));
    EXPECT_TRUE(ss_has(table, b));
    // Remembers the record pointers of port b, one for each family. Finding the same pointers
    // after the second call shows that these sockets were kept, not closed and reopened.
    std::vector<listen_socket*> kept;
    for (const listen_port_entry& e : listener_list)
        if (e.listener.record->port == b)
            kept.push_back(e.listener.record);

    net_test::settings[setting_ip_http_port] = std::to_string(b);
    http_set_port();
    // Once per family; the log collapses the identical second line.
    EXPECT_EQ(log_->count("0 Removing TCP port " + std::to_string(a)), 1);
    EXPECT_EQ(global_log.repeat_count, 1);
    ASSERT_EQ(listener_list.size(), 2u);
    for (const listen_port_entry& e : listener_list)
        EXPECT_TRUE(e.listener.record == kept[0] || e.listener.record == kept[1]);
    table = ss_listening();
    EXPECT_FALSE(ss_has(table, a));
    EXPECT_TRUE(ss_has(table, b));
    // The identity text ends in a colon and the port; the search runs from the right because a
    // host part may hold colons too. It must now name b, the port that is left.
    EXPECT_EQ(str(http_identity(false)).substr(str(http_identity(false)).rfind(':') + 1), std::to_string(b));
}

TEST_F(listen_ports_test, busy_tcp_port_is_logged_and_left_out)
{
    // The holder occupies the port on IPv4 only. With IPv6 on, a listener might still open there
    // and the list would not be empty.
    ipv6_enabled = false;
    const int port = net_test::free_port();
    // Has to exist before http_set_port, so that the bind there fails.
    port_holder holder(port, SOCK_STREAM);
    net_test::settings[setting_ip_sip_tcp_port] = std::to_string(port);
    http_set_port();
    EXPECT_TRUE(log_->has("0 Could not open TCP port " + std::to_string(port)));
    // Only a SIP port is configured, so this line appears whether or not that port opens.
    EXPECT_TRUE(log_->has("0 Web access(HTTP/HTTPS) to the PBX is not available"));
    EXPECT_TRUE(listener_list.empty());
    EXPECT_TRUE(http_port_timer.armed()); // tried again in 120 s
}

// Plays the server by hand: accepts through the listener, collects the request and answers, while
// curl runs as a separate process.
TEST_F(listen_ports_test, curl_reaches_our_listener)
{
    ipv6_enabled = false;
    const int port = net_test::free_port();
    net_test::settings[setting_ip_http_port] = std::to_string(port);
    http_set_port();
    ASSERT_EQ(listener_list.size(), 1u);
    // The body has no line end, so echo adds the one that line() reads up to. The limit of 5 s
    // ends curl if no answer comes.
    peer::background curl("curl -s -m 5 http://127.0.0.1:" + std::to_string(port) + "/; echo");
    tcp_connection accepted;
    std::string request;
    // At most 500 rounds of 10 ms, about 5 s, so a missing client fails the test instead of
    // hanging it. The blank line marks the end of the request headers, which may arrive in several
    // pieces.
    for (int i = 0; i < 500 && request.find("\r\n\r\n") == std::string::npos; ++i) {
        plat::poll_set set;
        // One descriptor is watched per round, the listener until a connection is accepted and the
        // connection from then on, so index 0 means a different socket before and after.
        set.add(accepted.handle() >= 0 ? accepted.handle() : listener_list.front().listener.handle(), true, false);
        set.wait(10);
        if (accepted.handle() < 0) {
            if (set.readable(0))
                listener_list.front().listener.accept(accepted);
        } else if (set.readable(0)) {
            request += str(accepted.receive());
        }
    }
    ASSERT_EQ(request.substr(0, 16), "GET / HTTP/1.1\r\n");
    // Content-Length matches the five bytes of "hello", so curl knows where the body ends.
    accepted.send(shared_string("HTTP/1.1 200 OK\r\nContent-Length: 5\r\nConnection: close\r\n\r\nhello"));
    accepted.close();
    EXPECT_EQ(curl.line(), "hello");
}

// A port that fails is skipped, the others open, and a second call with the same text leaves the
// sockets alone.
TEST_F(listen_ports_test, udp_ports_open_once_per_setting_text)
{
    ipv6_enabled = false;
    const int busy = net_test::free_port(SOCK_DGRAM), free = net_test::free_port(SOCK_DGRAM);
    port_holder holder(busy, SOCK_DGRAM);
    net_test::settings[setting_ip_sip_udp_port] = std::to_string(busy) + " " + std::to_string(free);
    sip_set_udp_ports();
    ASSERT_EQ(sip_udp_sockets.size(), 1u);
    // The key follows the place in the setting text: the busy port at place 0 has no entry, and
    // the free one keeps 1.
    EXPECT_EQ(sip_udp_sockets.begin()->first, 1);
    EXPECT_EQ(sip_udp_sockets.begin()->second.bound.port, free);
    EXPECT_TRUE(log_->has("0 Could not open UDP port " + std::to_string(busy) + " for SIP"));
    const int handle = sip_udp_sockets.begin()->second.handle;
    // A burst of requests waits in a receive buffer of 4 MiB, or as much as
    // the kernel allows (it reports twice what it was asked for).
    long allowed = 0;
    std::ifstream("/proc/sys/net/core/rmem_max") >> allowed;
    int buffer = 0;
    socklen_t length = sizeof buffer;
    ASSERT_EQ(::getsockopt(handle, SOL_SOCKET, SO_RCVBUF, &buffer, &length), 0);
    // If the file cannot be read, allowed stays 0 and the size is not checked. With a limit of
    // 212992, for example, the kernel must report 425984.
    if (allowed > 0) {
        EXPECT_EQ(buffer, 2 * std::min(allowed, 4L * 1024 * 1024));
    }
    sip_set_udp_ports(); // unchanged text: not reopened
    EXPECT_EQ(sip_udp_sockets.begin()->second.handle, handle);

    net_test::settings[setting_ip_snmp_port] = std::to_string(net_test::free_port(SOCK_DGRAM)) + "  " + std::to_string(net_test::free_port(SOCK_DGRAM));
    snmp_set_port();
    ASSERT_EQ(snmp_sockets.size(), 2u);
    // The handle is compared across two calls with unchanged text, as for SIP above.
    const int first = snmp_sockets.front().handle;
    snmp_set_port();
    EXPECT_EQ(snmp_sockets.front().handle, first);
    EXPECT_TRUE(ss_has(ss_listening(), free));
}

TEST_F(listen_ports_test, identity_port_numbers_and_the_configured_tunnel)
{
    // Nothing is listening yet, so the identity carries port 0.
    const std::string identity = str(http_identity(false));
    EXPECT_EQ(identity.substr(identity.size() - 2), ":0");
    // The first usable port in the text wins, whatever its address: "x:0 y:4443" skips the zero
    // and gives 4443. If none is usable, as in "[::1]:0", the default 80 or 443 is returned.
    struct case_ {
        const char* http;
        const char* https;
        int http_port;
        int https_port;
    } cases[] = {
        {"", "", 80, 443},
        {"8080 8081", "8443", 8080, 8443},
        {"  [::1]:81 90", "x:0 y:4443", 81, 4443},
        {"[::1]:0 90", "[::1]:0", 90, 443},
    };
    for (const case_& c : cases) {
        net_test::settings[setting_ip_http_port] = c.http;
        net_test::settings[setting_ip_https_port] = c.https;
        EXPECT_EQ(http_port_number(), c.http_port) << c.http;
        EXPECT_EQ(https_port_number(), c.https_port) << c.https;
    }
    // A missing port, one above 65535 and a zero all lead to port 80, visible in the connection's
    // key.
    for (const char* server : {"127.0.0.1", "127.0.0.1:99999", "127.0.0.1:0"}) {
        net_test::reset_clients();
        net_test::settings[setting_tunnel_server] = server;
        open_configured_tunnel();
        ASSERT_EQ(plain_connections.size(), 1u) << server;
        EXPECT_EQ(str(plain_connections.begin()->first), "127.0.0.1:80") << server;
    }
    net_test::reset_clients();
    // A port without a host opens no connection.
    net_test::settings[setting_tunnel_server] = ":8080";
    open_configured_tunnel();
    EXPECT_TRUE(plain_connections.empty());
}

// The web and LDAP ports by TLS flag and address family.
TEST_F(listen_ports_test, listener_ports_by_family_and_tls)
{
    listen_ports_reset();
    struct listener_ {
        int kind;
        bool tls;
        const char* address;
        int port;
    };
    // No row has TLS on IPv6, and LDAP is plain IPv4 only, so the lookups below also meet
    // combinations without a match. The SIP row must not be taken for a web port.
    const listener_ listeners[] = {
        {listen_kind_web, false, "127.0.0.1", 8080},
        {listen_kind_web, true, "127.0.0.1", 8443},
        {listen_kind_web, false, "::1", 8081},
        {listen_kind_ldap, false, "127.0.0.1", 3389},
        {listen_kind_sip, false, "::1", 5070},
    };
    for (const listener_& l : listeners) {
        listener_list.emplace_back();
        listen_port_entry& e = listener_list.back();
        e.kind = l.kind;
        e.tls = l.tls;
        // Opened on port 0, so the kernel picks a free one; the record then gets the table's
        // number. The lookups see 8080 or 8443 without those ports having to be free.
        ASSERT_TRUE(e.listener.open(0, ip_text_to_bytes(shared_string(l.address))));
        e.listener.record->port = l.port;
    }
    // These addresses match none of the listeners; they only tell the lookup which family is
    // wanted.
    const shared_string v4 = ip_text_to_bytes(shared_string("192.0.2.1"));
    const shared_string v6 = ip_text_to_bytes(shared_string("2001:db8::1"));
    EXPECT_EQ(get_http_port(false, v4), 8080);
    EXPECT_EQ(get_http_port(true, v4), 8443);
    EXPECT_EQ(get_http_port(false, v6), 8081);
    EXPECT_EQ(get_http_port(true, v6), 0);
    // Starts non-empty to show that the text is replaced. The later calls must likewise clear the
    // "3389" left by the first.
    shared_string text("x");
    get_ldap_port(text, false, v4);
    EXPECT_EQ(text_of(text), "3389");
    get_ldap_port(text, true, v4);
    EXPECT_EQ(text_of(text), "");
    get_ldap_port(text, false, v6);
    EXPECT_EQ(text_of(text), "");
    listen_ports_reset();
}

} // namespace listen_ports_test_cpp

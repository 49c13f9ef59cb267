/*
 * Covers outgoing TCP connections that deliver text, the tunnel client that receives forwarded
 * connections over one such link, and the frame format it uses. Tunnel events leave the code under
 * test through net_neighbours, where fakes record them in the global objects map. The far end is a
 * local socket or a python3 process, and run_until repeats a condition until it holds. The frame
 * tests work on bytes alone and need no fixture.
 */
#include "net/plain_connection.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/encoding.h"
#include "core/settings_reader.h"
#include "net/access_list.h"
#include "net/client_loop.h"
#include "net/tunnel_frame.h"
#include "support/log_capture.h"
#include "support/run_peer.h"
#include "support/seam_override.h"

namespace plain_connection_test_cpp {

using namespace pbx;

namespace {

// Built from pointer and length because tunnel frames contain zero bytes, at which a C string
// would stop.
std::string str(const shared_string& s) { return std::string(s.data(), size_t(s.length())); }

// The web server's connection objects, as the tunnel client sees them.
struct fake_connection {
    std::string tunnel;
    address_port remote, local;
    bool tls = false;
    std::string input;
    // Stays -1 until a positive timeout is set.
    int timeout = -1;
    // Deletion only sets this flag; the entry remains, so a test can still inspect what the
    // connection received.
    bool deleted = false;
};
std::map<int, fake_connection> objects;
// SetUp does not reset this counter. The tunnel test expects ids 7 and 8, which holds as long as
// no earlier test in the process has had a connection accepted.
int next_id = 7;

// Returns the id under which the other fakes are called for this connection.
int fake_accept(const shared_string& tunnel, const address_port& remote, const address_port& local, bool tls)
{
    objects[next_id] = fake_connection{str(tunnel), remote, local, tls, "", -1, false};
    return next_id++;
}
void fake_set_timeout(int id, int seconds)
{
    // Zero or a negative value leaves the last positive timeout in place for the test to read.
    if (seconds > 0)
        objects[id].timeout = seconds;
}
void fake_on_input(int id, const shared_string& data)
{
    objects[id].input += str(data);
    // Looks at this piece of data alone, not at the collected input. The answer is sent from
    // inside the input callback, so tunnel_send_data runs while the tunnel is still handling a
    // received frame.
    if (str(data) == "hello")
        tunnel_send_data(shared_string(objects[id].tunnel.c_str()), objects[id].remote, shared_string("reply"));
}
void fake_delete(int id) { objects[id].deleted = true; }
// Replaces just {name}, which turns "{name}.example" into "pbx.example".
shared_string fake_substitute(const shared_string& text) { return text.replace_all(shared_string("{name}"), shared_string("pbx")); }

class plain_connection_fixture : public ::testing::Test {
protected:
    // The log lines the code under test stores.
    std::optional<test_support::log_capture> log_;
    // Starts with no connections, recorded objects, settings or access-list entries, then wires
    // the fakes. Two log categories are captured because the tunnel writes its accept and refuse
    // lines under the web server's.
    void SetUp() override
    {
        net_test::reset_clients();
        net_test::settings.clear();
        objects.clear();
        ctrl_read_registry = net_test::read_setting;
        log_.emplace(log_category_webclient, 9);
        log_->also(log_category_webserver, 9);
        net_neighbours.tunnel_accept = fake_accept;
        net_neighbours.http_set_timeout = fake_set_timeout;
        net_neighbours.http_on_input = fake_on_input;
        net_neighbours.delete_connection = fake_delete;
        net_neighbours.substitute_variables = fake_substitute;
        access_list_clear();
    }
    void TearDown() override
    {
        // Comes before the seams are set to null, so connections are closed while the fakes are
        // still in place.
        net_test::reset_clients();
        net_neighbours.tunnel_accept = nullptr;
        net_neighbours.http_set_timeout = nullptr;
        net_neighbours.http_on_input = nullptr;
        net_neighbours.delete_connection = nullptr;
        net_neighbours.substitute_variables = nullptr;
        access_list_clear();
    }
    test_support::seam_override<settings_reader> saved_{ctrl_read_registry};
};

} // namespace

using plain_connection_test = plain_connection_fixture;

// Both texts are handed over before the name is resolved, so they have to wait in one shared
// connection and go out in the order given.
TEST_F(plain_connection_test, texts_queued_before_the_connection_arrive_in_order)
{
    net_test::far_end server;
    const std::string key = "cdr.test:" + std::to_string(server.port);
    // The name has an IPv4 address and nothing for IPv6.
    net_test::dns_table["cdr.test"] = {"127.0.0.1", ""};
    plain_connect(0, shared_string("cdr.test"), server.port, shared_string("line 1\n"));
    plain_connect(0, shared_string("cdr.test"), server.port, shared_string("line 2\n"));
    std::string got;
    // TCP may deliver the text in pieces, so reads are added up until both lines of 7 bytes are
    // there.
    ASSERT_TRUE(net_test::run_until([&] {
        got += server.read_some();
        return got.size() >= 14;
    }));
    EXPECT_EQ(got, "line 1\nline 2\n");
    EXPECT_TRUE(log_->has("7 " + key + ": DNS A returned 127.0.0.1"));
    // A single DNS question shows that the second call joined the pending connection for the same
    // host and port.
    ASSERT_EQ(net_test::dns_asked.size(), 1u);
    EXPECT_EQ(net_test::dns_asked[0].tag, "pc " + key);
    plain_connection& c = *plain_connections.begin()->second;
    EXPECT_EQ(c.state, plain_connection::connected);
    // Asks the kernel whether keep-alive is really on for the socket.
    int keepalive = 0;
    socklen_t n = sizeof keepalive;
    getsockopt(c.tcp.handle(), SOL_SOCKET, SO_KEEPALIVE, &keepalive, &n);
    EXPECT_EQ(keepalive, 1);
    // The server closes: a delivery connection is dropped.
    server.close_connection();
    ASSERT_TRUE(net_test::run_until([] { return plain_connections.empty(); }));
    EXPECT_TRUE(log_->has("2 " + key + ": Lost TCP connection"));
}

// Without an address to connect to, the entry goes and its text is lost. An unknown name fails
// only after the DNS answers, hence run_until; an empty host is turned down within the call, so
// its log line is checked at once.
TEST_F(plain_connection_test, unresolved_names_and_empty_hosts_drop_the_data)
{
    plain_connect(0, shared_string("nowhere.test"), 9, shared_string("lost\n"));
    ASSERT_TRUE(net_test::run_until([] { return plain_connections.empty(); }));
    EXPECT_TRUE(log_->has("3 nowhere.test:9: DNS AAAA returned nothing"));
    plain_connect(0, shared_string(), 9, shared_string("lost\n"));
    EXPECT_TRUE(log_->has("2 Plain address is empty"));
    tunnel_connect(shared_string(), 80);
    EXPECT_TRUE(log_->has("2 Tunnel: Address is empty"));
    EXPECT_TRUE(plain_connections.empty());
}

// Follows a tunnel through its whole life: request, forwarded connections, keep-alive, loss and
// reconnect. The python3 peer prints what it received, and that is compared at the end.
TEST_F(plain_connection_test, python_tunnel_server_forwards_connections)
{
    // With exec the shell is replaced by python3, so the background process is the server itself
    // and not a shell around it.
    peer::background server("exec python3 " PBX_SOURCE_DIR "/tests/net/tunnel_peer.py");
    const std::string first = server.line();
    ASSERT_EQ(first.rfind("port ", 0), 0u) << first;
    // Skips the five characters of "port ".
    const int port = std::stoi(first.substr(5));
    const std::string address = "127.0.0.1:" + std::to_string(port);
    // This text also becomes the Host header, while setting_sys_adr supplies Tunnel-Domain once
    // {name} is replaced.
    net_test::settings[setting_tunnel_server] = address;
    net_test::settings[setting_sys_adr] = "{name}.example";
    // Blocked by the access list.
    access_list_add_manual(address_port(ip_text_to_bytes(shared_string("198.51.100.7")), 0), 32, false, 1);

    tunnel_connect(shared_string("127.0.0.1"), port);
    // Waits for the input "z", so the checks below start only after the forwarded data has come
    // through.
    ASSERT_TRUE(net_test::run_until([] {
        for (const auto& [id, o] : objects)
            if (o.input == "z")
                return true;
        return false;
    }));
    ASSERT_EQ(objects.size(), 2u);
    const fake_connection& forwarded = objects[7];
    EXPECT_EQ(forwarded.tunnel, address);
    // On the wire this is c000020a9c40: four address bytes, then 0x9c40, which is 40000.
    EXPECT_EQ(str(ip_port_to_string(forwarded.remote)), "192.0.2.10:40000");
    EXPECT_EQ(str(ip_port_to_string(forwarded.local)), "10.0.0.1:443");
    EXPECT_TRUE(forwarded.tls);
    EXPECT_EQ(forwarded.input, "hello");
    EXPECT_EQ(forwarded.timeout, 60);
    EXPECT_TRUE(forwarded.deleted);
    EXPECT_FALSE(objects[8].tls);
    EXPECT_TRUE(log_->has("9 Accept connection 7 from 192.0.2.10", log_category_webserver));
    EXPECT_TRUE(log_->has("8 Accepted connection from blacklisted address 198.51.100.7 for 1000 ms", log_category_webserver));
    EXPECT_TRUE(log_->has("4 Tunnel: Refused forwarded connection claiming 127.0.0.1", log_category_webserver));

    const shared_string key(address.c_str());
    tunnel_timer(key); // connected: the keep-alive
    // Both losses log the same text, so the count tells the first from the second.
    ASSERT_TRUE(net_test::run_until([&] { return log_->count("2 " + address + ": Lost TCP connection") == 1; }));
    // Unlike a delivery connection, a lost tunnel stays in the map, idle and with its timer armed
    // for the next attempt. The test calls tunnel_timer itself instead of waiting for it.
    EXPECT_EQ(plain_connections.begin()->second->state, plain_connection::idle);
    EXPECT_TRUE(plain_connections.begin()->second->timer.armed());
    tunnel_timer(key); // lost: connects anew and opens the tunnel again
    ASSERT_TRUE(net_test::run_until([&] { return log_->count("2 " + address + ": Lost TCP connection") == 2; }));

    std::vector<std::string> lines;
    // An empty line ends the loop too, so a peer that stops early cannot keep it running.
    for (std::string l = server.line(); !l.empty() && l != "done"; l = server.line())
        lines.push_back(l);
    // The peer prints each CR LF as a bar; the double bar is the blank line that ends the headers.
    const std::string request = "GET / HTTP/1.1|Host: " + address + "|Tunnel-Domain: pbx.example||";
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[0], "request " + request);
    // Outer type 1: the inner address record (3) and the data (1).
    EXPECT_EQ(lines[1], "reply 1 3:c000020a9c40 1:" + str(hex_encode(shared_string("reply"), false)));
    // A frame of type 4 with length 0, the same bytes make_tunnel_frame gives for an empty
    // payload.
    EXPECT_EQ(lines[2], "keepalive 04000000");
    EXPECT_EQ(lines[3], "again " + request);
}

TEST_F(plain_connection_test, a_second_tunnel_replaces_the_first)
{
    net_test::far_end one, two;
    // With setting_sys_adr unset, this text fills both Host and Tunnel-Domain, though the
    // connection goes to the address passed in.
    net_test::settings[setting_tunnel_server] = "x";
    tunnel_connect(shared_string("127.0.0.1"), one.port);
    std::string got;
    ASSERT_TRUE(net_test::run_until([&] {
        got += one.read_some();
        return got.find("\r\n\r\n") != std::string::npos;
    }));
    EXPECT_EQ(got, "GET / HTTP/1.1\r\nHost: x\r\nTunnel-Domain: x\r\n\r\n");
    tunnel_connect(shared_string("127.0.0.1"), two.port);
    const std::string first_key = "127.0.0.1:" + std::to_string(one.port);
    // Checked without running the loop first, so the old tunnel has to be closed inside the second
    // tunnel_connect.
    EXPECT_TRUE(log_->has("2 " + first_key + ": Lost TCP connection"));
    got.clear();
    ASSERT_TRUE(net_test::run_until([&] {
        got += two.read_some();
        // The request alone is not enough: the entry of the first tunnel must be gone as well
        // before the remaining key is checked.
        return got.find("\r\n\r\n") != std::string::npos && plain_connections.size() == 1;
    }));
    EXPECT_EQ(plain_connections.begin()->first, shared_string(("127.0.0.1:" + std::to_string(two.port)).c_str()));
}

TEST(tunnel_frame, frames_and_address_records)
{
    shared_string buffer = make_tunnel_frame(5, shared_string("abc"));
    // One type byte, a length of three bytes with the high byte first, then the payload. The
    // literal is split because "\x03abc" would read a, b and c as further hex digits.
    EXPECT_EQ(str(buffer), std::string("\x05\x00\x00\x03" "abc", 7));
    buffer.append(make_tunnel_frame(4, shared_string()));
    // An incomplete frame: it announces 5 bytes and brings 2.
    buffer.append(shared_string("\x01\x00\x00\x05" "ab", 6));
    int type = 0;
    shared_string payload;
    // Each successful read takes one frame off the front of the buffer.
    ASSERT_TRUE(read_tunnel_frame(buffer, type, payload));
    EXPECT_EQ(type, 5);
    EXPECT_EQ(str(payload), "abc");
    ASSERT_TRUE(read_tunnel_frame(buffer, type, payload));
    EXPECT_EQ(type, 4);
    EXPECT_TRUE(payload.empty());
    // The partial frame is neither returned nor consumed; its 6 bytes stay until the rest can be
    // appended.
    EXPECT_FALSE(read_tunnel_frame(buffer, type, payload));
    EXPECT_EQ(buffer.length(), 6);
    // One byte above the limit yields an empty text instead of a frame.
    EXPECT_TRUE(make_tunnel_frame(1, shared_string('x', tunnel_max_payload + 1)).empty());

    struct case_ {
        std::string bytes;
        const char* text;
    } cases[] = {
        {std::string("\xc0\x00\x02\x01\x13\xc4", 6), "192.0.2.1:5060"},
        {std::string("\xc0\x00\x02\x01\x13", 5), "192.0.2.1:4864"},
        {std::string("\xc0\x00", 2), "192.0.0.0:0"},
        {std::string("\x20\x01\x0d\xb8", 4) + std::string(11, '\0') + std::string("\x01\x00\x50", 3), "[2001:db8::1]:80"},
    };
    for (const case_& c : cases) {
        const address_port ap = address_record_from_bytes(shared_string(c.bytes.data(), int(c.bytes.size())));
        EXPECT_EQ(str(ip_port_to_string(ap)), c.text);
        // Whole records, 6 or 18 bytes, convert back to the same bytes. Shortened ones cannot,
        // since the missing part has been filled in.
        if (c.bytes.size() == 6 || c.bytes.size() == 18) {
            EXPECT_EQ(str(address_record_bytes(ap)), c.bytes);
        }
    }
}

TEST(tunnel_frame, refused_claimed_addresses)
{
    // A far end may not claim a loopback or unspecified address, in either family; ordinary
    // addresses pass.
    struct case_ {
        const char* address;
        bool refused;
    } cases[] = {
        {"127.0.0.1", true}, {"127.9.9.9", true}, {"0.0.0.0", true}, {"::1", true}, {"::", true},
        {"192.0.2.1", false}, {"2001:db8::1", false},
    };
    for (const case_& c : cases)
        EXPECT_EQ(tunnel_address_refused(ip_text_to_bytes(shared_string(c.address))), c.refused) << c.address;
    const std::string mapped = std::string(10, '\0') + "\xff\xff\x7f" + std::string("\0\0\x01", 3);
    EXPECT_TRUE(tunnel_address_refused(shared_string(mapped.data(), 16)));
    // Neither 4 nor 16 bytes long, so it is no address at all and is refused.
    EXPECT_TRUE(tunnel_address_refused(shared_string("\x01\x02", 2)));
}

} // namespace plain_connection_test_cpp

// Input of connections: recognition, the hand-over by kind, the size
// limit, "100 Continue" and pipelining; then the same against real peers
// (curl, python3 sockets, openssl s_client) on loopback.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "core/files.h"
#include "core/text_of.h"
#include "core/time_ms.h"
#include "core/usage.h"
#include "crypto/certificate_store.h"
#include "net/access_list.h"
#include "support/made_once.h"
#include "support/run_peer.h"
#include "web/http_request.h"
#include "web/web_session.h"
#include "web_test_support.h"

namespace connection_input_test_cpp {

using namespace pbx;
using namespace web_test;

namespace {

// What the fakes saw, in order.
std::vector<std::string> seen;

// Set: every note names the usage scope its handler ran in.
bool note_scope = false;
std::string scope_of() { return note_scope ? " in " + text_of(current_usage_label()) : std::string(); }

void note(const char* what, http_request& c) { seen.push_back(std::string(what) + ": " + str(c.input) + scope_of()); }
// The SIP core posts each complete message of a SIP connection.
void record_sip(const shared_string&, const shared_string& packet, const address_port&, const address_port&,
                const shared_string& transport)
{
    seen.push_back("sip: " + str(transport) + " " + str(packet) + scope_of());
}
void fake_ldap(http_request& c) { note("ldap", c); }
void fake_csta(http_request& c) { note("csta", c); }
// Requests under "/rest/" reach the REST router through the real request
// dispatch: noted as the message the dispatcher read, its header block and
// its body.
void record_rest(http_request& c, const shared_string&, const shared_string&, const shared_string& body,
                 const shared_string&, const shared_string&, const shared_string&)
{
    seen.push_back("http: " + str(c.headers) + str(body) + scope_of());
}

// The counters of the connections that took events since the counters were
// cleared, as "count <name> <events>"; the events arrived at time 0, and
// the sample at 5 s gives their number.
int64_t usage_time_zero() { return 0; }
void add_counts(std::vector<std::string>& out)
{
    const int64_t now = 5 * counter_frequency;
    for (const char* name : {"sip_all", "sip_tcp", "sip_tls", "http_all", "http_tcp", "http_tls", "ldap", "csta", "ftp"}) {
        resource_usage& counter = global_usage_by_name(name);
        counter.sample_rate(now);
        std::vector<int32_t> history;
        counter.history(now, history);
        if (history.back() > 0)
            out.push_back(std::string("count ") + name + " " + std::to_string(history.back()));
    }
}


class connection_input_fixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        seen.clear();
        handled.clear();
        net_neighbours.post_incoming_packet = record_sip;
        web_neighbours.ldap_process_request = fake_ldap;
        web_neighbours.csta_process_request = fake_csta;
    }
    // A connection in the table on a socket pair.
    http_request& connection(int kind = connection_undetermined, bool tls = false)
    {
        http_request& c = create_connection();
        peer_.attach(c);
        c.kind = kind;
        c.tls = tls;
        return c;
    }
    environment env_;
    test_support::seam_override<decltype(web_dispatch.rest_dispatch)> rest_{web_dispatch.rest_dispatch, record_rest};
    peer_end peer_;
};

const std::string csta_start("\x00\x00\x00\x20\x00\x00\x00\x01<", 9);

} // namespace

using connection_input_test = connection_input_fixture;

// The kind comes from the first bytes; bytes that begin no request method
// and no other protocol of the port are answered 400 at once and the
// connection closes.
TEST_F(connection_input_test, recognition_from_the_first_bytes)
{
    struct case_ {
        std::vector<std::string> pieces;
        int kind;
        bool refused = false;
    };
    const case_ cases[] = {
        {{"\r\nGET / HTTP/1.1\r\n"}, connection_http},
        {{" \t\r\nPOST /x HTTP/1.1\r\n"}, connection_http},
        {{"get / HTTP/1.1\r\n"}, connection_undetermined, true},
        {{"1GET"}, connection_undetermined, true},
        {{csta_start}, connection_csta},
        {{csta_start.substr(0, 8)}, connection_undetermined},
        {{csta_start.substr(0, 8), "<"}, connection_csta},
        {{"\r\n" + csta_start}, connection_csta},
        {{csta_start.substr(0, 8), "x"}, connection_undetermined, true},
        {{std::string("\x00\x01\x00\x20\x00\x00\x00\x01<", 9)}, connection_undetermined, true},
        {{std::string("\x00", 1)}, connection_undetermined},
        {{std::string("\x00", 1), "GET / HTTP/1.1\r\n"}, connection_undetermined, true},
        {{"\x16\x03\x01\x02\x00"}, connection_undetermined, true},
        {{"ZL"}, connection_undetermined},
        {{""}, connection_undetermined},
        {{"\r\n\r\n"}, connection_undetermined},
    };
    for (const case_& k : cases) {
        SCOPED_TRACE(testing::PrintToString(k.pieces));
        env_.log.emplace(log_category_webserver, 9);
        http_request& c = connection();
        std::string all;
        for (const std::string& p : k.pieces) {
            c.on_input(text(p), 0);
            all += p;
        }
        EXPECT_EQ(c.kind, k.kind);
        const std::string answer = peer_.read();
        if (k.refused) {
            EXPECT_EQ(answer.substr(0, answer.find("\r\n")), "HTTP/1.1 400 Bad Request");
            EXPECT_TRUE(c.input.empty());
            EXPECT_TRUE(c.close_after_answer);
            EXPECT_EQ(env_.log->count("3 Connection " + std::to_string(c.id) +
                                      " from 192.0.2.10: not a request, answered 400"),
                      1)
                << env_.log->all();
            // Nothing more is read.
            c.on_input(shared_string("GET / HTTP/1.1\r\n\r\n"), 0);
            EXPECT_TRUE(c.input.empty());
            EXPECT_EQ(peer_.read(), "");
        } else {
            EXPECT_EQ(answer, "");
            EXPECT_FALSE(c.close_after_answer);
            // Leading white space is only skipped for the test; an
            // incomplete message stays whole.
            EXPECT_EQ(str(c.input), all);
        }
        delete_connection(c.id);
    }
    // A recognised kind is kept: later bytes do not change it.
    http_request& c = connection();
    c.on_input(text(csta_start), 0);
    c.on_input(shared_string("GET / HTTP/1.1\r\n\r\n"), 0);
    EXPECT_EQ(c.kind, connection_csta);
}

TEST_F(connection_input_test, input_goes_to_the_handler_of_the_kind_with_its_scope_and_counters)
{
    int64_t (*saved_clock)() = usage_clock;
    usage_clock = usage_time_zero;
    note_scope = true;
    const std::string sip_options = "OPTIONS sip:pbx.test SIP/2.0\r\nContent-Length: 0\r\n\r\n";
    struct case_ {
        int kind;
        bool tls;
        std::string input;
        std::vector<std::string> expected;
        bool show_rest = false;  // also note the input left behind
    };
    // The WebSocket ping is answered with its pong, the FTP user name asks
    // for the password, the tunnel takes a frame of a type it ignores.
    const case_ cases[] = {
        {connection_sip, false, sip_options,
         {"sip: tcp " + sip_options + " in TCP SIP", "count sip_all 1", "count sip_tcp 1"}},
        {connection_websocket, false, "\x89\x02hi",
         {"answer: \x8a\x02hi in TCP Websocket", "count http_all 1", "count http_tcp 1"}},
        {connection_ldap, false, "data", {"ldap: data in TCP LDAP", "count ldap 1"}},
        {connection_csta, false, "data", {"csta: data in TCP CSTA", "count csta 1"}},
        {connection_ftp, false, "USER x\r\n", {"answer: 331 Password required.\r\n in TCP FTP", "count ftp 1"}},
        {connection_tunnel, false, std::string("\x08\x00\x00\x01x", 5), {"rest: [] in TCP TUNNEL"}, true},
        {connection_ftp_data, false, "data", {}},
        {connection_http, false, "GET /rest/ HTTP/1.1\r\n\r\n",
         {"http: GET /rest/ HTTP/1.1\r\n\r\n in TCP HTTP", "count http_all 1", "count http_tcp 1"}},
    };
    for (const case_& k : cases) {
        SCOPED_TRACE(k.kind);
        seen.clear();
        reset_resource_usage();
        http_request& c = connection(k.kind, k.tls);
        c.on_input(text(k.input), 0);
        if (const std::string answer = peer_.read(); !answer.empty())
            seen.push_back("answer: " + answer + scope_of());
        if (k.show_rest)
            seen.push_back("rest: [" + str(c.input) + "]" + scope_of());
        add_counts(seen);
        EXPECT_EQ(seen, k.expected);
        delete_connection(c.id);
    }
    reset_resource_usage();
    note_scope = false;
    usage_clock = saved_clock;
}

TEST_F(connection_input_test, the_tunnel_magic_is_honoured_only_for_listed_peers)
{
    struct case_ {
        const char* peers;
        bool tunnel;
    };
    const case_ cases[] = {
        {"", false},
        {"10.0.0.0/8 198.51.100.7", false},
        {"192.0.2.0/24", true},
        {"198.51.100.7 192.0.2.10", true},
    };
    const std::string frame("\x01\x00\x00\x02hi", 6);
    for (const case_& k : cases) {
        SCOPED_TRACE(k.peers);
        seen.clear();
        env_.log.emplace(log_category_webserver, 9);
        settings[setting_tunnel_peers] = k.peers;
        http_request& c = connection();
        const int32_t id = c.id;
        c.on_input(text("ZLB!" + frame), 0);
        if (k.tunnel) {
            ASSERT_NE(find_connection(id), nullptr);
            EXPECT_EQ(c.kind, connection_tunnel);
            // The frame behind the magic is handled in the same read: its
            // datagram names no source and is refused.
            EXPECT_TRUE(c.input.empty());
            EXPECT_EQ(env_.log->count("4 Tunnel: Refused forwarded connection claiming 0.0.0.0"), 1);
            EXPECT_EQ(env_.log->count("5 Tunnel: New connection from 192.0.2.10"), 1);
            delete_connection(id);
        } else {
            EXPECT_EQ(find_connection(id), nullptr);
            EXPECT_TRUE(seen.empty());
            EXPECT_EQ(env_.log->count("3 Tunnel: Refused connection from 192.0.2.10"), 1);
            EXPECT_EQ(peer_.read(), "");
        }
    }
}

TEST_F(connection_input_test, a_blacklisted_peer_is_not_read)
{
    http_request& c = connection();
    access_list_add_temporary(c.socket.remote_address(), 32, false, access_http, 60, shared_string());
    c.on_input(shared_string("GET /rest/ HTTP/1.1\r\n\r\n"), 0);
    EXPECT_EQ(c.kind, connection_undetermined);
    EXPECT_TRUE(c.input.empty());
    EXPECT_TRUE(seen.empty());
}

// The body a request may bring is decided by its head, before a byte of
// the body is buffered: one mebibyte for everybody, max_tcp_length for a
// logged-in domain administrator or user, no limit for the system
// administrators. The session is the one the request's cookie names.
TEST_F(connection_input_test, a_body_over_what_the_session_may_send_is_refused_at_its_head)
{
    struct case_ {
        int session;
        const char* max_tcp_length;
        int body;
        bool refused;
    };
    const case_ cases[] = {
        {3, "0", 1048576, false},
        {3, "0", 1048577, true},
        {4, "0", 1048577, true},
        {-1, "16000000", 1048577, true}, // no session at all
        {-1, "16000000", 15000000, true},
        {2, "", 1048577, true},
        {0, "0", 1048577, false},
        {1, "0", 2000000, false},
        {3, "2000000", 2000000, false},
        {3, "2000000", 2000001, true},
    };
    for (const case_& k : cases) {
        SCOPED_TRACE(std::to_string(k.session) + " " + k.max_tcp_length + " " + std::to_string(k.body));
        env_.log.emplace(log_category_webserver, 9);
        settings[setting_max_tcp_length] = k.max_tcp_length;
        http_request& c = connection();
        if (k.session >= 0)
            find_or_create_session(shared_string("limit")).type = k.session;
        const std::string head = std::string("POST /rest/upload HTTP/1.1\r\n") +
                                 (k.session >= 0 ? "Cookie: lang=en; session=limit\r\n" : "") +
                                 "Content-Length: " + std::to_string(k.body) + "\r\n\r\n";
        c.on_input(text(head), 0);
        if (!k.refused) {
            // The body is read: all of it but its last byte waits for that.
            c.on_input(text(std::string(size_t(k.body) - 1, 'u')), 0);
            EXPECT_EQ(c.status, 200);
            EXPECT_EQ(c.input.length(), int(head.size()) + k.body - 1);
            EXPECT_EQ(peer_.read(), "");
            EXPECT_FALSE(c.close_after_answer);
            delete_connection(c.id);
            session_map.clear();
            continue;
        }
        // Refused before the body came, and closed once the answer is out.
        EXPECT_EQ(c.status, 413);
        EXPECT_TRUE(c.input.empty());
        EXPECT_TRUE(c.close_after_answer);
        // Nothing more is read from the connection.
        c.on_input(text(std::string(4096, 'u')), 0);
        c.on_input(shared_string("GET /rest/ HTTP/1.1\r\n\r\n"), 0);
        EXPECT_TRUE(c.input.empty());
        EXPECT_TRUE(seen.empty());
        const std::string answer = peer_.read();
        EXPECT_EQ(answer.rfind("HTTP/1.1 413 Request entity too large\r\n", 0), 0u);
        EXPECT_NE(answer.find("<h1>The request was too long</h1>"), std::string::npos);
        EXPECT_EQ(answer.find("HTTP/1.1", 1), std::string::npos);
        EXPECT_EQ(env_.log->count("9 Return error 413 Request entity too large"), 1);
        EXPECT_EQ(env_.log->count("3 Connection " + std::to_string(c.id) + " from 192.0.2.10: The request was too long (" +
                                  std::to_string(k.body) + " bytes), answered 413"),
                  1)
            << env_.log->all();
        delete_connection(c.id);
        session_map.clear();
    }
}

// A request head ends within 64 KiB or is refused with 431, and bytes that
// pile up behind a request whose answer waits are refused with 413; either
// way the connection closes after the answer.
TEST_F(connection_input_test, heads_and_waiting_input_are_bounded)
{
    const std::string long_value(70000, 'a');
    struct case_ {
        const char* what;
        std::string input;
        bool held;           // a failed login's hold is on before
        const char* status;  // answer's status line, "" for none
        int logged_bytes;
    };
    const case_ cases[] = {
        {"a head without its end", "GET / HTTP/1.1\r\nX-A: " + long_value, false,
         "HTTP/1.1 431 Request Header Fields Too Large", 70021},
        {"a whole head over the limit", "GET / HTTP/1.1\r\nX-A: " + long_value + "\r\n\r\n", false,
         "HTTP/1.1 431 Request Header Fields Too Large", 70025},
        {"white space that never ends", std::string(70000, '\r'), false,
         "HTTP/1.1 431 Request Header Fields Too Large", 70000},
        {"a long head within the limit", "GET /rest/ HTTP/1.1\r\nX-A: " + std::string(65000, 'a') + "\r\n\r\n",
         false, "", 0},
        {"bytes piling up behind a held request", "GET /rest/ HTTP/1.1\r\n\r\n" + std::string(1200000, 'x'), true,
         "HTTP/1.1 413 Request entity too large", 1130496},
    };
    for (const case_& k : cases) {
        SCOPED_TRACE(k.what);
        env_.log.emplace(log_category_webserver, 9);
        seen.clear();
        http_request& c = connection(connection_http);
        if (k.held) {
            c.slowdown(5);
            c.requests_held = true;
        }
        // In the pieces a socket read hands over.
        for (size_t at = 0; at < k.input.size() && c.status == 200; at += 16384)
            c.on_input(text(k.input.substr(at, 16384)), 0);
        c.slowdown_timer.clear();
        c.output_held = false;
        c.requests_held = false;
        c.schedule_output();
        const std::string answer = peer_.read();
        if (!*k.status) {
            EXPECT_EQ(c.status, 200);
            EXPECT_EQ(seen.size(), 1u);
            EXPECT_FALSE(c.close_after_answer);
            delete_connection(c.id);
            continue;
        }
        EXPECT_EQ(answer.substr(0, answer.find("\r\n")), k.status) << answer.substr(0, 200);
        EXPECT_TRUE(c.input.empty());
        EXPECT_TRUE(c.close_after_answer);
        EXPECT_EQ(env_.log->count("3 Connection " + std::to_string(c.id) + " from 192.0.2.10: The request " +
                                  (k.status[9] == '4' && k.status[11] == '1' ? "head was too long (" : "was too long (") +
                                  std::to_string(k.logged_bytes) + " bytes), answered " + std::string(k.status + 9, 3)),
                  1)
            << env_.log->all();
        delete_connection(c.id);
    }
}

namespace {

// The resident set of this process in KiB.
long resident_kib()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmRSS:", 0) == 0)
            return std::stol(line.substr(6));
    return -1;
}

} // namespace

// Forty connections that hold unfinished bodies as large as they may send
// raise the resident set by tens of MiB; once they closed, it returns near
// its level before. A generous check: the measure is the whole process.
TEST_F(connection_input_test, memory_of_unfinished_bodies_is_given_back_when_their_connections_close)
{
    const int connections = 40;
    const std::string head = "POST /rest/upload HTTP/1.1\r\nContent-Length: 1000000\r\n\r\n";
    const std::string piece(60000, 'b');
    std::vector<std::unique_ptr<peer_end>> peers;
    std::vector<int32_t> ids;
    const long before = resident_kib();
    ASSERT_GT(before, 0);
    for (int i = 0; i < connections; ++i) {
        http_request& c = create_connection();
        peers.push_back(std::make_unique<peer_end>());
        peers.back()->attach(c);
        ids.push_back(c.id);
        c.on_input(text(head), 0);
        for (int n = 0; n < 15; ++n)
            c.on_input(text(piece), 0);
        ASSERT_EQ(c.input.length(), int(head.size() + 15 * piece.size()));
    }
    const long peak = resident_kib();
    for (int32_t id : ids)
        delete_connection(id);
    const long after = resident_kib();
    // The buffers were resident: 40 bodies of 900 kB.
    EXPECT_GT(peak - before, 20000) << before << " " << peak << " " << after;
    EXPECT_LT(after - before, (peak - before) / 4) << before << " " << peak << " " << after;
    EXPECT_TRUE(seen.empty());
}

TEST_F(connection_input_test, expect_100_continue_is_answered_once_per_request_before_its_body)
{
    http_request& c = connection();
    c.on_input(shared_string("POST /rest/a HTTP/1.1\r\nExpect: 100-Continue ; x=1\r\nContent-Length: 6\r\n\r\n"), 0);
    EXPECT_EQ(peer_.read(), "HTTP/1.1 100 Continue\r\n\r\n");
    c.on_input(shared_string("ab"), 0);
    c.on_input(shared_string("cd"), 0);
    EXPECT_EQ(peer_.read(), "");
    EXPECT_TRUE(seen.empty());
    // The body completes; the next request asks again and has a body
    // already, with another version word.
    c.on_input(shared_string("efPOST /rest/b HTTP/1.0\r\nexpect: 100-continue\r\nContent-Length: 1\r\n\r\nz"), 0);
    EXPECT_EQ(peer_.read(), "HTTP/1.0 100 Continue\r\n\r\n");
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].substr(0, 19), "http: POST /rest/a ");
    EXPECT_EQ(seen[0].substr(seen[0].size() - 6), "abcdef");
    EXPECT_EQ(seen[1].substr(seen[1].size() - 1), "z");
    EXPECT_FALSE(c.continue_sent);
    // Other expectations get nothing.
    c.on_input(shared_string("POST /rest/c HTTP/1.1\r\nExpect: 200-ok\r\nContent-Length: 1\r\n\r\n"), 0);
    EXPECT_EQ(peer_.read(), "");
}

namespace {

void delete_on_first(http_request& c, const shared_string&, const shared_string& path, const shared_string&,
                     const shared_string&, const shared_string&, const shared_string&)
{
    seen.push_back("http: " + str(path));
    delete_connection(c.id);
}

void upgrade_on_first(http_request& c, const shared_string&, const shared_string& path, const shared_string&,
                      const shared_string&, const shared_string&, const shared_string&)
{
    seen.push_back("http: " + str(path));
    c.kind = connection_websocket;
}

} // namespace

TEST_F(connection_input_test, pipelined_requests_are_handled_in_order_until_the_kind_changes)
{
    const std::string two =
        "GET /rest/1 HTTP/1.1\r\n\r\n\r\nGET /rest/2 HTTP/1.1\r\nContent-Length: 2\r\n\r\nxyGET /rest/3";
    http_request& c = connection();
    c.on_input(text(two), 0);
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0], "http: GET /rest/1 HTTP/1.1\r\n\r\n");
    EXPECT_EQ(seen[1], "http: GET /rest/2 HTTP/1.1\r\nContent-Length: 2\r\n\r\nxy");
    EXPECT_EQ(str(c.input), "GET /rest/3");

    // A handler that ends its connection stops the loop.
    {
        seen.clear();
        test_support::seam_override rest(web_dispatch.rest_dispatch, delete_on_first);
        http_request& ended = connection();
        const int32_t id = ended.id;
        ended.on_input(text(two), 0);
        EXPECT_EQ(seen, std::vector<std::string>{"http: /rest/1"});
        EXPECT_EQ(find_connection(id), nullptr);
    }

    // An upgrade leaves the rest to the new kind's handler.
    {
        seen.clear();
        test_support::seam_override rest(web_dispatch.rest_dispatch, upgrade_on_first);
        http_request& upgraded = connection();
        upgraded.on_input(text(two), 0);
        EXPECT_EQ(seen, std::vector<std::string>{"http: /rest/1"});
        EXPECT_EQ(upgraded.kind, connection_websocket);
        EXPECT_EQ(str(upgraded.input).substr(0, 13), "\r\nGET /rest/2");
    }
}

// ---- real peers ----

namespace {

// Runs a peer program beside the server until it ends; its output.
std::string serve_peer(test_server& server, const std::string& command, int ms = 20000)
{
    peer::process p(command);
    EXPECT_TRUE(server.run_until([&] { return p.wait(0); }, ms)) << command;
    return p.output();
}

// The address lengths of the accepted connections' peers.
std::vector<int> remote_lengths;
void count_accept(http_request& c) { remote_lengths.push_back(c.socket.remote_address().address.length()); }

} // namespace

TEST_F(connection_input_test, curl_reuses_the_connection_and_sends_head)
{
    test_server server;
    test_support::seam_override rest(web_dispatch.rest_dispatch, answer_rest);
    remote_lengths.clear();
    server.on_accept = count_accept;
    const std::string url = "http://127.0.0.1:" + std::to_string(server.port);
    const std::string out =
        serve_peer(server, "exec curl -s -v -o /dev/null -o /dev/null " + url + "/rest/ " + url + "/rest/big 2>&1");
    EXPECT_NE(out.find("Re-using existing connection"), std::string::npos) << out;
    // One connection for both requests; an IPv4 peer has a 4-byte address.
    EXPECT_EQ(remote_lengths, std::vector<int>{4});
    EXPECT_EQ(handled, (std::vector<std::string>{"GET /rest/", "GET /rest/big"}));

    // Beside an IPv6-only listener on the same port, IPv4 peers still
    // arrive as 4-byte addresses and IPv6 peers as 16 bytes.
    if (server.listen_ipv6()) {
        remote_lengths.clear();
        serve_peer(server, "exec curl -s -o /dev/null " + url + "/rest/ http://[::1]:" + std::to_string(server.port) +
                               "/rest/");
        std::sort(remote_lengths.begin(), remote_lengths.end());
        EXPECT_EQ(remote_lengths, (std::vector<int>{4, 16}));
    }

    const std::string head = serve_peer(server, "exec curl -s -I " + url + "/rest/big");
    EXPECT_EQ(head.rfind("HTTP/1.1 200 Ok\r\n", 0), 0u) << head;
    EXPECT_NE(head.find("Keep-Alive: timeout=15\r\n"), std::string::npos);
    EXPECT_EQ(head.find("Content-Length"), std::string::npos);
    EXPECT_EQ(handled.back(), "HEAD /rest/big");
}

TEST_F(connection_input_test, curl_waits_for_our_100_continue)
{
    test_server server;
    test_support::seam_override rest(web_dispatch.rest_dispatch, answer_rest);
    char dir[] = "/tmp/pbx_web_XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::string file = std::string(dir) + "/upload";
    std::ofstream(file) << std::string(100 * 1024, 'p');
    const std::string out = serve_peer(
        server, "exec curl -s -v --expect100-timeout 20 -H 'Expect: 100-continue' --data-binary @" + file +
                    " http://127.0.0.1:" + std::to_string(server.port) + "/rest/upload 2>&1");
    EXPECT_NE(out.find("< HTTP/1.1 100 Continue"), std::string::npos) << out;
    EXPECT_NE(out.find("received 102400 bytes"), std::string::npos) << out;
    unlink(file.c_str());
    rmdir(dir);
}

TEST_F(connection_input_test, curl_upload_above_one_mebibyte_gets_one_413)
{
    test_server server;
    test_support::seam_override rest(web_dispatch.rest_dispatch, answer_rest);
    settings[setting_max_tcp_length] = "0";
    char dir[] = "/tmp/pbx_web_XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::string file = std::string(dir) + "/upload";
    std::ofstream(file) << std::string(1536 * 1024, 'p');
    const std::string out = serve_peer(server, "exec curl -s -i -H 'Expect:' --data-binary @" + file +
                                                   " http://127.0.0.1:" + std::to_string(server.port) + "/rest/upload");
    EXPECT_EQ(out.rfind("HTTP/1.1 413 Request entity too large\r\n", 0), 0u) << out.substr(0, 300);
    EXPECT_EQ(out.find("HTTP/1.1", 1), std::string::npos);
    EXPECT_EQ(env_.log->count("9 Return error 413 Request entity too large"), 1);
    EXPECT_TRUE(handled.empty());
    unlink(file.c_str());
    rmdir(dir);
}

namespace {

// A python3 client: sends data at once on one socket, then prints what
// comes back until the server closes or wait seconds pass.
std::string python_client(int port, const std::string& data_literal, double wait)
{
    return "exec python3 -c '\n"
           "import socket, sys\n"
           "s = socket.create_connection((\"127.0.0.1\", " +
           std::to_string(port) + "))\n" + "s.sendall(" + data_literal + ")\n" + "s.settimeout(" +
           std::to_string(wait) +
           ")\n"
           "out = b\"\"\n"
           "try:\n"
           "    while True:\n"
           "        d = s.recv(65536)\n"
           "        if not d:\n"
           "            out += b\"<closed>\"\n"
           "            break\n"
           "        out += d\n"
           "except socket.timeout:\n"
           "    out += b\"<open>\"\n"
           "sys.stdout.buffer.write(out)\n'";
}

} // namespace

// Bytes that are not a request, from a real socket: answered 400 and closed
// at once, not at the idle time-out.
TEST_F(connection_input_test, python_bytes_that_are_not_http_are_answered_400_and_closed)
{
    test_server server;
    const char* const literals[] = {"b\"get / HTTP/1.1\\r\\n\\r\\n\"", "b\"\\x00\\x01\"",
                                    "b\"\\x16\\x03\\x01\\x00\\x05hello\""};
    for (const char* literal : literals) {
        SCOPED_TRACE(literal);
        const std::string out = serve_peer(server, python_client(server.port, literal, 10));
        EXPECT_EQ(out.rfind("HTTP/1.1 400 Bad Request\r\n", 0), 0u) << out;
        EXPECT_EQ(out.size() > 8 ? out.substr(out.size() - 8) : out, "<closed>") << out;
    }
}

TEST_F(connection_input_test, python_pipelined_requests_are_answered_in_order)
{
    test_server server;
    test_support::seam_override rest(web_dispatch.rest_dispatch, answer_rest);
    const std::string out = serve_peer(
        server, python_client(server.port,
                              "b\"GET /rest/json HTTP/1.1\\r\\nHost: a\\r\\n\\r\\n"
                              "POST /rest/form HTTP/1.1\\r\\nContent-Length: 3\\r\\nConnection: close\\r\\n\\r\\nabc\"",
                              10));
    EXPECT_EQ(handled, (std::vector<std::string>{"GET /rest/json", "POST /rest/form"}));
    const size_t first = out.find("HTTP/1.1 200 Ok\r\nCache-Control: no-cache\r\n");
    const size_t second = out.find("received 3 bytes<closed>");
    EXPECT_EQ(first, 0u) << out.substr(0, 200);
    EXPECT_NE(second, std::string::npos) << out.substr(out.size() > 200 ? out.size() - 200 : 0);
}

TEST_F(connection_input_test, python_tunnel_magic_with_loopback_absent_from_and_listed_in_tunnel_peers)
{
    test_server server;
    settings[setting_tunnel_peers] = "10.0.0.0/8";
    std::string out = serve_peer(server, python_client(server.port, "b\"ZLB!\\x01\\x00\\x00\\x01x\"", 10));
    EXPECT_EQ(out, "<closed>");
    EXPECT_EQ(env_.log->count("3 Tunnel: Refused connection from 127.0.0.1"), 1);
    EXPECT_TRUE(seen.empty());

    settings[setting_tunnel_peers] = "10.0.0.0/8 127.0.0.1";
    out = serve_peer(server, python_client(server.port, "b\"ZLB!\\x01\\x00\\x00\\x01x\"", 0.5));
    EXPECT_EQ(out, "<open>");
    EXPECT_EQ(env_.log->count("5 Tunnel: New connection from 127.0.0.1"), 1);
    // The frame's datagram names no source and is refused.
    EXPECT_EQ(env_.log->count("4 Tunnel: Refused forwarded connection claiming 0.0.0.0"), 1);
}

namespace {

void send_early(http_request& c) { c.send(shared_string("early bytes\r\n")); }

// A self-signed server certificate for the TLS listener, made once per
// build tree.
std::string tls_material()
{
    const std::string dir = std::string(PBX_BINARY_DIR) + "/web_tls";
    const bool made = made_once::folder(
        dir, "done",
        {{"make.sh", "openssl req -x509 -newkey rsa:2048 -nodes -keyout key.pem -out cert.pem -days 30 "
                     "-subj /CN=pbx.test 2>/dev/null && touch done\n"}});
    return made ? dir : std::string();
}

} // namespace

TEST_F(connection_input_test, openssl_s_client_completes_without_a_certificate_request)
{
    const std::string material = tls_material();
    ASSERT_FALSE(material.empty()) << "openssl could not make a certificate";
    certificate_record own;
    certificate_store_add(own, shared_string("default"), shared_string(),
                          load_file(text(material + "/cert.pem")), load_file(text(material + "/key.pem")));
    ASSERT_FALSE(own.chain.empty());
    test_server server(true);
    test_support::seam_override rest(web_dispatch.rest_dispatch, answer_rest);

    server.on_accept = send_early;
    char dir[] = "/tmp/pbx_web_XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::string request = std::string(dir) + "/request";
    std::ofstream(request) << "GET /rest/ HTTP/1.1\r\nHost: pbx.test\r\nConnection: close\r\n\r\n";
    peer::process client("exec openssl s_client -connect 127.0.0.1:" + std::to_string(server.port) +
                             " -msg -ign_eof",
                         request);
    EXPECT_TRUE(server.run_until([&] { return client.wait(0); }, 20000));
    const std::string out = client.output();
    EXPECT_NE(out.find("ServerHelloDone"), std::string::npos) << out;
    EXPECT_EQ(out.find("CertificateRequest"), std::string::npos) << out;
    // Bytes written before the handshake finished arrive after it, before
    // the answer.
    const size_t early = out.find("early bytes");
    const size_t answer = out.find("HTTP/1.1 200 Ok");
    ASSERT_NE(early, std::string::npos) << out;
    ASSERT_NE(answer, std::string::npos) << out;
    EXPECT_LT(early, answer);
    EXPECT_LT(out.find("Finished"), early);
    EXPECT_EQ(handled, std::vector<std::string>{"GET /rest/"});
    certificate_store.erase(shared_string("default"));
    unlink(request.c_str());
    rmdir(dir);
}

// A TLS connection that ended, by an alert the server sent or received or
// by a close_notify, is closed as soon as the alert is out, whatever the
// peer does afterwards (python3's ssl module, and hand-made records).
TEST_F(connection_input_test, python_tls_connections_close_right_after_an_alert)
{
    const std::string material = tls_material();
    ASSERT_FALSE(material.empty()) << "openssl could not make a certificate";
    certificate_record own;
    certificate_store_add(own, shared_string("default"), shared_string(),
                          load_file(text(material + "/cert.pem")), load_file(text(material + "/key.pem")));
    ASSERT_FALSE(own.chain.empty());
    test_server server(true);
    struct case_ {
        const char* mode;
        const char* expected;
        const char* logged; // the end of the log line
    };
    const case_ cases[] = {
        {"plain", "alert 2 10\n<closed>\n", "TLS failed, closing"},
        {"fatal_alert", "<closed>\n", "TLS failed, closing"},
        {"close_notify", "handshake TLSv1.2\nclose_notify answered\n<closed>\n", "TLS closed, closing"},
        {"bad_record", "handshake TLSv1.2\nanswered\n<closed>\n", "TLS failed, closing"},
        {"unknown_type", "alert 2 10\n<closed>\n", "TLS failed, closing"},
        {"hello_request", "alert 2 10\n<closed>\n", "TLS failed, closing"},
    };
    for (const case_& k : cases) {
        SCOPED_TRACE(k.mode);
        env_.log.emplace(log_category_webserver, 9);
        const std::string out = serve_peer(server, "exec python3 " + std::string(PBX_SOURCE_DIR) +
                                                       "/tests/web/tls_end_peer.py " + std::to_string(server.port) +
                                                       " " + k.mode);
        EXPECT_EQ(out, k.expected);
        EXPECT_TRUE(server.run_until([] { return connection_table.empty(); }, 2000));
        int logged = 0;
        for (const std::string& line : env_.log->lines(log_category_webserver))
            logged += line.rfind("5 Connection ", 0) == 0 && line.find(" from 127.0.0.1: ") != std::string::npos &&
                      line.size() > strlen(k.logged) && line.compare(line.size() - strlen(k.logged), std::string::npos, k.logged) == 0;
        EXPECT_EQ(logged, 1) << env_.log->all();
    }
    certificate_store.erase(shared_string("default"));
}

} // namespace connection_input_test_cpp

#include "web/accept.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <memory>
#include <vector>

#include "app/main_loop.h"
#include "app/loop_fixture.h"
#include "core/time_ms.h"
#include "db/settings_store.h"
#include "net/plain_connection.h"
#include "support/log_capture.h"
#include "support/run_peer.h"

namespace accept_test_cpp {

using namespace pbx;
using loop_test::tcp_peer;

namespace {

// Passes until the connection table holds n objects (or a second passed).
void accept_until(std::size_t n)
{
    for (int i = 0; i < 50 && connection_table.size() < n; ++i)
        main_loop_pass(20);
}

// The single listener of the test.
listen_port_entry& the_listener() { return listener_list.back(); }

class accept_test : public loop_test::fixture {};

} // namespace

// Up to http_threads objects are admitted; the next connection is accepted
// and closed at once with one line, and uses no connection id.
TEST_F(accept_test, connections_past_the_limit_are_closed_at_once)
{
    test_support::log_capture log(log_category_webserver, 9);
    ctrl_write_setting(setting_http_threads, shared_string("500"));
    // 499 objects without sockets already in the table, each past its
    // first request: none can make room.
    for (int i = 0; i < 499; ++i)
        create_connection().message_seen = true;
    const int port = loop_test::add_listener(listen_kind_web);
    tcp_peer admitted(port);
    accept_connection(the_listener());
    EXPECT_EQ(connection_table.size(), 500u);
    connection_table.rbegin()->second.message_seen = true;
    const int32_t next = next_connection_id;

    tcp_peer refused(port);
    accept_connection(the_listener());
    EXPECT_EQ(connection_table.size(), 500u);
    EXPECT_EQ(next_connection_id, next);
    EXPECT_EQ(refused.read_for(2000), "");
    EXPECT_TRUE(log.has("3 Current number of requests 500 has reached maximum 500, connections not accepted"))
        << log.all();
}

// At the limit the oldest connection that never completed a request makes
// room for the newcomer; once every connection has completed one, the
// newcomer is refused as before.
TEST_F(accept_test, at_the_limit_the_oldest_connection_without_a_request_makes_room)
{
    test_support::log_capture log(log_category_webserver, 9);
    ctrl_write_setting(setting_http_threads, shared_string("20"));
    std::vector<int32_t> ids;
    for (int i = 0; i < 19; ++i) {
        http_request& c = create_connection();
        c.message_seen = i != 4 && i != 8;
        ids.push_back(c.id);
    }
    const int port = loop_test::add_listener(listen_kind_web);
    tcp_peer first(port), second(port), third(port);
    accept_connection(the_listener());
    ASSERT_EQ(connection_table.size(), 20u);

    accept_connection(the_listener());
    EXPECT_EQ(connection_table.size(), 20u);
    EXPECT_EQ(find_connection(ids[4]), nullptr);
    EXPECT_NE(find_connection(ids[8]), nullptr);
    EXPECT_TRUE(log.has("3 Connection " + std::to_string(ids[4]) + " from 0.0.0.0:0 closed to make room: no complete "
                        "request")) << log.all();

    for (auto& entry : connection_table)
        entry.second.message_seen = true;
    log.clear();
    accept_connection(the_listener());
    EXPECT_EQ(connection_table.size(), 20u);
    EXPECT_EQ(third.read_for(2000), "");
    EXPECT_TRUE(log.has("3 Current number of requests 20 has reached maximum 20, connections not accepted"))
        << log.all();
}

// One address holds at most a tenth of the limit; an address the access
// list allows is not bounded.
TEST_F(accept_test, one_address_holds_a_tenth_of_the_limit_unless_allowed)
{
    test_support::log_capture log(log_category_webserver, 9);
    ctrl_write_setting(setting_http_threads, shared_string("30"));
    const int port = loop_test::add_listener(listen_kind_web);
    for (const bool allowed : {false, true}) {
        SCOPED_TRACE(allowed ? "allowed" : "not listed");
        loop_test::delete_all_connections();
        access_list_clear();
        log.clear();
        if (allowed)
            access_list_add_manual(address_port(loop_test::loopback(), 0), 32, true, 1);
        std::vector<std::unique_ptr<tcp_peer>> peers;
        for (int i = 0; i < 4; ++i) {
            peers.push_back(std::make_unique<tcp_peer>(port));
            accept_connection(the_listener());
        }
        EXPECT_EQ(connection_table.size(), allowed ? 4u : 3u);
        EXPECT_EQ(log.has("3 Connections from 127.0.0.1 have reached 3, connection not accepted"), !allowed)
            << log.all();
        if (!allowed) {
            EXPECT_EQ(peers.back()->read_for(2000), "");
        }
    }
}

// A connection must complete a request head (web) or a SIP message within
// the head time-out, however it trickles; FTP connections may stay silent.
TEST_F(accept_test, a_connection_without_a_complete_request_is_closed_at_the_head_time_out)
{
    test_support::log_capture log(log_category_webserver, 9);
    access_list_add_manual(address_port(loop_test::loopback(), 0), 32, true, 1);
    struct case_ {
        int kind;
        std::string sent;
        bool closed;
    };
    const case_ cases[] = {
        {listen_kind_web, "", true},
        {listen_kind_web, "GET / HTTP/1.1\r\nHost: a.example.com\r\n", true},
        {listen_kind_web, "GET / HTTP/1.1\r\nHost: a.example.com\r\n\r\n", false},
        {listen_kind_sip, "OPTIONS sip:a.example.com SIP/2.0\r\nVia: SIP/2.0/TCP 127.0.0.1:5", true},
        {listen_kind_sip,
         "OPTIONS sip:a.example.com SIP/2.0\r\nVia: SIP/2.0/TCP 127.0.0.1:5060;branch=z9hG4bK1\r\n"
         "From: <sip:b@a.example.com>;tag=1\r\nTo: <sip:a.example.com>\r\nCall-ID: head1\r\n"
         "CSeq: 1 OPTIONS\r\nMax-Forwards: 70\r\nContent-Length: 0\r\n\r\n",
         false},
    };
    for (const case_& c : cases) {
        SCOPED_TRACE(std::to_string(c.kind) + " " + c.sent);
        listen_ports_reset();
        loop_test::delete_all_connections();
        log.clear();
        const int port = loop_test::add_listener(c.kind);
        tcp_peer client(port);
        const int32_t id = next_connection_id;
        accept_connection(the_listener());
        http_request* conn = find_connection(id);
        ASSERT_NE(conn, nullptr);
        ASSERT_TRUE(conn->head_timer.armed());
        const int64_t left = conn->head_timer.position->first - ticks_now();
        EXPECT_LE(left, 10 * counter_frequency);
        EXPECT_GT(left, 9 * counter_frequency);
        if (!c.sent.empty()) {
            client.write(c.sent);
            for (int i = 0; i < 50 && find_connection(id) && find_connection(id)->input.empty() &&
                            !find_connection(id)->message_seen;
                 ++i)
                main_loop_pass(20);
        }
        conn = find_connection(id);
        ASSERT_NE(conn, nullptr);
        conn->head_timer.argument.call();
        EXPECT_EQ(find_connection(id) == nullptr, c.closed);
        bool logged = false;
        for (const std::string& l : log.lines())
            logged = logged || (l.rfind("5 Connection " + std::to_string(id) + " from 127.0.0.1:", 0) == 0 &&
                                l.ends_with(" closed: no complete request within 10 s"));
        EXPECT_EQ(logged, c.closed) << log.all();
    }
    for (const int kind : {listen_kind_ftp, listen_kind_ftp_data}) {
        listen_ports_reset();
        loop_test::delete_all_connections();
        const int port = loop_test::add_listener(kind);
        tcp_peer client(port);
        const int32_t id = next_connection_id;
        accept_connection(the_listener());
        ASSERT_NE(find_connection(id), nullptr);
        EXPECT_FALSE(find_connection(id)->head_timer.armed()) << kind;
    }
}

// curl past http_threads = 2: the extra request gets an empty reply at
// once, one log line each.
TEST_F(accept_test, curl_past_the_limit_gets_an_empty_reply)
{
    test_support::log_capture log(log_category_webserver, 9);
    ctrl_write_setting(setting_http_threads, shared_string("2"));
    access_list_add_manual(address_port(loop_test::loopback(), 0), 32, true, 1);
    const int port = loop_test::add_listener(listen_kind_web);
    tcp_peer first(port), second(port);
    accept_until(2);
    ASSERT_EQ(connection_table.size(), 2u);
    // Both have completed a request: neither makes room for curl.
    for (auto& entry : connection_table)
        entry.second.message_seen = true;
    const std::string url = "http://127.0.0.1:" + std::to_string(port) + "/";
    for (int round = 0; round < 2; ++round) {
        log.clear();
        peer::background curl("curl -s -o /dev/null -w '%{http_code}' --max-time 10 " + url + "; echo \" $?\"");
        // The loop runs until curl has its answer (a slow start of curl on
        // a loaded machine must not outlast the loop).
        std::string result;
        std::atomic<bool> answered{false};
        std::thread reader([&] {
            result = curl.line();
            answered = true;
        });
        for (int i = 0; i < 750 && !answered; ++i)
            main_loop_pass(20);
        reader.join();
        // curl: "Empty reply from server" is exit code 52.
        EXPECT_EQ(result, "000 52");
        EXPECT_EQ(log.count("3 Current number of requests 2 has reached maximum 2, connections not accepted"), 1);
    }
    EXPECT_EQ(connection_table.size(), 2u);
}

// A blocked address is held max_tcp_keep x (limit - n) / limit ms, closed
// at once below 10 ms, and never served.
TEST_F(accept_test, blocked_addresses_are_held_by_the_room_left)
{
    test_support::log_capture log(log_category_webserver, 9);
    struct case_ {
        const char* max_tcp_keep;
        int objects; // already in the table
        int hold;    // ms; below 10: closed at once
    };
    const case_ cases[] = {
        {"1000", 0, 1000},
        {"1000", 250, 500},
        {"1000", 499, 2},
        {"0", 0, 0},
        {"5000", 0, 5000},
    };
    const int port = loop_test::add_listener(listen_kind_web);
    for (const case_& c : cases) {
        SCOPED_TRACE(std::string(c.max_tcp_keep) + " " + std::to_string(c.objects));
        loop_test::delete_all_connections();
        access_list_clear();
        log.clear();
        ctrl_write_setting(setting_max_tcp_keep, shared_string(c.max_tcp_keep));
        for (int i = 0; i < c.objects; ++i)
            create_connection();
        tcp_peer blocked(port);
        access_list_add_temporary(address_port(loop_test::loopback(), 0), 32, false, access_http, 60,
                                  shared_string("test"));
        const int32_t id = next_connection_id;
        accept_connection(the_listener());
        EXPECT_EQ(next_connection_id, id + 1);
        bool logged = false;
        for (const std::string& l : log.lines())
            logged = logged || (l.rfind("8 Accept connection from blacklisted address 127.0.0.1:", 0) == 0 &&
                                l.ends_with(" for " + std::to_string(c.hold) + " ms"));
        EXPECT_TRUE(logged) << log.all();
        http_request* held = find_connection(id);
        if (c.hold < 10) {
            EXPECT_EQ(held, nullptr);
            EXPECT_EQ(blocked.read_for(1000), "");
        } else {
            ASSERT_NE(held, nullptr);
            EXPECT_EQ(held->kind, connection_undetermined);
            EXPECT_FALSE(held->tls);
            EXPECT_EQ(held->idle_timeout_ms, c.hold);
            ASSERT_TRUE(held->idle_timer.armed());
            const int64_t left = held->idle_timer.position->first - ticks_now();
            EXPECT_LE(left, int64_t(c.hold) * counter_frequency / 1000);
            EXPECT_GT(left, int64_t(c.hold - 200) * counter_frequency / 1000);
        }
    }
}

// Kinds: the first idle time-out and the FTP greeting; TLS flag and kind
// copied; unlisted addresses reported to the accounting with weight 2,
// listed ones not.
TEST_F(accept_test, admitted_connections_take_their_listener_s_kind)
{
    test_support::log_capture log(log_category_webserver, 9);
    log.also(log_category_packets, 9);
    ctrl_write_setting(setting_web_timeout, shared_string("45"));
    struct case_ {
        int kind;
        bool tls;
        int listed;
        int timeout_ms;
        std::string greeting;
        int type;
    };
    const case_ cases[] = {
        {listen_kind_web, false, 0, 45000, "", access_http},
        {listen_kind_web, true, 0, 45000, "", access_http},
        {listen_kind_sip, false, 0, 8000, "", access_tcp},
        {listen_kind_sip, true, 1, 8000, "", access_tcp},
        {listen_kind_ftp, false, 0, 3000, "220 Zantro PBX.\r\n", access_http},
        {listen_kind_ldap, false, 1, 45000, "", access_http},
    };
    for (const case_& c : cases) {
        SCOPED_TRACE(std::to_string(c.kind) + (c.tls ? " tls" : "") + (c.listed ? " listed" : ""));
        listen_ports_reset();
        access_list_clear();
        failure_records_clear();
        log.clear();
        const int port = loop_test::add_listener(c.kind, c.tls);
        if (c.listed)
            access_list_add_temporary(address_port(loop_test::loopback(), 0), 32, true, c.type, 60,
                                      shared_string("test"));
        tcp_peer client(port);
        const int32_t id = next_connection_id;
        accept_connection(the_listener());
        http_request* conn = find_connection(id);
        ASSERT_NE(conn, nullptr);
        EXPECT_EQ(conn->kind, c.kind);
        EXPECT_EQ(conn->tls, c.tls);
        EXPECT_EQ(conn->tls_engine.use_session_cache, 1);
        EXPECT_EQ(conn->idle_timeout_ms, c.timeout_ms);
        EXPECT_EQ(client.read_for(c.greeting.empty() ? 50 : 500), c.greeting);
        const address_port remote = conn->socket.remote_address();
        EXPECT_EQ(failure_weight(remote, c.type), c.listed ? 0 : 2);
        EXPECT_TRUE(log.has("9 Accept connection " + std::to_string(id) + " from 127.0.0.1", log_category_webserver))
            << log.all();
        if (c.kind == listen_kind_ftp) {
            EXPECT_TRUE(log.has("8 FTP: > 220 Zantro PBX.", log_category_webserver));
        }
    }
}

// A SIP connection from a watched address is logged as a packet line; the
// same address on another port as a web server line.
TEST_F(accept_test, watched_sip_addresses_are_logged_with_the_packets)
{
    test_support::log_capture log(log_category_packets, 9);
    log.also(log_category_webserver, 9);
    ctrl_write_setting(setting_log_sip_watchlist, shared_string("192.0.2.9 127.0.0.1"));
    const int sip_port = loop_test::add_listener(listen_kind_sip);
    tcp_peer sip(sip_port);
    const int32_t sip_id = next_connection_id;
    accept_connection(listener_list.back());
    const int web_port = loop_test::add_listener(listen_kind_web);
    tcp_peer web(web_port);
    const int32_t web_id = next_connection_id;
    accept_connection(listener_list.back());
    EXPECT_TRUE(log.has("5 Accept connection " + std::to_string(sip_id) + " from 127.0.0.1", log_category_packets))
        << log.all();
    EXPECT_TRUE(log.has("9 Accept connection " + std::to_string(web_id) + " from 127.0.0.1", log_category_webserver))
        << log.all();
}

// An accept that finds no connection removes its object; the id is spent.
TEST_F(accept_test, a_failed_accept_spends_its_id)
{
    test_support::log_capture log(log_category_webserver, 9);
    loop_test::add_listener(listen_kind_web);
    const int32_t id = next_connection_id;
    accept_connection(the_listener());
    EXPECT_EQ(find_connection(id), nullptr);
    EXPECT_EQ(next_connection_id, id + 1);
    EXPECT_TRUE(log.has("3 Could not accept connection"));
}

// curl as an FTP client: the first line it shows from the server is the
// greeting.
TEST_F(accept_test, curl_reads_the_ftp_greeting_first)
{
    access_list_add_manual(address_port(loop_test::loopback(), 0), 32, true, 1);
    const int port = loop_test::add_listener(listen_kind_ftp);
    peer::background curl("curl -v --max-time 2 ftp://127.0.0.1:" + std::to_string(port) +
                          "/ 2>&1 | grep '^< ' | head -n 1 | tr -d '\\r'");
    std::string first;
    std::thread reader([&] { first = curl.line(); });
    for (int i = 0; i < 150 && connection_table.empty(); ++i)
        main_loop_pass(20);
    for (int i = 0; i < 150; ++i)
        main_loop_pass(20);
    reader.join();
    EXPECT_EQ(first, "< 220 Zantro PBX.");
}

} // namespace accept_test_cpp

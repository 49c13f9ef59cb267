#include "app/main_loop.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <sys/resource.h>

#include "accounts/neighbours.h"
#include "accounts/trunks.h"
#include "app/maintenance.h"
#include "app/metrics.h"
#include "app/options.h"
#include "app/syslog_store.h"
#include "bus/dispatch.h"
#include "bus/catalogue.h"
#include "bus/neighbours.h"
#include "bus/queues.h"
#include "bus/tlv.h"
#include "core/program.h"
#include "core/settings_reader.h"
#include "core/time_ms.h"
#include "db/schema.h"
#include "db/settings_store.h"
#include "loop_fixture.h"
#include "cti/csta/csta_transport.h"
#include "net/client_connection.h"
#include "net/ip_utils.h"
#include "net/plain_connection.h"
#include "plat/clock.h"
#include "plat/net_info.h"
#include "plat/poll_set.h"
#include "support/free_ports.h"
#include "support/log_capture.h"
#include "support/seam_override.h"
#include "web/accept.h"

namespace main_loop_test_cpp {

using namespace pbx;
using loop_test::tcp_peer;
using loop_test::udp_peer;

namespace {

struct received {
    std::string source;
    std::string data;
    std::string sender;
    std::string local;
};
std::vector<received> got;

std::string text(const address_port& a) { return text_of(ip_port_to_string(a)); }

// A test's text as a SIP datagram the SIP sockets hand on: the text, then
// the blank line that ends a header block.
std::string sip_datagram(const std::string& text) { return text + "\r\n\r\n"; }
std::string sip_text(const shared_string& datagram)
{
    std::string t = text_of(datagram);
    if (t.size() >= 4 && t.compare(t.size() - 4, 4, "\r\n\r\n") == 0)
        t.resize(t.size() - 4);
    return t;
}

// What the SIP sockets hand to the server half, with the position of the
// socket ("udp:<position>"), the sender and the local address.
void record_sip(const shared_string& label, const shared_string& packet, const address_port& local,
                const address_port& remote, const shared_string&)
{
    const std::string l = text_of(label);
    got.push_back({"sip " + l.substr(l.find(':') + 1), sip_text(packet), text(remote), text(local)});
}

// The account whose syslog the store keeps for the loopback's datagrams,
// and, while a test captures the SNMP log, that capture.
constexpr int32_t syslog_account = 1;
test_support::log_capture* snmp_log = nullptr;
std::size_t snmp_lines_seen = 0;

// Moves what the syslog store kept and what the SNMP responder said of a
// sender (none is trusted here) into got, as they were served: called
// before a TFTP request, served after both, and before got is read.
void collect()
{
    std::deque<syslog_message>& kept = syslog_messages[syslog_account];
    for (const syslog_message& m : kept)
        got.push_back({"syslog", text_of(m.text), "", ""});
    kept.clear();
    if (!snmp_log)
        return;
    const std::vector<std::string> lines = snmp_log->lines();
    const std::string untrusted = "non-trusted source ";
    for (std::size_t i = snmp_lines_seen; i < lines.size(); ++i) {
        const std::size_t at = lines[i].find(untrusted);
        if (at != std::string::npos)
            got.push_back({"snmp", "", lines[i].substr(at + untrusted.size()), ""});
    }
    snmp_lines_seen = lines.size();
}

void record_tftp(udp_socket&, const shared_string& data, const address_port& sender)
{
    collect();
    got.push_back({"tftp", text_of(data), text(sender), ""});
}
void record_session(udp_session& session, const shared_string& data, const address_port& sender)
{
    got.push_back(
        {"session " + std::to_string(reinterpret_cast<intptr_t>(session.owner)), text_of(data), text(sender), ""});
}

std::vector<std::string> sources()
{
    collect();
    std::vector<std::string> out;
    for (const received& r : got)
        out.push_back(r.data.empty() ? r.source : r.source + " " + r.data);
    return out;
}

// Whether the named rate counter counted anything since the reset.
bool counted(const char* name)
{
    resource_usage& u = global_usage_by_name(name);
    const int64_t later = ticks_now() + 5 * counter_frequency;
    u.sample_rate(later);
    std::vector<int32_t> values;
    u.history(later, values);
    for (int32_t v : values)
        if (v != 0)
            return true;
    return false;
}

class main_loop_test : public loop_test::fixture {
protected:
    void SetUp() override
    {
        fixture::SetUp();
        got.clear();
        net_neighbours.post_incoming_packet = record_sip;
        app_neighbours.tftp_receive = record_tftp;
        // The loopback's SIP requests count towards no blacklisting; its
        // syslog is kept.
        access_list_add_temporary(address_port(loop_test::loopback(), 0), 32, true, access_udp, 3600,
                                  shared_string("test"));
        syslog_add_source(syslog_account, loop_test::loopback());
        ctrl_write_setting(setting_syslog_max_size, shared_string("10000"));
        syslog_messages.clear();
    }
    void TearDown() override
    {
        syslog_remove_source(syslog_account, loop_test::loopback());
        syslog_messages.clear();
        fixture::TearDown();
    }
};

// A deep receive buffer, so that a burst is queued whole.
void deepen(int fd)
{
    int size = 8 << 20;
    if (setsockopt(fd, SOL_SOCKET, SO_RCVBUFFORCE, &size, sizeof size) != 0)
        setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
}

} // namespace

// Every socket is watched, however many: a datagram on the last of 2,100
// sockets is read.
TEST_F(main_loop_test, sockets_past_2048_are_watched)
{
    rlimit limit;
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &limit), 0);
    rlimit raised = limit;
    raised.rlim_cur = raised.rlim_max;
    setrlimit(RLIMIT_NOFILE, &raised);
    if (raised.rlim_cur < 2300)
        GTEST_SKIP() << "the descriptor limit is below 2300";
    for (int i = 0; i < 2100; ++i) {
        syslog_sockets.emplace_back();
        open_loopback(syslog_sockets.back());
    }
    udp_peer().send_to(syslog_sockets.back().bound.port, "<13>last");
    main_loop_pass(1000);
    EXPECT_EQ(main_loop_set.size(), 2100u);
    EXPECT_EQ(sources(), std::vector<std::string>{"syslog last"});
    syslog_sockets.clear();
    setrlimit(RLIMIT_NOFILE, &limit);
}

// A burst of SIP datagrams is read whole in one pass; each reaches the SIP
// core with its sender and the local address it arrived on.
TEST_F(main_loop_test, sip_udp_sockets_are_drained_in_one_pass)
{
    udp_socket& s = sip_udp_sockets[2];
    open_loopback(s);
    deepen(s.handle);
    udp_peer peer;
    for (int i = 0; i < 1000; ++i)
        peer.send_to(s.bound.port, sip_datagram("m" + std::to_string(i)));
    main_loop_pass(1000);
    ASSERT_EQ(got.size(), 1000u);
    for (int i = 0; i < 1000; ++i)
        EXPECT_EQ(got[size_t(i)].data, "m" + std::to_string(i));
    EXPECT_EQ(got[0].source, "sip 2");
    EXPECT_EQ(got[0].sender, text(peer.address()));
    EXPECT_EQ(got[0].local, "127.0.0.1:" + std::to_string(s.bound.port));
    EXPECT_TRUE(counted("sip_all"));
    EXPECT_TRUE(counted("sip_udp"));

    // On a socket of every address, the local address toward the sender.
    sip_udp_sockets.clear();
    udp_socket& any = sip_udp_sockets[0];
    ASSERT_TRUE(any.open(0, shared_string("\0\0\0\0", 4), false));
    got.clear();
    peer.send_to(any.bound.port, sip_datagram("x"));
    main_loop_pass(1000);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].local, "127.0.0.1:" + std::to_string(any.bound.port));
}

// sipp sends OPTIONS at 2,000 per second: every datagram is counted, and
// what it queued is read in one pass.
TEST_F(main_loop_test, sipp_options_burst_is_counted_whole)
{
    udp_socket& s = sip_udp_sockets[0];
    open_loopback(s);
    deepen(s.handle);
    const std::string scenario = dir_ + "/options.xml";
    std::ofstream(scenario) << R"(<?xml version="1.0" encoding="ISO-8859-1" ?>
<scenario name="options">
  <send>
    <![CDATA[
      OPTIONS sip:[service]@[remote_ip]:[remote_port] SIP/2.0
      Via: SIP/2.0/[transport] [local_ip]:[local_port];branch=[branch]
      From: <sip:sipp@[local_ip]:[local_port]>;tag=[call_number]
      To: <sip:[service]@[remote_ip]:[remote_port]>
      Call-ID: [call_id]
      CSeq: 1 OPTIONS
      Max-Forwards: 70
      Content-Length: 0

    ]]>
  </send>
</scenario>
)";
    const int port = s.bound.port;
    const std::string command = "sipp 127.0.0.1:" + std::to_string(port) + " -sf " + scenario +
                                " -m 1000 -r 2000 -i 127.0.0.1 -p 0 -timeout 20s -nostdin >/dev/null 2>&1";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
    main_loop_pass(1000);
    EXPECT_EQ(got.size(), 1000u);
    std::set<std::string> call_ids;
    for (const received& r : got) {
        EXPECT_EQ(r.data.rfind("OPTIONS sip:", 0), 0u);
        const std::size_t at = r.data.find("Call-ID: ");
        call_ids.insert(r.data.substr(at, r.data.find('\n', at) - at));
    }
    EXPECT_EQ(call_ids.size(), 1000u);
    got.clear();
    main_loop_pass(0);
    EXPECT_TRUE(got.empty());
}

// While the server half is behind, SIP datagrams wait in the kernel's
// buffer: a pass stops reading at the backlog limit and the next ones read
// nothing (without waiting their full time); once the server half has
// caught up, the rest is read, every datagram once and in order.
TEST_F(main_loop_test, sip_datagrams_wait_while_the_server_half_is_behind)
{
    test_support::seam_override<std::array<bus_handler, 256>> saved(bus_handlers.to_server);
    static int served = 0;
    bus_handlers.to_server[to_server::receive_packet] = [](const shared_string&) { ++served; };
    pbxsrv_soap();  // nothing left from other tests
    served = 0;
    net_neighbours.post_incoming_packet = [](const shared_string& label, const shared_string& data,
                                             const address_port& local, const address_port& remote,
                                             const shared_string& transport) {
        record_sip(label, data, local, remote, transport);
        tlv_builder b;
        b.add(73, data);
        pbxsrv_post(b.message(to_server::receive_packet));
    };
    udp_socket& s = sip_udp_sockets[1];
    open_loopback(s);
    deepen(s.handle);
    udp_peer peer;
    const int limit = int(pbxsrv_receive_limit);
    const int n = limit + 100;
    for (int i = 0; i < n; ++i)
        peer.send_to(s.bound.port, sip_datagram("m" + std::to_string(i)));

    main_loop_pass(1000);
    EXPECT_EQ(got.size(), size_t(limit));
    EXPECT_TRUE(pbxsrv_backlogged());
    main_loop_pass(60000);
    EXPECT_EQ(got.size(), size_t(limit)) << "read while the server half was behind";

    pbxsrv_soap();
    EXPECT_EQ(served, limit);
    EXPECT_FALSE(pbxsrv_backlogged());
    main_loop_pass(1000);
    ASSERT_EQ(got.size(), size_t(n));
    for (int i = 0; i < n; ++i)
        EXPECT_EQ(got[size_t(i)].data, "m" + std::to_string(i));
    pbxsrv_soap();
    EXPECT_EQ(served, n);
}

// Other UDP sockets give one datagram per pass.
TEST_F(main_loop_test, other_udp_sockets_give_one_datagram_per_pass)
{
    syslog_sockets.emplace_back();
    open_loopback(syslog_sockets.back());
    tftp_sockets.emplace_back();
    open_loopback(tftp_sockets.back());
    udp_peer peer;
    peer.send_to(syslog_sockets.back().bound.port, "<13>s1");
    peer.send_to(syslog_sockets.back().bound.port, "<13>s2");
    peer.send_to(tftp_sockets.back().bound.port, "t1");
    peer.send_to(tftp_sockets.back().bound.port, "t2");
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    main_loop_pass(1000);
    EXPECT_EQ(sources(), (std::vector<std::string>{"syslog s1", "tftp t1"}));
    main_loop_pass(1000);
    EXPECT_EQ(sources(), (std::vector<std::string>{"syslog s1", "tftp t1", "syslog s2", "tftp t2"}));
    // The syslog store kept the datagrams of the registered address; the
    // TFTP request came with its sender.
    EXPECT_EQ(got[1].sender, text(peer.address()));
    EXPECT_TRUE(counted("tftp"));
}

// SNMP and TFTP requests from blocked senders are dropped; others reach
// their owner (the SNMP responder, trusting no one here, logs the sender),
// and SNMP datagrams longer than 4 bytes are counted.
TEST_F(main_loop_test, blocked_senders_get_no_snmp_or_tftp_answer)
{
    struct case_ {
        const char* name;
        int listed; // +1 trusted, -1 blocked, 0 not listed
        std::string data;
        std::vector<std::string> handed;
        bool snmp_counted;
    };
    const case_ cases[] = {
        {"unlisted", 0, "get-request", {"snmp", "tftp get-request"}, true},
        {"trusted", 1, "get-request", {"snmp", "tftp get-request"}, true},
        {"short", 0, "abcd", {"snmp", "tftp abcd"}, false},
        {"blocked", -1, "get-request", {}, false},
    };
    snmp_sockets.emplace_back();
    open_loopback(snmp_sockets.back());
    tftp_sockets.emplace_back();
    open_loopback(tftp_sockets.back());
    test_support::log_capture log(log_category_snmp, 5);
    snmp_log = &log;
    for (const case_& c : cases) {
        SCOPED_TRACE(c.name);
        access_list_clear();
        reset_resource_usage();
        got.clear();
        log.clear();
        snmp_lines_seen = 0;
        udp_peer peer;
        if (c.listed != 0)
            access_list_add_temporary(peer.address(), 32, c.listed > 0, access_http, 60, shared_string("test"));
        peer.send_to(snmp_sockets.back().bound.port, c.data);
        peer.send_to(tftp_sockets.back().bound.port, c.data);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        main_loop_pass(1000);
        EXPECT_EQ(sources(), c.handed);
        if (!got.empty()) {
            EXPECT_EQ(got[0].sender, text(peer.address()));
        }
        EXPECT_EQ(counted("snmp"), c.snmp_counted);
    }
    snmp_log = nullptr;
}

// Only the first ready TFTP session is served in a pass.
TEST_F(main_loop_test, one_tftp_session_per_pass)
{
    udp_session first, second;
    first.owner = reinterpret_cast<void*>(1);
    second.owner = reinterpret_cast<void*>(2);
    first.receive = second.receive = record_session;
    open_loopback(first.socket);
    open_loopback(second.socket);
    tftp_sessions = {&first, &second};
    udp_peer peer;
    peer.send_to(second.socket.bound.port, "b");
    peer.send_to(first.socket.bound.port, "a");
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    main_loop_pass(1000);
    EXPECT_EQ(sources(), std::vector<std::string>{"session 1 a"});
    // The session learns who sent the datagram (its peer check needs it).
    EXPECT_EQ(got.back().sender, text(peer.address()));
    main_loop_pass(1000);
    EXPECT_EQ(sources(), (std::vector<std::string>{"session 1 a", "session 2 b"}));
    tftp_sessions.clear();
}

// The idle line after 61 and 121 passes without traffic; a pass without a
// single socket sleeps 10,000,000 ms and counts as idle.
TEST_F(main_loop_test, idle_passes_are_reported_every_ten_minutes)
{
    test_support::log_capture log(log_category_general, 9);
    syslog_sockets.emplace_back();
    open_loopback(syslog_sockets.back());
    std::vector<std::string> at;
    for (int pass = 1; pass <= 121; ++pass) {
        log.clear();
        main_loop_pass(0);
        for (const std::string& line : log.lines())
            at.push_back(std::to_string(pass) + ": " + line);
    }
    EXPECT_EQ(at, (std::vector<std::string>{"61: 8 HTTP/NTP/SNMP client waited for 610 s",
                                             "121: 8 HTTP/NTP/SNMP client waited for 1210 s"}));
    udp_peer peer;
    peer.send_to(syslog_sockets.back().bound.port, "x");
    main_loop_pass(1000);
    EXPECT_EQ(main_loop_idle_passes, 0);

    static int64_t slept = 0;
    auto saved = main_loop_sleep;
    main_loop_sleep = [](int64_t ms) { slept = ms; };
    syslog_sockets.clear();
    main_loop_pass(1000);
    main_loop_sleep = saved;
    EXPECT_EQ(slept, 10'000'000);
    EXPECT_EQ(main_loop_idle_passes, 1);
}

// Accepted connections: one closed by its peer is deleted in the same
// pass; one with output pending and close-when-done stays until its output
// is sent; time-outs rise after a flush.
TEST_F(main_loop_test, accepted_connections_end_in_the_pass_that_sees_their_end)
{
    ctrl_write_setting(setting_web_timeout, shared_string("5"));
    const int port = loop_test::add_listener(listen_kind_web);
    static std::vector<std::string> inputs;
    inputs.clear();
    net_neighbours.http_on_input = nullptr;

    tcp_peer closing(port), busy(port);
    ASSERT_TRUE(closing.connected && busy.connected);
    for (int i = 0; i < 20 && connection_table.size() < 2; ++i)
        main_loop_pass(200);
    ASSERT_EQ(connection_table.size(), 2u);
    const int32_t closing_id = connection_table.begin()->first;
    const int32_t busy_id = std::next(connection_table.begin())->first;
    EXPECT_EQ(find_connection(busy_id)->idle_timeout_ms, 5000);

    // Much more than the socket buffers hold, so that output stays pending.
    http_request& b = *find_connection(busy_id);
    b.close_after_answer = true;
    b.socket.send(shared_string(std::string(8 << 20, 'x').c_str(), 8 << 20));
    ASSERT_TRUE(b.socket.wants_write());

    closing.close_connection();
    for (int i = 0; i < 20 && find_connection(closing_id); ++i)
        main_loop_pass(200);
    EXPECT_EQ(find_connection(closing_id), nullptr);
    ASSERT_NE(find_connection(busy_id), nullptr);
    main_loop_pass(100);
    ASSERT_NE(find_connection(busy_id), nullptr);
    EXPECT_GE(find_connection(busy_id)->idle_timeout_ms, 60000);

    // The peer reads everything; the connection goes once all is sent.
    std::atomic<size_t> read_bytes{0};
    std::thread reader([&] { read_bytes = busy.read_for(3000).size(); });
    for (int i = 0; i < 400 && find_connection(busy_id); ++i)
        main_loop_pass(50);
    reader.join();
    EXPECT_EQ(find_connection(busy_id), nullptr);
    EXPECT_EQ(read_bytes.load(), size_t(8 << 20));
}

// A block of an open download raises the idle time-out to 600 s.
TEST_F(main_loop_test, a_download_block_raises_the_idle_time_out)
{
    const int port = loop_test::add_listener(listen_kind_web);
    tcp_peer peer(port);
    for (int i = 0; i < 20 && connection_table.empty(); ++i)
        main_loop_pass(200);
    ASSERT_EQ(connection_table.size(), 1u);
    http_request& c = connection_table.begin()->second;
    db_test::write_file("download.bin", std::string(1000, 'd'));
    ASSERT_EQ(c.download_file.open_read("download.bin"), 0);
    static int blocks;
    blocks = 0;
    web_neighbours.send_file_chunk = [](http_request& r) {
        ++blocks;
        r.socket.send(shared_string("block"));
    };
    main_loop_pass(1000);
    EXPECT_EQ(blocks, 1);
    EXPECT_GE(c.idle_timeout_ms, 600000);
    EXPECT_EQ(peer.read_for(500), "block");
}

// A peer that resets while output is pending does not end the process;
// the connection goes.
TEST_F(main_loop_test, a_reset_during_a_send_ends_only_the_connection)
{
    const int port = loop_test::add_listener(listen_kind_web);
    tcp_peer peer(port);
    for (int i = 0; i < 20 && connection_table.empty(); ++i)
        main_loop_pass(200);
    ASSERT_EQ(connection_table.size(), 1u);
    const int32_t id = connection_table.begin()->first;
    find_connection(id)->socket.send(shared_string(std::string(4 << 20, 'y').c_str(), 4 << 20));
    peer.reset();
    for (int i = 0; i < 20 && find_connection(id); ++i)
        main_loop_pass(200);
    EXPECT_EQ(find_connection(id), nullptr);
}

// A MariaDB link whose peer closed leaves the watched sockets (no pass
// finds it ready again); data reaches the client; MongoDB the same.
TEST_F(main_loop_test, database_links_whose_peer_closed_are_dropped)
{
    test_support::log_capture log(log_category_webserver, 9);
    log.also(log_category_general, 9);
    static std::vector<std::string> events;
    events.clear();
    struct link_case {
        std::vector<tcp_link*>* list;
        const char* name;
    };
    const link_case cases[] = {{&mariadb_links, "MariaDB"}, {&mongodb_links, "MongoDB"}};
    for (const link_case& lc : cases) {
        SCOPED_TRACE(lc.name);
        log.clear();
        events.clear();
        int pair[2];
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0, pair), 0);
        tcp_link link;
        link.socket.record = new tcp_socket;
        link.socket.record->references = 1;
        link.socket.record->handle = pair[0];
        link.receive = [](tcp_link&, const shared_string& data) { events.push_back("data " + text_of(data)); };
        link.closed = [](tcp_link&) { events.push_back("closed"); };
        lc.list->push_back(&link);
        ASSERT_EQ(write(pair[1], "row", 3), 3);
        main_loop_pass(1000);
        close(pair[1]);
        main_loop_pass(1000);
        EXPECT_EQ(events, (std::vector<std::string>{"data row", "closed"}));
        EXPECT_EQ(link.socket.handle(), -1);
        EXPECT_TRUE(log.has(std::string("8 Connection closed on ") + lc.name, log_category_webserver)) << log.all();
        // Nothing left to watch: the next pass sleeps instead of spinning.
        static bool slept;
        slept = false;
        auto saved = main_loop_sleep;
        main_loop_sleep = [](int64_t) { slept = true; };
        main_loop_pass(1000);
        main_loop_sleep = saved;
        EXPECT_TRUE(slept);
        lc.list->clear();
    }
    EXPECT_TRUE(log.has("1 MongoDB: Lost database connection", log_category_general)) << log.all();
}

// Data on outbound SIP connections counts by their transport.
TEST_F(main_loop_test, sip_client_traffic_counts_by_transport)
{
    int pair[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0, pair), 0);
    const address_port remote(loop_test::loopback(), 5061);
    client_connection& c = client_connection_get(remote);
    c.tcp.record = new tcp_socket;
    c.tcp.record->references = 1;
    c.tcp.record->handle = pair[0];
    c.connected = 1;
    c.tls_flag = 0;
    ASSERT_EQ(write(pair[1], "SIP/2.0 200 OK\r\n", 16), 16);
    main_loop_pass(1000);
    EXPECT_TRUE(counted("sip_all"));
    EXPECT_TRUE(counted("sip_tcp"));
    EXPECT_FALSE(counted("sip_udp"));
    client_connections.clear();
    close(pair[1]);
}

// The control mutex is held while sources are served and released while
// the pass waits; the server half's queue is flushed in every pass.
TEST_F(main_loop_test, the_control_mutex_is_released_only_while_waiting)
{
    udp_socket& s = sip_udp_sockets[0];
    open_loopback(s);
    const int port = s.bound.port;
    // A receiver that does not hold the mutex is reported in "mutex.txt".
    net_neighbours.post_incoming_packet = [](const shared_string&, const shared_string& data, const address_port&,
                                             const address_port&, const shared_string&) {
        ctrl_run_mutex.must_own("sip_udp_receive", 1);
        got.push_back({"sip", sip_text(data), "", ""});
    };
    const char* name = ctrl_run_mutex.name;
    const uint32_t level = ctrl_run_mutex.trace_level;
    ctrl_run_mutex.name = "ctrl_run_mutex";
    ctrl_run_mutex.trace_level = 1;
    single_thread_mode = false;
    ctrl_run_mutex.lock("test", 1);
    // During the wait another thread takes the mutex and sends a datagram:
    // were the mutex held, the pass would time out first and see nothing.
    std::thread sender([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        ctrl_run_mutex.lock("sender", 1);
        udp_peer().send_to(port, sip_datagram("during the wait"));
        ctrl_run_mutex.unlock("sender", 2);
    });
    pbxsrv_post(shared_string("\x01\x00\x00\x00", 4));
    main_loop_pass(5000);
    sender.join();
    ctrl_run_mutex.unlock("test", 2);
    single_thread_mode = true;
    ctrl_run_mutex.trace_level = level;
    ctrl_run_mutex.name = name;
    EXPECT_EQ(sources(), std::vector<std::string>{"sip during the wait"});
    EXPECT_FALSE(std::filesystem::exists("mutex.txt")) << db_test::read_file("mutex.txt");
    // The pass handed the posted message on.
    EXPECT_EQ(srv_timer_queue.size(), 1u);
    srv_timer_queue.next();
}

namespace {

// What the passes' receiver and the other thread add to, under the control
// mutex only.
std::vector<std::string> under_mutex;

} // namespace

// Another thread takes the control mutex again and again, as the control
// timer thread does, adds to what the passes' receiver adds to and sends a
// datagram: the passes let it in while they wait and serve every datagram
// with the mutex held (make test-tsan runs this under ThreadSanitizer).
TEST_F(main_loop_test, threads_another_thread_takes_the_control_mutex_while_the_passes_wait)
{
    udp_socket& s = sip_udp_sockets[0];
    open_loopback(s);
    const int port = s.bound.port;
    under_mutex.clear();
    net_neighbours.post_incoming_packet = [](const shared_string&, const shared_string& data, const address_port&,
                                             const address_port&,
                                             const shared_string&) { under_mutex.push_back("got " + sip_text(data)); };
    const bool was_single = single_thread_mode.load();
    single_thread_mode = false;
    constexpr int rounds = 200;
    ctrl_run_mutex.lock("test", 1);
    std::thread other([port] {
        const udp_peer peer;
        for (int i = 0; i < rounds; ++i) {
            ctrl_run_mutex.lock("other", 1);
            under_mutex.push_back("sent " + std::to_string(i));
            peer.send_to(port, sip_datagram(std::to_string(i)));
            ctrl_run_mutex.unlock("other", 2);
        }
    });
    int received = 0;
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (received < rounds && std::chrono::steady_clock::now() < give_up) {
        main_loop_pass(100);
        received = int(std::count_if(under_mutex.begin(), under_mutex.end(),
                                     [](const std::string& e) { return e.compare(0, 4, "got ") == 0; }));
    }
    other.join();
    ctrl_run_mutex.unlock("test", 2);
    single_thread_mode = was_single;

    EXPECT_EQ(received, rounds);
    for (int i = 0; i < rounds; ++i) {
        const auto sent = std::find(under_mutex.begin(), under_mutex.end(), "sent " + std::to_string(i));
        const auto got_it = std::find(under_mutex.begin(), under_mutex.end(), "got " + std::to_string(i));
        ASSERT_NE(got_it, under_mutex.end()) << i;
        EXPECT_LT(sent, got_it) << i;
    }
}

namespace {

std::vector<std::string> start_calls;

void note(const char* what) { start_calls.push_back(what); }

// What run_server's own steps did, noted once each by the next hook that
// sees it: the trunk table's change hook (the trunks were made) and the
// metrics timer's emptied sample history.
bool trunks_noted = false;
bool history_noted = false;
void note_effects()
{
    if (!trunks_noted && tables::trunks.change_hook) {
        trunks_noted = true;
        note("init_trunks");
    }
    if (!history_noted && metrics_sample_index == 0 && metrics_samples[0] == 0) {
        history_noted = true;
        note("metrics_clear_history");
    }
}
int two_interfaces_twice(std::vector<plat::interface_address>& out)
{
    const uint8_t addresses[3][4] = {{192, 0, 2, 5}, {198, 51, 100, 7}, {192, 0, 2, 5}};
    for (uint32_t i = 0; i < 3; ++i) {
        plat::interface_address a;
        a.index = i + 1;
        a.length = 4;
        std::memcpy(a.address, addresses[i], 4);
        std::memset(a.netmask, 255, 3);
        out.push_back(a);
    }
    return 0;
}

} // namespace

// The start of run_server: its order, the start notice, the timers, and
// the sockets it opens from the settings.
TEST_F(main_loop_test, run_server_starts_in_order)
{
    const char* const port_settings[] = {"ip_http_port", "ip_https_port", "ip_ldap_port", "ip_ldaps_port",
                                         "ip_sip_tcp_port", "ip_sip_tls_port", "ip_sip_udp_port", "ip_snmp_port",
                                         "ip_syslog_port", "ip_tftp_port"};
    for (const char* name : port_settings)
        ctrl_write_setting(ctrl_find_setting(shared_string(name)), shared_string());
    test_support::seam_override<host_query_functions> saved_queries(host_queries);
    host_queries.list_interface_addresses = two_interfaces_twice;
    test_support::seam_override<account_neighbours> saved_accounts(accounts_neighbours);
    accounts_neighbours.post_replicate_domains = [] {
        note_effects();
        note("replicate_domains");
    };
    // The daily timers read the wall clock as they arm the midnight timer.
    test_support::seam_override<decltype(maintenance_clock)> saved_clock(maintenance_clock);
    maintenance_clock = [] {
        note_effects();
        note("daily_timers");
        return plat::system_time_ms();
    };
    test_support::seam_override<decltype(tables::trunks.change_hook)> saved_trunk_hook(tables::trunks.change_hook);
    static std::string notice;
    net_neighbours.notify_admin = [](int domain, int setting, const shared_string& subject,
                                     const shared_string& body, const shared_string& extra) {
        note_effects();
        note("notice");
        notice = std::to_string(domain) + " " + std::to_string(setting) + " " + text_of(subject) + " | " +
                 text_of(body) + " | " + text_of(extra);
    };

    struct case_ {
        std::string ntp_port;
        std::string dhcp_port;
        bool ntp_open;
        bool dhcp_open;
    };
    const int ntp = net_test::free_port(SOCK_DGRAM);
    const int dhcp = net_test::free_port(SOCK_DGRAM);
    const case_ cases[] = {
        {"", "0", false, false},
        {"abc", "0", false, false},
        {"12x", "0", false, false},
        {std::to_string(ntp), std::to_string(dhcp), true, true},
    };
    for (const case_& c : cases) {
        SCOPED_TRACE(c.ntp_port + " / " + c.dhcp_port);
        reset();
        start_calls.clear();
        tables::trunks.change_hook = nullptr;
        trunks_noted = history_noted = false;
        metrics_samples[0] = 5;
        metrics_sample_index = 3;
        ctrl_write_setting(ctrl_find_setting(shared_string("reboot_event")), shared_string("reboot 03:00"));
        ctrl_write_setting(ctrl_find_setting(shared_string("ip_ntp_port")), shared_string(c.ntp_port.c_str()));
        ctrl_write_setting(setting_ip_dhcp_monitor, shared_string(c.dhcp_port.c_str()));
        const int64_t before = ticks_now();
        run_server_start([] { note("start_threads"); });
        EXPECT_TRUE(csta_monitors.has_column(shared_string("m")));
        EXPECT_EQ(start_calls, (std::vector<std::string>{"start_threads", "init_trunks", "notice",
                                                         "replicate_domains", "metrics_clear_history",
                                                         "daily_timers"}));
        EXPECT_EQ(text_of(ctrl_read_registry(ctrl_find_setting(shared_string("reboot_event")))), "");
        EXPECT_EQ(ntp_socket_v4.is_open(), c.ntp_open);
        EXPECT_EQ(broadcast_socket.is_open(), c.dhcp_open);
        EXPECT_TRUE(wakeup_receive_socket.is_open());
        ASSERT_TRUE(keep_alive_timeout.armed());
        ASSERT_TRUE(metrics_timeout.armed());
        const int64_t second = counter_frequency;
        EXPECT_GE(keep_alive_timeout.position->first - before, 10 * second);
        EXPECT_LT(keep_alive_timeout.position->first - before, 11 * second);
        EXPECT_GE(metrics_timeout.position->first - before, 3 * second);
        EXPECT_LT(metrics_timeout.position->first - before, 4 * second);
        keep_alive_timeout.clear();
        metrics_timeout.clear();
    }
    metrics_clear_history();
    EXPECT_EQ(notice, "-1 46 PBX Start | PBX system has been started with version " + std::string(program_version()) +
                          " built on " + build_date() + " at " + build_time() +
                          " on 192.0.2.5 198.51.100.7. | ");
}

} // namespace main_loop_test_cpp

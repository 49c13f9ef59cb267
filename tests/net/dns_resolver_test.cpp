#include "net/dns_resolver.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "address_bytes.h"
#include "core/encoding.h"
#include "core/logging.h"
#include "core/mutex.h"
#include "core/neighbours.h"
#include "core/run_mutexes.h"
#include "dns_builder.h"
#include "loopback_udp.h"
#include "net/ip_utils.h"
#include "net/neighbours.h"
#include "plat/clock.h"
#include "support/log_capture.h"
#include "support/run_peer.h"
#include "support/seam_override.h"

namespace dns_resolver_test_cpp {

using namespace pbx;

namespace {

std::string str(const shared_string& s) { return std::string(s.data(), size_t(s.length())); }

// The global resolver with an empty cache and a hosts file of our own.
struct resolver_fixture : ::testing::Test {
    char dir[32] = "/tmp/pbx_hosts_XXXXXX";
    std::string hosts;
    shared_string saved_path;
    dns_resolver& r = the_dns_resolver;

    void SetUp() override
    {
        ASSERT_NE(mkdtemp(dir), nullptr);
        hosts = std::string(dir) + "/hosts";
        saved_path = dns_hosts_path;
        dns_hosts_path = shared_string(hosts.c_str());
        r.clear_cache();
    }
    void TearDown() override
    {
        r.clear_cache();
        dns_hosts_path = saved_path;
        unlink(hosts.c_str());
        rmdir(dir);
    }
    void write_hosts(const std::string& text) { std::ofstream(hosts, std::ios::binary) << text; }
    std::string lookup(const char* name, int type, bool expect_found = true)
    {
        shared_string answer;
        EXPECT_EQ(r.cache_lookup(name, type, answer), expect_found) << name;
        return str(answer);
    }
};

using dns_resolver_cache = resolver_fixture;

} // namespace

TEST_F(dns_resolver_cache, positive_negative_and_ttl_floor)
{
    r.add_cache("a.test", "192.0.2.1", 300, dns_type_a);
    r.add_cache("gone.test", "", 60, dns_type_a);
    r.add_cache("zero.test", "192.0.2.9", 0, dns_type_a);
    r.add_cache("neg.test", "192.0.2.8", -5, dns_type_aaaa);
    EXPECT_EQ(lookup("A.Test", dns_type_a), "192.0.2.1");
    EXPECT_EQ(lookup("gone.test", dns_type_a), "");  // known not to resolve
    lookup("a.test", dns_type_srv, false);
    lookup("unknown.test", dns_type_a, false);
    struct case_ {
        const char* key;
        int seconds;
    } cases[] = {{"A a.test", 300}, {"A gone.test", 60}, {"A zero.test", 1}, {"AAAA neg.test", 1}};
    for (const case_& c : cases) {
        auto it = r.dns_cache.find(c.key);
        ASSERT_NE(it, r.dns_cache.end()) << c.key;
        EXPECT_TRUE(it->second.expiry.armed());
        EXPECT_EQ(it->second.expiry.remaining_seconds(), c.seconds) << c.key;
    }
    // A refresh replaces the answer and re-arms; expiry removes the entry.
    r.add_cache("a.test", "192.0.2.2", 30, dns_type_a);
    EXPECT_EQ(lookup("a.test", dns_type_a), "192.0.2.2");
    EXPECT_EQ(r.dns_cache.find("A a.test")->second.expiry.remaining_seconds(), 30);
    r.dns_cache.find("A a.test")->second.expiry.clear();
    dns_resolver::unregister_entry("A a.test");
    lookup("a.test", dns_type_a, false);
}

TEST_F(dns_resolver_cache, cname_chains_and_cycles)
{
    r.add_cache("www.test", "cdn.test", 300, dns_type_cname);
    r.add_cache("cdn.test", "edge.test", 300, dns_type_cname);
    r.add_cache("edge.test", "192.0.2.44", 300, dns_type_a);
    EXPECT_EQ(lookup("www.test", dns_type_a), "192.0.2.44");
    EXPECT_EQ(str(r.follow_cname("www.test")), "edge.test");
    lookup("www.test", dns_type_aaaa, false);
    EXPECT_EQ(lookup("www.test", dns_type_cname), "cdn.test");

    // a -> b -> a and a name pointing at itself end.
    r.add_cache("a.loop", "b.loop", 300, dns_type_cname);
    r.add_cache("b.loop", "a.loop", 300, dns_type_cname);
    r.add_cache("self.loop", "self.loop", 300, dns_type_cname);
    lookup("a.loop", dns_type_a, false);
    shared_string end = r.follow_cname("a.loop");
    EXPECT_TRUE(end.equals("a.loop") || end.equals("b.loop"));
    EXPECT_EQ(str(r.follow_cname("self.loop")), "self.loop");
    lookup("self.loop", dns_type_srv, false);
}

TEST_F(dns_resolver_cache, hosts_file_answers_a_first)
{
    write_hosts("# comment\n"
                "0.0.0.0 blocked.test\n"
                "\t10.0.0.5 Alpha.lan beta.lan\r\n"
                "not-an-address gamma.lan\n"
                "::1 six.test\n"
                "10.0.0.6 later.test\n"
                "10.0.0.7 later.test\n");
    r.add_cache("alpha.lan", "192.0.2.1", 300, dns_type_a);
    EXPECT_EQ(lookup("alpha.lan", dns_type_a), "10.0.0.5");
    EXPECT_EQ(lookup("BETA.LAN", dns_type_a), "10.0.0.5");
    lookup("beta.lan", dns_type_aaaa, false);
    lookup("blocked.test", dns_type_a, false);
    lookup("gamma.lan", dns_type_a, false);
    EXPECT_EQ(lookup("six.test", dns_type_aaaa), "::1");
    lookup("six.test", dns_type_a, false);
    EXPECT_EQ(lookup("later.test", dns_type_a), "10.0.0.7");
    EXPECT_EQ(str(read_hosts_file("alpha.lan")), "10.0.0.5");
}

TEST_F(dns_resolver_cache, hosts_file_read_again_only_after_two_seconds)
{
    write_hosts("10.0.0.1 first.test\n");
    EXPECT_EQ(lookup("first.test", dns_type_a), "10.0.0.1");
    // Within 2 s the table in memory answers, whatever the file says now.
    write_hosts("10.0.0.2 first.test\n");
    EXPECT_EQ(lookup("first.test", dns_type_a), "10.0.0.1");
    // Another file is read at once (how tests get a fresh one).
    std::string other = std::string(dir) + "/hosts2";
    std::ofstream(other, std::ios::binary) << "10.0.0.3 first.test\n";
    dns_hosts_path = shared_string(other.c_str());
    EXPECT_EQ(lookup("first.test", dns_type_a), "10.0.0.3");
    unlink(other.c_str());
}

TEST_F(dns_resolver_cache, json_in_key_order)
{
    r.add_cache("b.test", "192.0.2.2", 100, dns_type_a);
    r.add_cache("_sip._udp.b.test", "10 60 pbx.b.test 5060\r\n", 50, dns_type_srv);
    r.add_cache("a.test", "", 10, dns_type_a);
    EXPECT_EQ(str(r.json_stringify()),
              "[{\"type\":\"A\",\"name\":\"a.test\",\"value\":\"\",\"duration\":10},"
              "{\"type\":\"A\",\"name\":\"b.test\",\"value\":\"192.0.2.2\",\"duration\":100},"
              "{\"type\":\"SRV\",\"name\":\"_sip._udp.b.test\",\"value\":\"10 60 pbx.b.test 5060\\r\\n\","
              "\"duration\":50}]");
    r.clear_cache();
    EXPECT_EQ(str(r.json_stringify()), "[]");
}

TEST_F(dns_resolver_cache, getent_agrees_on_a_sample_hosts_file)
{
    // glibc's own reader of the hosts file answers for each name: all the
    // addresses of its preferred family, in file order; the last one is the
    // one a later line leaves us with. Each name here has one family.
    write_hosts("# sample\n"
                "127.0.0.1\tlocalhost\n"
                "10.0.0.5 Alpha beta\n"
                "0.0.0.0 blocked.test\n"
                "::1 six.test ip6-loopback\n"
                "192.0.2.1 twice.test\n"
                "192.0.2.2   twice.test   other.test\n"
                "2001:db8::7 v6only.test\n");
    const std::vector<std::string> names = {"localhost", "alpha", "BETA",        "blocked.test", "six.test",
                                            "ip6-loopback", "twice.test", "other.test", "v6only.test"};
    std::string loop;
    for (const std::string& n : names)
        loop += "echo =" + n + "; getent -s files hosts " + n + "; ";
    // glibc reads /etc/hosts only: a private mount namespace puts the
    // sample there.
    peer::result listed =
        peer::run("unshare -rm sh -c 'mount --bind " + hosts + " /etc/hosts && " + loop + "true' 2>/dev/null", "");
    if (!listed.ok || listed.out.empty())
        GTEST_SKIP() << "no private mount namespace here: getent cannot read a sample hosts file";
    std::map<std::string, std::string> expected;  // name -> last address glibc gives
    std::istringstream lines(listed.out);
    std::string line, current;
    while (std::getline(lines, line)) {
        if (!line.empty() && line[0] == '=')
            current = line.substr(1);
        else if (!line.empty())
            expected[current] = line.substr(0, line.find_first_of(" \t"));
    }
    ASSERT_EQ(expected.size(), names.size()) << listed.out;
    for (const auto& [name, address] : expected) {
        SCOPED_TRACE(name);
        shared_string want = ip_text_to_bytes(shared_string(address.c_str()));
        const int type = want.length() == 16 ? dns_type_aaaa : dns_type_a;
        const int other = type == dns_type_a ? dns_type_aaaa : dns_type_a;
        shared_string answer;
        EXPECT_FALSE(r.cache_lookup(name.c_str(), other, answer));
        if (address == "0.0.0.0") {  // glibc gives it; we ignore such lines
            EXPECT_FALSE(r.cache_lookup(name.c_str(), type, answer));
            continue;
        }
        ASSERT_TRUE(r.cache_lookup(name.c_str(), type, answer));
        EXPECT_TRUE(ip_text_to_bytes(answer).equals(want)) << str(answer) << " vs " << address;
    }
}

// ---- queries, answers and resends ----

namespace {

// A DNS server stand-in.
using fake_server = net_test::loopback_udp;

// Four RDATA bytes of an A record.
std::string v4(int a, int b, int c, int d) { return std::string({char(a), char(b), char(c), char(d)}); }

unsigned query_id(const std::string& q) { return unsigned(uint8_t(q[0])) << 8 | uint8_t(q[1]); }

// The header of an answer to q with the question copied from it.
dns_test::msg response_to(const std::string& q, unsigned an, unsigned flags = 0x8180, unsigned ns = 0)
{
    dns_test::msg m;
    m.header(query_id(q), flags, 1, an, ns).raw(q.substr(12));
    return m;
}

std::vector<int> fired;
void record_callback(int32_t tag) { fired.push_back(tag); }

std::vector<std::string> bus_answers;
void fake_soap_dns_answer(const shared_string& first, const shared_string& second)
{
    bus_answers.push_back(str(first) + "|" + str(second));
}

// The resolver with its sockets open, an empty cache and no requests; the
// test thread stands in for the server half and holds its mutex.
struct query_fixture : ::testing::Test {
    std::optional<test_support::log_capture> log_;
    dns_resolver& r = the_dns_resolver;
    // The server half's mutex, traced, held by the test's thread.
    mutex& srv_mutex = srv_run_mutex;
    test_support::seam_override<network_neighbours> saved_net{net_neighbours};
    test_support::seam_override<core_neighbours> saved_core{neighbours};
    int saved_port = 0;
    std::vector<shared_string> saved_servers;
    shared_string saved_domain;

    void SetUp() override
    {
        log_.emplace(log_category_dns);
        saved_port = dns_server_port;
        utils_mutex.lock("test", 1);
        saved_servers = system_dns_servers;
        saved_domain = default_domain;
        utils_mutex.unlock("test", 2);
        srv_mutex.trace_level = 1;
        srv_mutex.lock("test", 1);
        r.clear_requests();
        r.clear_cache();
        fired.clear();
        bus_answers.clear();
        ASSERT_TRUE(dns_resolver::open_sockets());
        set_servers({}, "");
    }
    void TearDown() override
    {
        r.clear_requests();
        r.clear_cache();
        dns_resolver::close_sockets();
        utils_mutex.lock("test", 1);
        system_dns_servers = saved_servers;
        default_domain = saved_domain;
        utils_mutex.unlock("test", 2);
        dns_server_port = saved_port;
        srv_mutex.unlock("test", 2);
        srv_mutex.trace_level = 0;
        logging_on = false;
    }
    void set_servers(std::vector<shared_string> servers, const char* domain)
    {
        utils_mutex.lock("test", 1);
        system_dns_servers = servers;
        default_domain = domain;
        utils_mutex.unlock("test", 2);
    }
    // Serves the resolver's IPv4 socket as the SIP thread would, until
    // done() or the hang guard.
    template <typename F>
    bool serve_until(F done, int guard_ms = 5000)
    {
        const int64_t end = plat::counter_ticks() + int64_t(guard_ms) * 1'000'000;
        while (!done()) {
            if (plat::counter_ticks() > end)
                return false;
            pollfd p{dns_socket_ipv4.handle, POLLIN, 0};
            if (poll(&p, 1, 50) != 1)
                continue;
            shared_string data;
            address_port sender;
            while (dns_socket_ipv4.receive(data, sender))
                r.on_pdu_available(data, sender);
        }
        return true;
    }
    std::vector<std::string> logged() { return log_->lines(); }
    bool was_logged(const std::string& line) { return log_->has(line); }
    int64_t deadline_of(int id) { return r.pending_by_id.at(id).resend.position->first; }
    int remaining(const char* key)
    {
        auto it = r.dns_cache.find(key);
        return it == r.dns_cache.end() ? -1 : it->second.expiry.remaining_seconds();
    }
};

using dns_resolver_query = query_fixture;

const shared_string& loopback4()
{
    static const shared_string bytes = net_test::bytes_of("127.0.0.1");
    return bytes;
}

} // namespace

TEST_F(dns_resolver_query, one_query_for_joined_requests_callbacks_in_order)
{
    fake_server server;
    dns_server_port = server.port;
    set_servers({loopback4()}, "");
    neighbours.soap_dns_answer = fake_soap_dns_answer;
    r.request_dns("Www.Example.TEST.", dns_type_a, callback_argument(&record_callback, 1));
    r.request_dns("www.example.test", dns_type_a, callback_argument(&record_callback, 2));
    r.request_dns("www.example.test", dns_type_a, callback_argument(shared_string("A www.example.test"), "wc 7"));
    std::string q;
    ASSERT_TRUE(server.receive(q));
    EXPECT_EQ(server.pending_datagrams(), 0);
    ASSERT_EQ(q.size(), 12u + 18 + 4);
    EXPECT_EQ(q.substr(2), std::string("\x01\x00\x00\x01\x00\x00\x00\x00\x00\x00"
                                       "\x03www\x07"
                                       "example\x04test\x00\x00\x01\x00\x01",
                                       32));
    EXPECT_NE(query_id(q), 0u);
    EXPECT_TRUE(was_logged("8 DNS: we have already a request pending for this address A www.example.test"));
    EXPECT_TRUE(was_logged("8 DNS: Use DNS server 127.0.0.1"));
    EXPECT_TRUE(was_logged("8 DNS: Request www.example.test from server 127.0.0.1"));
    EXPECT_TRUE(fired.empty());

    server.reply(response_to(q, 1).pointer(12).rr(1, 300, 4).raw(v4(192, 0, 2, 5)).b);
    ASSERT_TRUE(serve_until([] { return fired.size() == 2; }));
    EXPECT_EQ(fired, (std::vector<int>{1, 2}));
    EXPECT_EQ(bus_answers, (std::vector<std::string>{"A www.example.test|wc 7"}));
    EXPECT_TRUE(r.pending_by_id.empty());
    EXPECT_TRUE(r.pending_by_key.empty());
    shared_string answer;
    ASSERT_TRUE(r.cache_lookup("WWW.example.test", dns_type_a, answer));
    EXPECT_EQ(str(answer), "192.0.2.5");

    // A CNAME lookup asks for A.
    r.request_dns("alias.example.test", dns_type_cname, callback_argument(&record_callback, 3));
    ASSERT_TRUE(server.receive(q));
    EXPECT_EQ(q.substr(q.size() - 4), std::string("\x00\x01\x00\x01", 4));
}

TEST_F(dns_resolver_query, ids_random_and_unique_without_a_server)
{
    const int count = 300;
    for (int i = 0; i < count; i++) {
        char name[32];
        snprintf(name, sizeof name, "n%03d.example.test", i);
        r.request_dns(name, dns_type_a, callback_argument(&record_callback, i));
    }
    EXPECT_TRUE(was_logged("4 DNS: No server found"));
    ASSERT_EQ(r.pending_by_id.size(), size_t(count));
    ASSERT_EQ(r.pending_by_key.size(), size_t(count));
    int sequential = 0, previous = -1;
    for (const auto& [key, id] : r.pending_by_key) {  // in the order of the names
        EXPECT_GE(id, 1);
        EXPECT_LE(id, 65535);
        EXPECT_EQ(r.pending_by_id.at(id).id, id);
        sequential += id == previous + 1;
        previous = id;
    }
    EXPECT_LT(sequential, 5);
    EXPECT_TRUE(r.pending_by_id.begin()->second.sent_to.empty());
}

TEST_F(dns_resolver_query, resend_schedule_then_negative_entry)
{
    fake_server v4;
    ASSERT_GT(v4.port, 0);
    fake_server v6(true, v4.port);  // IPv6 loopback on the same port, when the host has it
    dns_server_port = v4.port;
    std::vector<shared_string> servers{loopback4()};
    if (v6.fd >= 0 && dns_socket_ipv6.is_open())
        servers.push_back(net_test::bytes_of("::1"));
    set_servers(servers, "");

    const int64_t ms = plat::counter_frequency / 1000;
    int64_t before = plat::counter_ticks();
    r.request_dns("silent.example.test", dns_type_a, callback_argument(&record_callback, 9));
    int64_t after = plat::counter_ticks();
    ASSERT_EQ(r.pending_by_key.size(), 1u);
    const int id = r.pending_by_key.begin()->second;
    EXPECT_EQ(v4.pending_datagrams() + (v6.fd >= 0 ? v6.pending_datagrams() : 0), 1);  // current server only
    int sent_at_ms = 0;
    for (int retry = 1; retry < dns_max_transmissions; retry++) {
        const int delay = dns_resend_delays_ms[retry - 1];
        EXPECT_GE(deadline_of(id), before + delay * ms) << retry;
        EXPECT_LE(deadline_of(id), after + delay * ms) << retry;
        sent_at_ms += delay;
        ASSERT_EQ(srv_timer_queue.size(), 1u);
        before = plat::counter_ticks();
        srv_timer_queue.next();  // the timer thread's run, without the wait
        after = plat::counter_ticks();
        EXPECT_EQ(v4.pending_datagrams(), 1) << "resend at " << sent_at_ms << " ms";
        if (servers.size() == 2) {
            EXPECT_EQ(v6.pending_datagrams(), 1) << "resend at " << sent_at_ms << " ms";
        }
        EXPECT_EQ(r.pending_by_id.at(id).retry_count, retry);
        EXPECT_TRUE(fired.empty());
    }
    EXPECT_EQ(sent_at_ms, 15500);
    EXPECT_GE(deadline_of(id), before + 4000 * ms);
    EXPECT_LE(deadline_of(id), after + 4000 * ms);
    srv_timer_queue.next();  // 19.5 s
    EXPECT_EQ(fired, std::vector<int>{9});
    EXPECT_TRUE(r.pending_by_id.empty());
    EXPECT_TRUE(r.pending_by_key.empty());
    EXPECT_TRUE(was_logged("6 DNS: 7 retry attempts failed for Id " + std::to_string(id) + ". Giving up..."));
    EXPECT_EQ(v4.pending_datagrams(), 0);
    EXPECT_EQ(remaining("A silent.example.test"), 10);
    shared_string answer = "x";
    EXPECT_TRUE(r.cache_lookup("silent.example.test", dns_type_a, answer));
    EXPECT_EQ(str(answer), "");

    // A resend timer that outlived its request finds nothing.
    dns_resolver::resend_request(id);
    EXPECT_TRUE(was_logged("0 DNS: Resending packet " + std::to_string(id) + " not found"));
}

TEST_F(dns_resolver_query, forged_and_unusable_responses_cache_nothing)
{
    fake_server server;
    dns_server_port = server.port;
    set_servers({loopback4()}, "");
    r.request_dns("victim.example.test", dns_type_a, callback_argument(&record_callback, 1));
    std::string q;
    ASSERT_TRUE(server.receive(q));
    const unsigned id = query_id(q);
    auto with_a = [](dns_test::msg m) { return m.pointer(12).rr(1, 300, 4).raw(v4(203, 0, 113, 1)).b; };
    std::string other_question = q;
    other_question[13] = 'w';  // "wictim"
    std::string aaaa_question = q;
    aaaa_question[q.size() - 3] = 28;
    std::string other_id = q;
    other_id[1] = char(other_id[1] ^ 0x01);
    struct case_ {
        const char* what;
        std::string datagram;
        address_port sender;
    } cases[] = {
        {"another port of the server", with_a(response_to(q, 1)), address_port(loopback4(), server.port + 1)},
        {"another address", with_a(response_to(q, 1)), address_port(net_test::bytes_of("127.0.0.2"), server.port)},
        {"an id of no query", with_a(response_to(other_id, 1)), address_port(loopback4(), server.port)},
        {"another name", with_a(response_to(other_question, 1)), address_port(loopback4(), server.port)},
        {"another type", with_a(response_to(aaaa_question, 1)), address_port(loopback4(), server.port)},
        {"a format error", with_a(response_to(q, 1, 0x8181)), address_port(loopback4(), server.port)},
        {"a query, not a response", with_a(response_to(q, 1, 0x0100)), address_port(loopback4(), server.port)},
        {"two bytes", q.substr(0, 2), address_port(loopback4(), server.port)},
    };
    for (const case_& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_FALSE(r.on_pdu_available(dns_test::msg().raw(c.datagram).s(), c.sender));
        EXPECT_TRUE(r.dns_cache.empty());
        EXPECT_EQ(r.pending_by_id.count(int(id)), 1u);
        EXPECT_TRUE(fired.empty());
    }
    // The real answer, the name in other case, with a record of a name off
    // the question's chain.
    std::string upper = q;
    upper[13] = 'V';
    dns_test::msg real = response_to(upper, 2);
    real.pointer(12).rr(1, 300, 4).raw(v4(192, 0, 2, 9));
    real.name("bank.example.test").rr(1, 300, 4).raw(v4(203, 0, 113, 2));
    EXPECT_TRUE(r.on_pdu_available(real.s(), address_port(loopback4(), server.port)));
    EXPECT_EQ(fired, std::vector<int>{1});
    shared_string answer;
    ASSERT_TRUE(r.cache_lookup("victim.example.test", dns_type_a, answer));
    EXPECT_EQ(str(answer), "192.0.2.9");
    EXPECT_EQ(r.dns_cache.size(), 1u);
    EXPECT_FALSE(r.cache_lookup("bank.example.test", dns_type_a, answer));
    // Once answered, a repeat of the answer matches no query.
    EXPECT_FALSE(r.on_pdu_available(real.s(), address_port(loopback4(), server.port)));
}

TEST_F(dns_resolver_query, empty_and_single_label_names)
{
    fake_server server;
    dns_server_port = server.port;
    set_servers({loopback4()}, "corp.test");
    r.request_dns("", dns_type_a, callback_argument(&record_callback, 1));
    EXPECT_TRUE(was_logged("6 DNS: Cannot resolve empty DNS address"));
    EXPECT_TRUE(r.pending_by_id.empty());
    r.request_dns("PBX", dns_type_a, callback_argument(&record_callback, 2));
    std::string q;
    ASSERT_TRUE(server.receive(q));
    EXPECT_EQ(q.substr(12, 15), std::string("\x03pbx\x04"
                                            "corp\x04test\x00",
                                            15));
    server.reply(response_to(q, 1).pointer(12).rr(1, 300, 4).raw(v4(10, 0, 0, 1)).b);
    ASSERT_TRUE(serve_until([] { return !fired.empty(); }));
    EXPECT_EQ(fired, std::vector<int>{2});  // never the empty name's
    shared_string answer;
    ASSERT_TRUE(r.cache_lookup("pbx", dns_type_a, answer));
    EXPECT_EQ(str(answer), "10.0.0.1");
}

TEST_F(dns_resolver_query, python_responder_on_loopback)
{
    peer::background responder("python3 " PBX_SOURCE_DIR "/tests/net/dns_responder.py");
    ASSERT_TRUE(responder.started());
    const int port = std::atoi(responder.line().c_str());
    const int forger_port = std::atoi(responder.line().c_str());
    ASSERT_GT(port, 0);
    ASSERT_GT(forger_port, 0);
    dns_server_port = port;
    struct stop_responder {
        ~stop_responder() { dns_send(loopback4(), "quit"); }  // before the wait for its end
    } stop;
    set_servers({loopback4()}, "");

    struct case_ {
        const char* name;
        int type;
        const char* key;   // the entry the answer makes
        const char* text;  // its answer text
        int seconds;
    } cases[] = {
        {"a.example.test", dns_type_a, "A a.example.test", "192.0.2.10", 300},
        {"v6.example.test", dns_type_aaaa, "AAAA v6.example.test", "[2001:db8::1]", 300},
        {"alias.example.test", dns_type_a, "A target.example.test", "192.0.2.20", 300},
        {"_sip._udp.example.test", dns_type_srv, "SRV _sip._udp.example.test",
         "10 60 sip1.example.test 5060\r\n20 0 sip2.example.test 5061\r\n", 60},
        {"zero.example.test", dns_type_srv, "SRV zero.example.test", "", 60},
        {"4.3.2.1.e164.arpa", dns_type_naptr, "NAPTR 4.3.2.1.e164.arpa",
         "100 10 u E2U+sip !^.*$!sip:info@example.test! \r\n102 20 - - - _sip._udp.example.test\r\n", 300},
        {"missing.example.test", dns_type_a, "A missing.example.test", "", 120},
        {"nosoa.example.test", dns_type_a, "A nosoa.example.test", "", 60},
        {"zerottl.example.test", dns_type_a, "A zerottl.example.test", "192.0.2.30", 1},
        {"truncated.example.test", dns_type_a, "A truncated.example.test", "192.0.2.40", 300},
        {"forged.example.test", dns_type_a, "A forged.example.test", "192.0.2.77", 300},
    };
    int tag = 0;
    for (const case_& c : cases) {
        SCOPED_TRACE(c.name);
        fired.clear();
        r.request_dns(c.name, c.type, callback_argument(&record_callback, ++tag));
        ASSERT_TRUE(serve_until([] { return !fired.empty(); }));
        auto it = r.dns_cache.find(c.key);
        ASSERT_NE(it, r.dns_cache.end());
        EXPECT_EQ(str(it->second.answer), c.text);
        EXPECT_EQ(it->second.expiry.remaining_seconds(), c.seconds);
        shared_string answer;
        EXPECT_TRUE(r.cache_lookup(c.name, c.type, answer));
        EXPECT_EQ(str(answer), c.text);
    }
    EXPECT_TRUE(r.pending_by_id.empty());
    // The CNAME is kept; the record off the chain and the forged one are not.
    EXPECT_EQ(str(r.follow_cname("alias.example.test")), "target.example.test");
    EXPECT_EQ(r.dns_cache.count("A victim.example.test"), 0u);
    EXPECT_TRUE(was_logged("3 Received DNS SRV answer with port set to zero for domain zero.example.test"));
    EXPECT_TRUE(was_logged("6 DNS: TTL 0 is less that 1 sec, default it to 1"));
    bool forged_seen = false;
    for (const std::string& line : logged())
        forged_seen |= line.find(":" + std::to_string(forger_port)) != std::string::npos &&
                       line.rfind("5 DNS: Ignoring response with id ", 0) == 0;
    EXPECT_TRUE(forged_seen);
}

namespace {
std::atomic<int> answered_count{0};
void count_answer(int32_t) { answered_count++; }
} // namespace

TEST_F(dns_resolver_query, threads_request_answer_and_read_the_cache)
{
    // Two requester threads and a reader of the cache beside the SIP
    // thread's part (this thread), with a server answering every query.
    fake_server server;
    dns_server_port = server.port;
    set_servers({loopback4()}, "");
    answered_count = 0;
    srv_mutex.unlock("test", 3);
    const bool saved_mode = single_thread_mode;
    single_thread_mode = false;  // the threads are started: the mutexes lock
    std::atomic<bool> stop{false};
    std::thread responder([&] {
        std::string q;
        while (!stop)
            if (server.receive(q, 20))
                server.reply(response_to(q, 1).pointer(12).rr(1, 60, 4).raw(v4(192, 0, 2, 1)).b);
    });
    const int per_thread = 40;
    auto requester = [&](int first) {
        for (int i = first; i < first + per_thread; i++) {
            char name[32];
            snprintf(name, sizeof name, "t%d.example.test", i);
            srv_mutex.lock("requester", 1);
            r.request_dns(name, dns_type_a, callback_argument(&count_answer, i));
            srv_mutex.unlock("requester", 2);
        }
    };
    std::atomic<int> reads{0};
    std::thread reader([&] {
        while (!stop) {
            shared_string answer;
            r.cache_lookup("t1.example.test", dns_type_a, answer);
            reads += r.json_stringify().length() > 0;
        }
    });
    std::thread a(requester, 0), b(requester, 1000);
    const int64_t end = plat::counter_ticks() + 10 * plat::counter_frequency;  // hang guard
    while (answered_count < 2 * per_thread && plat::counter_ticks() < end) {
        pollfd p{dns_socket_ipv4.handle, POLLIN, 0};
        if (poll(&p, 1, 20) != 1)
            continue;
        shared_string data;
        address_port sender;
        srv_mutex.lock("sip thread", 4);
        while (dns_socket_ipv4.receive(data, sender))
            r.on_pdu_available(data, sender);
        srv_mutex.unlock("sip thread", 5);
    }
    a.join();
    b.join();
    stop = true;
    responder.join();
    reader.join();
    single_thread_mode = saved_mode;
    srv_mutex.lock("test", 6);
    EXPECT_EQ(answered_count, 2 * per_thread);
    EXPECT_TRUE(r.pending_by_id.empty());
    shared_string answer;
    EXPECT_TRUE(r.cache_lookup("t1039.example.test", dns_type_a, answer));
    EXPECT_EQ(str(answer), "192.0.2.1");
}

} // namespace dns_resolver_test_cpp

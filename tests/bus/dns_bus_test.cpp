#include "bus/dispatch.h"
#include "bus/dns_bus.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <poll.h>

#include "app/threads.h"
#include "bus/catalogue.h"
#include "bus/neighbours.h"
#include "bus/queues.h"
#include "bus/server_loops.h"
#include "bus/tlv.h"
#include "bus/wire_bus.h"
#include "core/callback.h"
#include "core/logging.h"
#include "core/memory_pool.h"
#include "core/neighbours.h"
#include "core/text_of.h"
#include "core/timeout.h"
#include "db/neighbours.h"
#include "net/address.h"
#include "net/dns_message.h"
#include "net/dns_resolver.h"
#include "net/ip_utils.h"
#include "net/loopback_udp.h"
#include "net/neighbours.h"
#include "net/plain_connection.h"
#include "net/webclient_connection.h"
#include "plat/poll_set.h"
#include "support/log_capture.h"
#include "support/run_peer.h"
#include "support/seam_override.h"

namespace dns_bus_test_cpp {

using namespace pbx;

namespace {

// The log of the running test.
std::unique_ptr<test_support::log_capture> capture;

shared_string s(const std::string& text) { return shared_string(text.data(), int(text.size())); }

// The messages waiting in a queue, each as "type: tag=value ...".
std::vector<std::string> messages(bus_queue& queue)
{
    std::vector<std::string> out;
    for (const shared_string& entry : bus_queue_entries(queue)) {
        shared_string rest = entry;
        int type = 0;
        shared_string body;
        while (tlv_read(rest, type, body)) {
            std::string line = std::to_string(type) + ":";
            tlv_each(body, [&](int tag, const shared_string& v) { line += " " + std::to_string(tag) + "=" + text_of(v); });
            out.push_back(line);
        }
    }
    return out;
}

std::string answer_line(const std::string& fields)
{
    return std::to_string(to_control::dns_answer) + ": " + fields;
}

shared_string request_body(const char* name, const char* type, const char* key)
{
    tlv_builder b;
    b.add(tag_dns_name, name);
    if (type)
        b.add(tag_dns_type, type);
    b.add(tag_dns_requester, key);
    return b.body();
}

shared_string answer_body(const char* name, const char* answer, const char* type, const char* key)
{
    tlv_builder b;
    b.add(tag_dns_name, name);
    b.add(tag_dns_answer, answer);
    b.add(tag_dns_type, type);
    b.add(tag_dns_requester, key);
    return b.body();
}

std::vector<std::string> smtp_answers;

// The resolver without servers, both queues empty, the bus's DNS hooks wired
// as the start-up wires them.
class dns_bus : public ::testing::Test {
protected:
    void SetUp() override
    {
        capture = std::make_unique<test_support::log_capture>(log_category_webclient, 7);
        utils_mutex.lock("dns_bus test", 1);
        saved_servers_ = system_dns_servers;
        system_dns_servers.clear();
        utils_mutex.unlock("dns_bus test", 2);
        wire_bus();
        smtp_answers.clear();
        bus_neighbours.smtp_on_dns = [](const shared_string& key, const shared_string& type,
                                        const shared_string& name, const shared_string& answer) {
            smtp_answers.push_back(text_of(key) + " " + text_of(type) + " " + text_of(name) + " " + text_of(answer));
        };
        the_dns_resolver.clear_requests();
        the_dns_resolver.clear_cache();
        empty_queues();
    }
    void TearDown() override
    {
        the_dns_resolver.clear_requests();
        the_dns_resolver.clear_cache();
        empty_queues();
        close_wakeup_sockets();
        webclient_connections.clear();
        plain_connections.clear();
        utils_mutex.lock("dns_bus test", 1);
        system_dns_servers = saved_servers_;
        utils_mutex.unlock("dns_bus test", 2);
        capture.reset();
    }
    static void empty_queues()
    {
        // Drains without dispatching: the entries are dropped.
        const std::array<bus_handler, 256> srv = bus_handlers.to_server;
        const std::array<bus_handler, 256> ctrl = bus_handlers.to_control;
        bus_handlers.to_server = {};
        bus_handlers.to_control = {};
        pbxsrv_soap();
        telmond_soap();
        bus_handlers.to_server = srv;
        bus_handlers.to_control = ctrl;
    }

private:
    test_support::seam_override<network_neighbours> saved_net_{net_neighbours};
    test_support::seam_override<core_neighbours> saved_core_{neighbours};
    test_support::seam_override<message_bus_neighbours> saved_bus_{bus_neighbours};
    test_support::seam_override<database_neighbours> saved_db_{db_neighbours};
    test_support::seam_override<std::array<bus_handler, 256>> saved_srv_{bus_handlers.to_server};
    test_support::seam_override<std::array<bus_handler, 256>> saved_ctrl_{bus_handlers.to_control};
    std::vector<shared_string> saved_servers_;
};

} // namespace

TEST_F(dns_bus, requests_are_message_23_with_the_type_only_when_given)
{
    post_dns_request(s("mail.example.test"), s("email mx1"), s("aaaa"));
    post_dns_request(s("www.example.test"), s("wc www.example.test:443"), shared_string());
    EXPECT_EQ(messages(pbxsrv_queue),
              (std::vector<std::string>{"23: 4=mail.example.test 149=aaaa 11=email mx1",
                                        "23: 4=www.example.test 11=wc www.example.test:443"}));
}

// The start-up wiring: the control half's clients post their questions as
// message 23, the resolver's kind-4 callbacks post the answers as message
// 24, and a web client request to an address, which opens its connection
// outside the main loop, wakes the loop to watch it.
TEST_F(dns_bus, the_wiring_posts_questions_and_answers_and_wakes_the_main_loop)
{
    net_neighbours.post_dns_request(s("h.example.test"), s("pc h:25"), s("aaaa"));
    EXPECT_EQ(messages(pbxsrv_queue), std::vector<std::string>{"23: 4=h.example.test 149=aaaa 11=pc h:25"});

    the_dns_resolver.add_cache("host.example.test", "192.0.2.7", 60, dns_type_a);
    callback_argument(s("a host.example.test"), s("wc k")).call();
    EXPECT_EQ(messages(out_queue), std::vector<std::string>{answer_line("4=host.example.test 119=192.0.2.7 149=a 11=wc k")});

    EXPECT_EQ(net_neighbours.wake_main_loop, &wake_main_loop);
}

TEST_F(dns_bus, cached_names_are_answered_at_once)
{
    the_dns_resolver.add_cache("a.example.test", "192.0.2.10", 300, dns_type_a);
    the_dns_resolver.add_cache("v6.example.test", "2001:db8::1", 300, dns_type_aaaa);
    the_dns_resolver.add_cache("alias.example.test", "a.example.test", 300, dns_type_cname);
    struct case_ {
        const char* name;
        const char* type;  // null: absent
        std::string answer;
    } cases[] = {
        {"a.example.test", nullptr, "4=a.example.test 119=192.0.2.10 149=a 11=k"},
        {"a.example.test", "a", "4=a.example.test 119=192.0.2.10 149=a 11=k"},
        {"v6.example.test", "aaaa", "4=v6.example.test 119=2001:db8::1 149=aaaa 11=k"},
        {"alias.example.test", "a", "4=alias.example.test 119=192.0.2.10 149=a 11=k"},
    };
    for (const case_& c : cases) {
        soap_dns_request(request_body(c.name, c.type, "k"));
        EXPECT_EQ(messages(out_queue), std::vector<std::string>{answer_line(c.answer)}) << c.name;
        EXPECT_TRUE(the_dns_resolver.pending_by_id.empty()) << "no query";
        empty_queues();
    }
}

TEST_F(dns_bus, unknown_names_are_asked_by_type_and_answered_when_resolved)
{
    struct case_ {
        const char* type;
        int asked;
    } cases[] = {{nullptr, dns_type_a}, {"a", dns_type_a}, {"aaaa", dns_type_aaaa}, {"srv", dns_type_srv},
                 {"naptr", dns_type_naptr}, {"AAAA", dns_type_a}, {"mx", dns_type_a}};
    for (const case_& c : cases) {
        the_dns_resolver.clear_requests();
        soap_dns_request(request_body("new.example.test", c.type, "pc k"));
        EXPECT_TRUE(messages(out_queue).empty());
        EXPECT_EQ(the_dns_resolver.pending_by_key.count(dns_key("new.example.test", c.asked)), 1u)
            << (c.type ? c.type : "(none)");
    }

    // The answer arrives: the callback posts message 24 with the type as
    // requested.
    the_dns_resolver.clear_requests();
    soap_dns_request(request_body("new.example.test", "aaaa", "pc k"));
    const int id = the_dns_resolver.pending_by_id.begin()->first;
    the_dns_resolver.add_cache("new.example.test", "2001:db8::5", 60, dns_type_aaaa);
    the_dns_resolver.call_and_delete(id);
    EXPECT_EQ(messages(out_queue),
              std::vector<std::string>{answer_line("4=new.example.test 119=2001:db8::5 149=aaaa 11=pc k")});
}

TEST_F(dns_bus, a_cname_only_answer_is_followed_and_asked_again)
{
    soap_dns_request(request_body("alias.example.test", "a", "wc k"));
    ASSERT_EQ(the_dns_resolver.pending_by_id.size(), 1u);
    const int first = the_dns_resolver.pending_by_id.begin()->first;
    // The answer held only the CNAME.
    the_dns_resolver.add_cache("alias.example.test", "target.example.test", 300, dns_type_cname);
    the_dns_resolver.call_and_delete(first);
    EXPECT_TRUE(messages(out_queue).empty());
    EXPECT_EQ(the_dns_resolver.pending_by_key.count(dns_key("target.example.test", dns_type_a)), 1u);

    const int second = the_dns_resolver.pending_by_id.begin()->first;
    the_dns_resolver.add_cache("target.example.test", "192.0.2.20", 300, dns_type_a);
    the_dns_resolver.call_and_delete(second);
    EXPECT_EQ(messages(out_queue),
              std::vector<std::string>{answer_line("4=alias.example.test 119=192.0.2.20 149=a 11=wc k")});
}

TEST_F(dns_bus, a_name_nobody_answers_ends_in_an_empty_answer)
{
    soap_dns_request(request_body("silent.example.test", nullptr, "email mx"));
    ASSERT_EQ(the_dns_resolver.pending_by_id.size(), 1u);
    const int id = the_dns_resolver.pending_by_id.begin()->first;
    for (int i = 0; i < dns_max_transmissions; ++i)
        dns_resolver::resend_request(id);
    EXPECT_TRUE(the_dns_resolver.pending_by_id.empty()) << "given up";
    EXPECT_EQ(messages(out_queue),
              std::vector<std::string>{answer_line("4=silent.example.test 119= 149=a 11=email mx")});
}

TEST_F(dns_bus, answers_reach_their_requester_by_kind_word)
{
    ASSERT_TRUE(open_wakeup_sockets());
    const address_port partner = wakeup_send_socket.bound;
    webclient_connection_get(s("web.example.test:443"));
    auto plain = std::make_unique<plain_connection>();
    plain->key = s("relay.example.test:25");
    plain->state = plain_connection::resolving;
    plain_connections[plain->key] = std::move(plain);

    dispatch_dns_answer(answer_body("web.example.test", "192.0.2.30", "a", "wc web.example.test:443"), partner);
    EXPECT_EQ(capture->lines(),
              std::vector<std::string>{"7 web.example.test:443: DNS A returned 192.0.2.30"});

    // The plain connection asks for the IPv6 address next.
    dispatch_dns_answer(answer_body("relay.example.test", "", "a", "pc relay.example.test:25"), partner);
    EXPECT_EQ(messages(pbxsrv_queue),
              std::vector<std::string>{"23: 4=relay.example.test 149=aaaa 11=pc relay.example.test:25"});

    dispatch_dns_answer(answer_body("mx.example.test", "192.0.2.40", "a", "email mx.example.test"), partner);
    EXPECT_EQ(smtp_answers, std::vector<std::string>{"mx.example.test a mx.example.test 192.0.2.40"});

    // Unknown words, vanished requesters, wake-ups and strangers: nothing.
    capture->clear();
    empty_queues();
    smtp_answers.clear();
    const address_port stranger(partner.address, partner.port == 65535 ? 1 : partner.port + 1);
    struct case_ {
        const char* what;
        shared_string datagram;
        address_port sender;
    } cases[] = {
        {"unknown word", answer_body("x.example.test", "192.0.2.1", "a", "ftp web.example.test:443"), partner},
        {"no word", answer_body("x.example.test", "192.0.2.1", "a", ""), partner},
        {"gone web client", answer_body("x.example.test", "192.0.2.1", "a", "wc gone:443"), partner},
        {"gone plain connection", answer_body("x.example.test", "", "a", "pc gone:25"), partner},
        {"wake-up", s("X"), partner},
        {"empty", shared_string(), partner},
        {"stranger", answer_body("web.example.test", "203.0.113.66", "a", "wc web.example.test:443"), stranger},
    };
    for (const case_& c : cases) {
        dispatch_dns_answer(c.datagram, c.sender);
        EXPECT_TRUE(capture->lines().empty()) << c.what;
        EXPECT_TRUE(messages(pbxsrv_queue).empty()) << c.what;
    }
}

TEST_F(dns_bus, the_loopback_pair_carries_answers_and_wake_ups_from_its_partner_only)
{
    ASSERT_TRUE(open_wakeup_sockets());
    EXPECT_EQ(ip_to_string(wakeup_receive_socket.bound.address, false), shared_string("127.0.0.1"));
    webclient_connection_get(s("web.example.test:443"));
    net_test::loopback_udp stranger;
    stranger.send_to(text_of(answer_body("web.example.test", "203.0.113.66", "a", "wc web.example.test:443")),
                     wakeup_receive_socket.bound.port);
    wake_main_loop();
    forward_dns_answer(answer_body("web.example.test", "192.0.2.30", "a", "wc web.example.test:443"));
    forward_dns_answer(shared_string());  // nothing to send

    pollfd p{wakeup_receive_socket.handle, POLLIN, 0};
    ASSERT_EQ(poll(&p, 1, 2000), 1);
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    serve_wakeup_socket();
    EXPECT_EQ(capture->lines(),
              std::vector<std::string>{"7 web.example.test:443: DNS A returned 192.0.2.30"});
    EXPECT_EQ(poll(&p, 1, 0), 0) << "all read";
}

// ---- end to end ----

namespace {

std::atomic<bool> real_wait_stop{false};
// The resolver loop's real wait, cut short so that the loop sees its stop.
int short_wait(plat::poll_set& set, int ms) { return set.wait(ms < 100 ? ms : 100); }

} // namespace

TEST_F(dns_bus, python_responder_answers_through_the_server_threads)
{
    peer::background responder("python3 " PBX_SOURCE_DIR "/tests/net/dns_responder.py");
    ASSERT_TRUE(responder.started());
    const int port = std::atoi(responder.line().c_str());
    responder.line();  // the forger's port, unused here
    ASSERT_GT(port, 0);
    const int saved_port = dns_server_port;
    dns_server_port = port;
    static const char loopback[4] = {127, 0, 0, 1};
    utils_mutex.lock("dns_bus test", 3);
    system_dns_servers = {shared_string(loopback, 4)};
    utils_mutex.unlock("dns_bus test", 4);
    test_support::seam_override<std::array<bus_handler, 256>> saved_srv(bus_handlers.to_server);
    test_support::seam_override<std::array<bus_handler, 256>> saved_ctrl(bus_handlers.to_control);
    test_support::seam_override<server_loop_waits> saved_waits(server_loops);
    bus_handlers.to_server[to_server::dns_request] = soap_dns_request;
    bus_handlers.to_control[to_control::dns_answer] = forward_dns_answer;
    server_loops.wait_sockets = short_wait;
    ASSERT_TRUE(open_wakeup_sockets());
    webclient_connection_get(s("web.example.test:443"));
    const bool single = single_thread_mode.load();
    single_thread_mode = false;

    // The SIP thread's part: the resolver's sockets, then its loop; the SIP
    // timer loop and the control timer loop beside it.
    std::atomic<bool> stop{false};
    ASSERT_TRUE(dns_resolver::open_sockets());
    std::thread sip([&] { run_pbxsrv_sip(&stop); });
    std::thread sip_timer([&] { run_pbxsrv_sip_timer(&stop); });
    std::thread control([&] { run_control_timer_loop(&stop); });

    ctrl_run_mutex.lock("dns_bus test", 1);
    post_dns_request(s("a.example.test"), s("wc web.example.test:443"), s("a"));
    pbxsrv_flush();
    ctrl_run_mutex.unlock("dns_bus test", 2);

    pollfd p{wakeup_receive_socket.handle, POLLIN, 0};
    const bool arrived = poll(&p, 1, 10000) == 1;  // hang guard
    ctrl_run_mutex.lock("dns_bus test", 3);
    serve_wakeup_socket();
    ctrl_run_mutex.unlock("dns_bus test", 4);

    stop = true;
    timeout wake_server, wake_control;
    wake_server.callback(srv_timer_queue, 0, callback_argument());
    wake_control.callback(ctrl_timer_queue, 0, callback_argument());
    sip.join();
    sip_timer.join();
    control.join();
    wake_server.clear();
    wake_control.clear();
    single_thread_mode = single;
    dns_send(shared_string(loopback, 4), "quit");
    dns_resolver::close_sockets();
    dns_server_port = saved_port;

    ASSERT_TRUE(arrived);
    EXPECT_EQ(capture->lines(),
              std::vector<std::string>{"7 web.example.test:443: DNS A returned 192.0.2.10"});
}

} // namespace dns_bus_test_cpp

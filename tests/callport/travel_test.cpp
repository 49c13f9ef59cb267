#include "callport/travel.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "core/encoding.h"
#include "core/format_text.h"
#include "core/time_ms.h"
#include "crypto/hash.h"
#include "crypto/hmac.h"
#include "net/access_list.h"
#include "support/log_capture.h"
#include "travel_fixture.h"

namespace travel_test_cpp {

using namespace pbx;
using callport_test::posted_message;
using callport_test::ss;
using callport_test::str;
using callport_test::travel_fixture;
using callport_test::tlog;
using callport_test::travel_now;

namespace {

using travel = travel_fixture;

void add_binding(const char* call_id, bool answered, int32_t skip, int transport = 1)
{
    const auto entry = registration_map.try_emplace(call_id).first;
    reg_in& b = entry->second;
    b.set_call_id(&entry->first);
    b.set_source(transport, sip_test::ap("127.0.0.1", 5080));
    b.answered = answered;
    b.auth_skip = skip;
    b.domain = 3;
    b.set_from_text("<sip:300@example.net>");
    b.set_to_text("<sip:300@example.net>");
}

// The request with a From of a tel URI instead of the fixture's sip one.
std::string without_sip_from(std::string text)
{
    const size_t at = text.find("From: ");
    const size_t end = text.find("\r\n", at);
    return text.replace(at, end - at, "From: <tel:+15551234>;tag=peer-1");
}

// Every answer travel_forward makes itself, and the requests it drops.
TEST_F(travel, forward_answers_exactly_as_the_table_says)
{
    struct case_ {
        const char* name;
        std::vector<std::pair<const char*, const char*>> settings;
        const char* setup; // "" | "binding" | "outgoing port"
        std::string text;
        const char* answer; // start line, "" for no answer
        const char* header; // "Name: value" the answer carries, "" for no check
    };
    const std::string tls_config = "Content-Type: x-pbx-config\r\n";
    const case_ cases[] = {
        {"own INVITE looped back", {}, "outgoing port", "", "SIP/2.0 482 Loop Detected", ""},
        {"INVITE without Contact from no SIP address", {}, "", without_sip_from(request_text("INVITE")),
         "SIP/2.0 400 Bad Request", ""},
        {"new INVITE with a To tag", {}, "", request_text("INVITE", "x@y", 1, "abc", "Contact: <sip:1@h>\r\n"),
         "SIP/2.0 481 Call/Transaction Does Not Exist", ""},
        {"BYE without dialog", {}, "", request_text("BYE", "x@y", 2, "abc"),
         "SIP/2.0 481 Call/Transaction Does Not Exist", ""},
        {"CANCEL without dialog", {}, "", request_text("CANCEL"), "SIP/2.0 481 Call/Transaction Does Not Exist", ""},
        {"request of a registration's Call-ID", {}, "binding", request_text("INFO", "reg-1@phone"),
         "SIP/2.0 500 Not Implemented", ""},
        {"NOTIFY without dialog", {}, "", request_text("NOTIFY"), "SIP/2.0 404 Not Available", ""},
        {"configuration MESSAGE not authenticated", {}, "", request_text("MESSAGE", "m@y", 1, "", tls_config),
         "SIP/2.0 403 Authentication Required", ""},
        {"MESSAGE of a registered phone delivered", {}, "binding",
         request_text("MESSAGE", "m@y", 1, "", "Content-Type: text/plain\r\n"), "SIP/2.0 200 Ok", ""},
        {"MESSAGE of a stranger challenged", {}, "",
         request_text("MESSAGE", "m@y", 1, "", "Content-Type: text/plain\r\n"), "SIP/2.0 401 Authentication Required",
         ""},
        {"OPTIONS allowed by the setting", {{"out_of_dialog_options", "true"}}, "", request_text("OPTIONS"),
         "SIP/2.0 200 Ok", "Allow: INVITE, ACK, CANCEL, BYE, REFER, PRACK, INFO, UPDATE"},
        {"OPTIONS from a registered client", {}, "binding", request_text("OPTIONS"), "SIP/2.0 200 Ok",
         "Allow: INVITE, ACK, CANCEL, BYE, REFER, PRACK, INFO, UPDATE"},
        {"OPTIONS from a stranger", {{"out_of_dialog_options", "false"}}, "", request_text("OPTIONS"), "", ""},
        // A query waits for the policy of its party before its challenge.
        {"REGISTER without Contact", {}, "", request_text("REGISTER"), "", ""},
        {"REGISTER with a star without Expires: 0", {}, "", request_text("REGISTER", "r@y", 1, "", "Contact: *\r\n"),
         "SIP/2.0 400 Invalid Request", ""},
        {"REGISTER whose one contact expires now", {}, "",
         request_text("REGISTER", "r@y", 1, "", "Contact: <sip:300@127.0.0.1;expires=0>\r\n"), "", ""},
        {"SUBSCRIBE of a forgotten subscription", {{"resubscribe", "60"}}, "",
         request_text("SUBSCRIBE", "s@y", 2, "old", "Contact: <sip:300@127.0.0.1>\r\nEvent: presence\r\n"),
         "SIP/2.0 410 Gone", "Retry-After: 60"},
        {"SUBSCRIBE of a forgotten subscription, resubscribe 0", {{"resubscribe", "0"}}, "",
         request_text("SUBSCRIBE", "s@y", 2, "old", "Contact: <sip:300@127.0.0.1>\r\nEvent: presence\r\n"),
         "SIP/2.0 410 Gone", "Retry-After: 3600"},
        {"PUBLISH", {}, "", request_text("PUBLISH"), "SIP/2.0 501 Not Supported", ""},
        {"out-of-dialog ACK", {}, "", request_text("ACK"), "", ""},
        {"request without Via", {}, "", "OPTIONS sip:1@h SIP/2.0\r\nCall-ID: a\r\nCSeq: 1 OPTIONS\r\n\r\n", "", ""},
    };
    for (const case_& c : cases) {
        SCOPED_TRACE(c.name);
        sip_test::server_settings_scope scope;
        for (const auto& [name, value] : c.settings)
            sip_test::server_setting(name, value);
        registration_map.clear();
        if (std::string(c.setup) == "binding")
            add_binding("reg-1@phone", true, 50);
        std::string text = c.text;
        if (std::string(c.setup) == "outgoing port") {
            port_table.clear();
            port_callid_map.clear();
            create_port_table();
            outgoing_port();
            text = "INVITE sip:300@127.0.0.1 SIP/2.0\r\n"
                   "Via: SIP/2.0/UDP 127.0.0.1:5080;branch=z9hG4bK-loop\r\n"
                   "From: \"Alice\" <sip:201@pbx.example>;tag=ltag\r\n"
                   "To: <sip:300@example.net>\r\n"
                   "Call-ID: call-1@pbx\r\n"
                   "CSeq: 5 INVITE\r\n"
                   "Contact: <sip:201@127.0.0.1>\r\n\r\n";
        }
        sent();
        forward(text);
        const std::vector<posted_message> packets = sent();
        if (!*c.answer) {
            EXPECT_TRUE(packets.empty()) << packets[0].start_line();
            continue;
        }
        ASSERT_EQ(packets.size(), 1u);
        EXPECT_EQ(packets[0].start_line(), c.answer);
        if (*c.header) {
            const std::string h = c.header;
            const size_t colon = h.find(": ");
            EXPECT_EQ(packets[0].header(h.substr(0, colon)), h.substr(colon + 2));
        }
    }
}

// An INVITE without Contact, as an RFC 2543 caller sends it, is a call like
// any other: its port takes the caller's From for the target of the
// dialog's requests.
TEST_F(travel, an_invite_without_contact_is_a_call_whose_target_is_its_from)
{
    forward(request_text("INVITE"));
    call_port* port = port_of("in-1@example.net");
    ASSERT_NE(port, nullptr);
    for (const std::string& line : start_lines())
        EXPECT_NE(line, "SIP/2.0 400 Bad Request");
    bool target = false;
    for (const auto& [tag, set] : port->route_sets)
        target = target || (!set.list.empty() && str(set.list.back().uri().to_string()) == "sip:300@example.net");
    EXPECT_TRUE(target);
}

// With loop detection off, an INVITE the system sent itself becomes a new
// call whose port belongs to the local trunk "lo".
TEST_F(travel, a_looped_invite_without_loop_detection_is_a_call_on_the_local_trunk)
{
    sip_test::server_setting("loop_detection", "false");
    outgoing_port();
    sent();
    forward("INVITE sip:300@127.0.0.1 SIP/2.0\r\n"
            "Via: SIP/2.0/UDP 127.0.0.1:5080;branch=z9hG4bK-loop\r\n"
            "From: \"Alice\" <sip:201@pbx.example>;tag=ltag\r\n"
            "To: <sip:300@example.net>\r\n"
            "Call-ID: call-1@pbx\r\n"
            "CSeq: 5 INVITE\r\n"
            "Contact: <sip:201@127.0.0.1>\r\n\r\n");
    ASSERT_EQ(port_callid_map.size(), 2);
    bool found = false;
    for (const auto& [id, index] : port_callid_map)
        if (port_table[size_t(index)].incoming) {
            found = true;
            EXPECT_EQ(str(port_table[size_t(index)].trunk_name), "lo");
        }
    EXPECT_TRUE(found);
}

TEST_F(travel, the_rate_window_admits_eleven_in_a_second_and_forgets_after_one)
{
    invite_rate_window w;
    const int64_t f = 1000;
    for (int i = 0; i < 11; ++i)
        EXPECT_TRUE(w.admit(i * 10, f, 10)) << i;
    EXPECT_FALSE(w.admit(110, f, 10));
    // The first stamp is 1000 ms old at 1000 (rounded), and goes.
    EXPECT_TRUE(w.admit(1000, f, 10));
    EXPECT_FALSE(w.admit(1001, f, 10));

    // A limit above 253 acts as 253: 254 pass, then the ring is full.
    invite_rate_window big;
    for (int i = 0; i < 254; ++i)
        ASSERT_TRUE(big.admit(i, f, 300)) << i;
    EXPECT_FALSE(big.admit(254, f, 300));
    invite_rate_window at_253;
    for (int i = 0; i < 254; ++i)
        ASSERT_TRUE(at_253.admit(i, f, 253)) << i;
    EXPECT_FALSE(at_253.admit(254, f, 253));
}

// The known sources (here a trunk) share one window: the twelfth INVITE of
// a second is refused with 503.
TEST_F(travel, the_twelfth_invite_of_a_second_gets_503_and_refused_calls_still_count)
{
    tlog->trunk = "provider";
    test_support::log_capture log(log_category_sip, 3);
    sip_test::server_setting("max_udp_invite", "10");
    for (int i = 0; i < 12; ++i)
        forward(invite_text("c" + std::to_string(i) + "@y"));
    EXPECT_EQ(port_callid_map.size(), 11);
    std::vector<std::string> lines = start_lines();
    EXPECT_EQ(lines.back(), "SIP/2.0 503 Service Unavailable");
    EXPECT_TRUE(log.has("3 DoS protection: Not accepting more calls")) << log.all();

    // A setting of 0 switches the window off.
    sip_test::server_setting("max_udp_invite", "0");
    forward(invite_text("c12@y"));
    EXPECT_EQ(port_callid_map.size(), 12);

    // Calls refused for the CPU load still take their slot for a second.
    invite_window.clear();
    sip_test::server_setting("max_udp_invite", "2");
    sip_test::server_setting("performance_limit", "50");
    media_cpu_meter = 9000;
    log.clear();
    for (int i = 0; i < 4; ++i)
        forward(invite_text("cpu" + std::to_string(i) + "@y"));
    EXPECT_TRUE(log.has("3 CPU limit: Not accepting more calls")) << log.all();
    EXPECT_TRUE(log.has("3 DoS protection: Not accepting more calls")) << log.all();
    EXPECT_EQ(port_callid_map.size(), 12);
    travel_now += 2 * counter_frequency;
    media_cpu_meter = 0;
    sent();
    forward(invite_text("later@y"));
    EXPECT_NE(port_of("later@y"), nullptr);
}

// A new INVITE from the address, the port and the transport given.
void forward_from(const std::string& text, const char* address, int port = 5080)
{
    sip_message m = travel_fixture::received_text(text);
    m.source = sip_test::ap(address, port);
    travel_forward(m);
}

// The port of the Call-ID authenticated: its call reported to the control
// half, as after a passed digest.
void authenticate(const char* call_id)
{
    const auto [first, last] = port_callid_map.equal_range(call_id);
    ASSERT_NE(first, last) << call_id;
    port_at(first->second)->call_reported = true;
}

// A flood of INVITEs from one address that is neither a registered phone
// nor a trunk fills a window of its own: the trunk's calls and those of
// other addresses still pass, and the refusal names the address.
TEST_F(travel, strangers_are_counted_per_address_never_against_known_sources)
{
    test_support::log_capture log(log_category_sip, 3);
    sip_test::server_setting("max_udp_invite", "10");
    for (int i = 0; i < 12; ++i) {
        const std::string id = "flood" + std::to_string(i) + "@x";
        forward_from(invite_text(id), "192.0.2.66", 5000 + i);
        if (i < 11)
            authenticate(id.c_str());
    }
    EXPECT_EQ(port_callid_map.size(), 11);
    EXPECT_EQ(start_lines().back(), "SIP/2.0 503 Service Unavailable");
    EXPECT_TRUE(log.has("3 DoS protection: Not accepting more calls from 192.0.2.66")) << log.all();

    // Another address, a registered phone and a trunk at the flooding
    // address: their windows are untouched. The known sources share theirs
    // (eleven a second).
    forward_from(invite_text("other@x"), "192.0.2.67");
    EXPECT_NE(port_of("other@x"), nullptr);
    add_binding("reg-1@x", true, 0);
    forward_from(invite_text("phone@x"), "127.0.0.1", 5080);
    EXPECT_NE(port_of("phone@x"), nullptr);
    tlog->trunk = "provider";
    for (int i = 0; i < 11; ++i)
        forward_from(invite_text("trunk" + std::to_string(i) + "@x"), "192.0.2.66");
    EXPECT_NE(port_of("trunk9@x"), nullptr);
    EXPECT_EQ(port_of("trunk10@x"), nullptr);
    tlog->trunk.clear();

    // A second later the address has its window again.
    travel_now += counter_frequency;
    forward_from(invite_text("again@x"), "192.0.2.66");
    EXPECT_NE(port_of("again@x"), nullptr);
}

// Without a rate limit, the ports of unauthenticated strangers are bounded
// per address and in all: a flood never takes the ports that registered
// phones and trunks need, and a port that authenticated no longer counts.
TEST_F(travel, ports_waiting_for_authentication_are_bounded_per_address_and_in_all)
{
    test_support::log_capture log(log_category_sip, 3);
    sip_test::server_setting("max_udp_invite", "0");
    const int32_t per_source = stranger_admission::waiting_per_source;
    for (int i = 0; i <= per_source; ++i)
        forward_from(invite_text("w" + std::to_string(i) + "@x"), "192.0.2.66", 6000 + i);
    EXPECT_EQ(port_callid_map.size(), size_t(per_source));
    EXPECT_EQ(start_lines().back(), "SIP/2.0 503 Service Unavailable");
    EXPECT_TRUE(log.has("3 Calls waiting for authentication: Not accepting more calls from 192.0.2.66"))
        << log.all();

    // One authenticates, one is freed: two more may wait.
    authenticate("w0@x");
    call_port::erase_call_port(port_of("w1@x")->port_index);
    forward_from(invite_text("w9@x"), "192.0.2.66");
    forward_from(invite_text("w10@x"), "192.0.2.66");
    forward_from(invite_text("w11@x"), "192.0.2.66");
    EXPECT_NE(port_of("w9@x"), nullptr);
    EXPECT_NE(port_of("w10@x"), nullptr);
    EXPECT_EQ(port_of("w11@x"), nullptr);

    // Rotating addresses fill the bound of all strangers, not the table.
    const int32_t in_all = stranger_admission::waiting_in_all;
    for (int i = 0; i < in_all; ++i) {
        const std::string address = "198.51." + std::to_string(100 + i / 200) + "." + std::to_string(1 + i % 200);
        forward_from(invite_text("r" + std::to_string(i) + "@x"), address.c_str());
    }
    const size_t held = port_callid_map.size();
    EXPECT_LT(held, size_t(in_all + 2 * per_source));
    forward_from(invite_text("late@x"), "203.0.113.9");
    EXPECT_EQ(port_of("late@x"), nullptr);
    tlog->trunk = "provider";
    forward_from(invite_text("trunk@x"), "203.0.113.9");
    EXPECT_NE(port_of("trunk@x"), nullptr);
}

// A trunk's call from its provider's address but another port (a second
// proxy, a port per call) trusts that address, so that the provider's calls
// never add up to blacklisting it; once trusted, nothing more is posted, and
// a stranger's call trusts nothing.
TEST_F(travel, a_trunk_call_from_another_port_of_its_address_trusts_the_address)
{
    access_list_clear();
    tlog->trunk = "provider";
    take_posted();
    forward_from(invite_text("wrong-1@x"), "192.0.2.80", 5099);
    std::vector<posted_message> trusted;
    for (const posted_message& m : take_posted())
        if (m.type == 3)
            trusted.push_back(m);
    ASSERT_EQ(trusted.size(), 1u);
    EXPECT_EQ(trusted[0].get(4), std::string("\xC0\x00\x02\x50", 4));
    EXPECT_FALSE(trusted[0].has(101));
    EXPECT_EQ(trusted[0].get(107), "1");
    EXPECT_EQ(trusted[0].get(117), "Trunk provider");

    // What the control half makes of it: the whole address.
    access_list_add_temporary(address_port(ip_text_to_bytes("192.0.2.80"), 0), 32, true, access_udp, 0, "Trunk provider");
    forward_from(invite_text("wrong-2@x"), "192.0.2.80", 5100);
    tlog->trunk.clear();
    forward_from(invite_text("stranger@x"), "192.0.2.81", 5100);
    for (const posted_message& m : take_posted())
        EXPECT_NE(m.type, 3);
    access_list_clear();
}

TEST_F(travel, the_cpu_check_refuses_above_the_limit_only)
{
    struct case_ {
        const char* limit;
        int32_t meter;
        bool refused;
    };
    const case_ cases[] = {
        {"", 99999, false}, {"0", 99999, false}, {"100", 99999, false}, {"50", 5049, false}, {"50", 5050, true},
    };
    test_support::log_capture log(log_category_general, 2);
    for (const case_& c : cases) {
        SCOPED_TRACE(std::string(c.limit) + " " + std::to_string(c.meter));
        sip_test::server_settings_scope scope;
        if (*c.limit)
            sip_test::server_setting("performance_limit", c.limit);
        media_cpu_meter = c.meter;
        take_posted();
        log.clear();
        EXPECT_EQ(admit_call_by_cpu("<sip:a@x>", "<sip:b@y>"), c.refused);
        const std::vector<posted_message> posted = take_posted();
        if (!c.refused) {
            EXPECT_TRUE(posted.empty());
            continue;
        }
        EXPECT_TRUE(log.has("2 CPU usage 51 exceeded limit 50, rejecting incoming call")) << log.all();
        ASSERT_EQ(posted.size(), 1u);
        EXPECT_EQ(posted[0].type, 1);
        EXPECT_EQ(posted[0].get(140), "CPU Limit");
        EXPECT_EQ(posted[0].get(149), "email_cpu_limit");
        EXPECT_EQ(posted[0].get(15), "CPU meter shows 51, which is over the threshold of 50. Therefore, a new call "
                                     "from <sip:a@x> to <sip:b@y> has been rejected. There are currently 0 call "
                                     "legs on the system.");
    }
}

TEST_F(travel, with_every_port_busy_a_new_call_gets_503)
{
    test_support::log_capture log(log_category_sip, 3);
    for (int i = 0; i < port_table_size; ++i)
        ASSERT_GE(allocate_call_port(ss("busy" + std::to_string(i)), "t"), 0);
    sent();
    forward(invite_text());
    EXPECT_EQ(start_lines(), std::vector<std::string>{"SIP/2.0 503 Service Unavailable"});
    EXPECT_TRUE(log.has("3 No call ports: Not accepting more calls")) << log.all();
}

// Past capacity a new call is refused at once, before it takes a port or
// reaches the control half: 503 with Retry-After, whatever the reason.
TEST_F(travel, a_call_past_capacity_gets_503_with_retry_after_and_takes_no_port)
{
    struct case_ {
        const char* name;
        int32_t ports_in_use;  // taken before the call, by other calls' legs
        int32_t waiting;       // trunk calls admitted before, still unanswered
        int32_t waited_ms;     // how long they have waited
        const char* log;       // the refusal's line; "" when admitted
        int32_t ringing = 0;   // of the waiting calls, those that ring by now
        int32_t queued_ms = -1; // the new INVITE's own wait since it arrived; -1: not known
        int32_t stood_ms = -1;  // since a datagram last waited less; -1: none seen before
    };
    const int32_t reserve = setup_admission::port_reserve;
    const int32_t window = setup_admission::window;
    const int32_t late = setup_admission::late_calls;
    const int32_t late_ms = setup_admission::late_ms;
    const int32_t arrival_ms = setup_admission::arrival_ms;
    const int32_t standing_ms = setup_admission::standing_ms;
    const char* overload = "3 Overload: Not accepting more calls";
    const char* queued = "3 Queued too long: Not accepting more calls";
    const case_ cases[] = {
        {"every port in use", port_table_size, 0, 0, "3 No call ports: Not accepting more calls"},
        {"the reserve for legs reached", port_table_size - reserve, 0, 0, "3 No call ports: Not accepting more calls"},
        {"one port above the reserve", port_table_size - reserve - 1, 0, 0, ""},
        {"the window of waiting calls full", 0, window, 0, overload},
        {"one place left in the window", 0, window - 1, 0, ""},
        {"enough calls waited too long", 0, late, late_ms, overload},
        {"one call fewer waited too long", 0, late - 1, 10 * late_ms, ""},
        {"as many calls, not yet too long", 0, late, late_ms - 1, ""},
        // 400 calls in setup take 400 more ports once routed: with 223
        // ports of other calls the new call's second leg would find none.
        {"no second leg left for the calls in setup", 223, 400, 0, "3 No call ports: Not accepting more calls"},
        {"a second leg left for every call in setup", 222, 400, 0, ""},
        {"a call that rings has both its legs", 223, 400, 0, "", 1},
        {"the call waited too long behind a standing queue", 0, 0, 0, queued, 0, arrival_ms, standing_ms},
        {"the call waited just under the bound", 0, 0, 0, "", 0, arrival_ms - 1, standing_ms},
        {"the call just arrived", 0, 0, 0, "", 0, 0, standing_ms},
        {"the queue not yet standing for long enough", 0, 0, 0, "", 0, arrival_ms, standing_ms - 1},
        {"the first datagram seen waited too long", 0, 0, 0, "", 0, 10 * arrival_ms},
        // Its own wait comes first: the table had room for it.
        {"a call that waited too long with room for it", 0, late - 1, late_ms, queued, 0, 10 * arrival_ms,
         10 * standing_ms},
    };
    sip_test::server_setting("max_udp_invite", "0");
    tlog->trunk = "provider";
    // Far enough from the clock's start for every arrival of the table.
    travel_now += 100 * int64_t(arrival_ms) * counter_frequency / 1000;
    for (const case_& c : cases) {
        SCOPED_TRACE(c.name);
        port_table.clear();
        port_callid_map.clear();
        create_port_table();
        call_setups.clear();
        test_support::log_capture log(log_category_sip, 3);
        for (int i = 0; i < c.ports_in_use; ++i)
            ASSERT_GE(allocate_call_port(ss("leg" + std::to_string(i)), "t"), 0);
        for (int i = 0; i < c.waiting; ++i)
            forward(invite_text("w" + std::to_string(i) + "@x"));
        for (int i = 0; i < c.ringing; ++i)
            port_of(("w" + std::to_string(i) + "@x").c_str())->state_code = 180;
        travel_now += int64_t(c.waited_ms) * counter_frequency / 1000;
        const size_t before = port_callid_map.size();
        ASSERT_EQ(before, size_t(c.ports_in_use + c.waiting));
        take_posted();
        // A datagram that waited no time, stood_ms before the call.
        if (c.stood_ms >= 0) {
            const int64_t short_wait_at = travel_now - int64_t(c.stood_ms) * counter_frequency / 1000;
            call_setups.note_wait(short_wait_at, short_wait_at, counter_frequency);
        }
        sip_message invite = received_text(invite_text("new@x"));
        if (c.queued_ms >= 0)
            invite.arrived_at = travel_now - int64_t(c.queued_ms) * counter_frequency / 1000;
        travel_forward(invite);
        // The answer is all the control half gets of the call: the packet
        // to send (beside the trust of the trunk's address).
        const std::vector<posted_message> posted = take_posted();
        if (!*c.log) {
            EXPECT_NE(port_of("new@x"), nullptr);
            continue;
        }
        std::vector<posted_message> packets;
        for (const posted_message& m : posted) {
            EXPECT_TRUE(m.type == 57 || m.type == 3) << m.type;
            if (m.type == 57)
                packets.push_back(m);
        }
        ASSERT_EQ(packets.size(), 1u);
        EXPECT_EQ(packets[0].start_line(), "SIP/2.0 503 Service Unavailable");
        EXPECT_EQ(packets[0].header("Retry-After"), std::to_string(refused_call_retry_seconds));
        EXPECT_EQ(port_callid_map.size(), before);
        EXPECT_EQ(port_of("new@x"), nullptr);
        EXPECT_TRUE(log.has(c.log)) << log.all();
    }
    tlog->trunk.clear();
}

// Only the calls that wait for the exchange itself count: a call that rings
// or was answered, a challenged call whose caller has yet to retry, and a
// call whose port is gone make room at once.
TEST_F(travel, calls_leave_the_window_when_they_no_longer_wait_for_the_exchange)
{
    sip_test::server_setting("max_udp_invite", "0");
    tlog->trunk = "provider";
    const int32_t late = setup_admission::late_calls;
    for (int i = 0; i < late; ++i)
        forward(invite_text("w" + std::to_string(i) + "@x"));
    ASSERT_EQ(call_setups.waiting_count(), late);
    ASSERT_TRUE(awaits_exchange(*port_of("w0@x")));

    const std::function<void(call_port&)> moves[] = {
        [](call_port& p) { p.state_code = 180; },
        [](call_port& p) { p.state_code = 200; },
        [](call_port& p) { p.authenticated = true; }, // challenged: the caller's turn
        [](call_port& p) { call_port::erase_call_port(p.port_index); },
    };
    int n = 0;
    for (const auto& move : moves) {
        SCOPED_TRACE(n);
        // Every call admitted so far has waited too long.
        travel_now += int64_t(setup_admission::late_ms) * counter_frequency / 1000;
        const std::string refused = "r" + std::to_string(n) + "@x";
        sent();
        forward(invite_text(refused));
        EXPECT_EQ(port_of(refused.c_str()), nullptr);
        ASSERT_EQ(sent().size(), 1u);
        move(*port_of(("w" + std::to_string(n) + "@x").c_str()));
        const std::string admitted = "a" + std::to_string(n) + "@x";
        forward(invite_text(admitted));
        EXPECT_NE(port_of(admitted.c_str()), nullptr);
        ++n;
    }
    // The challenged call's retry reaches its own port and waits again;
    // the calls that left the window do not come back to it.
    call_port& challenged = *port_of("w2@x");
    challenged.call_reported = true;
    EXPECT_TRUE(awaits_exchange(challenged));
    EXPECT_EQ(call_setups.waiting_count(), late + 1);
    tlog->trunk.clear();
}

// A challenged call waits for the exchange from its caller's retry on: the
// time its caller took to answer the challenge is not the exchange's, and
// however slow the callers, their calls are late only once the exchange
// itself keeps them waiting.
TEST_F(travel, a_challenged_call_waits_for_the_exchange_from_its_retry)
{
    sip_test::server_setting("max_udp_invite", "0");
    tlog->trunk = "provider";
    const int32_t late = setup_admission::late_calls;
    const int64_t late_ticks = int64_t(setup_admission::late_ms) * counter_frequency / 1000;
    for (int i = 0; i < late; ++i)
        forward(invite_text("w" + std::to_string(i) + "@x"));
    for (int i = 0; i < late; ++i)
        port_of(("w" + std::to_string(i) + "@x").c_str())->authenticated = true;  // challenged
    travel_now += 10 * late_ticks;  // the callers take their time
    for (int i = 0; i < late; ++i) {
        const std::string id = "w" + std::to_string(i) + "@x";
        forward(invite_text(id, 2));
        ASSERT_TRUE(port_of(id.c_str())->call_reported) << id;
        ASSERT_TRUE(awaits_exchange(*port_of(id.c_str()))) << id;
    }
    struct case_ {
        const char* name;
        int64_t after_retries;  // ticks since the retries
        bool admitted;
    } cases[] = {
        {"the retries just came", 0, true},
        {"not yet too long since the retries", late_ticks - 1, true},
        {"too long since the retries", late_ticks, false},
    };
    const int64_t retried = travel_now;
    int n = 0;
    for (const case_& c : cases) {
        SCOPED_TRACE(c.name);
        travel_now = retried + c.after_retries;
        const std::string id = "new" + std::to_string(n++) + "@x";
        sent();
        forward(invite_text(id));
        EXPECT_EQ(port_of(id.c_str()) != nullptr, c.admitted);
        if (!c.admitted) {
            const std::vector<std::string> lines = start_lines();
            EXPECT_EQ(lines, std::vector<std::string>{"SIP/2.0 503 Service Unavailable"});
        } else {
            port_of(id.c_str())->state_code = 180;  // rings: out of the count
        }
    }
    tlog->trunk.clear();
}

// However long they waited in the queue, the messages of a call the
// exchange took are served: only a new call is refused for its wait, and
// the calls admitted finish.
TEST_F(travel, the_messages_of_admitted_calls_are_served_however_long_they_waited)
{
    sip_test::server_setting("max_udp_invite", "0");
    tlog->trunk = "provider";
    const int64_t bound = int64_t(setup_admission::arrival_ms) * counter_frequency / 1000;
    travel_now += 100 * bound;
    const int64_t long_ago = travel_now - 10 * bound;
    const auto forward_queued = [&](const std::string& text) {
        sip_message m = received_text(text);
        m.arrived_at = long_ago;
        sent();
        travel_forward(m);
        return start_lines();
    };
    forward(invite_text("up@x"));
    call_port* up = port_of("up@x");
    ASSERT_NE(up, nullptr);
    const std::string tag = str(up->local_party.tag());

    // The INVITE sent again, as its caller does when no answer came: its
    // port takes it.
    for (const std::string& line : forward_queued(invite_text("up@x")))
        EXPECT_NE(line, "SIP/2.0 503 Service Unavailable");
    EXPECT_EQ(port_of("up@x"), up);

    // The retry of a challenged call reaches the control half from its port.
    forward(invite_text("challenged@x"));
    ASSERT_NE(port_of("challenged@x"), nullptr);
    port_of("challenged@x")->authenticated = true;
    for (const std::string& line : forward_queued(invite_text("challenged@x", 2)))
        EXPECT_NE(line, "SIP/2.0 503 Service Unavailable");
    ASSERT_NE(port_of("challenged@x"), nullptr);
    EXPECT_TRUE(port_of("challenged@x")->call_reported);

    // A new call behind them in the same queue, once it stands, is refused.
    travel_now += int64_t(setup_admission::standing_ms) * counter_frequency / 1000;
    EXPECT_EQ(forward_queued(invite_text("new@x")), std::vector<std::string>{"SIP/2.0 503 Service Unavailable"});
    EXPECT_EQ(port_of("new@x"), nullptr);

    // The BYE ends the call and frees its port.
    const int32_t slot = up->port_index;
    for (const std::string& line : forward_queued(request_text("BYE", "up@x", 2, tag)))
        EXPECT_NE(line, "SIP/2.0 503 Service Unavailable");
    EXPECT_EQ(port_table[size_t(slot)].port_index, -1);
    tlog->trunk.clear();
}

// A port is free again the moment its call ends with a BYE: with the table
// at its limit for new calls, the BYE of one lets the next call in at once.
TEST_F(travel, a_bye_frees_its_port_for_the_next_call_at_once)
{
    sip_test::server_setting("max_udp_invite", "0");
    tlog->trunk = "provider";
    forward(invite_text("first@x"));
    call_port* first = port_of("first@x");
    ASSERT_NE(first, nullptr);
    const int32_t slot = first->port_index;
    const std::string tag = str(first->local_party.tag());
    for (int i = int32_t(port_callid_map.size()); i < port_table_size - setup_admission::port_reserve; ++i)
        ASSERT_GE(allocate_call_port(ss("leg" + std::to_string(i)), "t"), 0);
    forward(invite_text("refused@x"));
    ASSERT_EQ(port_of("refused@x"), nullptr);

    forward(request_text("BYE", "first@x", 2, tag));
    EXPECT_EQ(port_table[size_t(slot)].port_index, -1);
    EXPECT_EQ(port_of("first@x"), nullptr);
    sent();
    forward(invite_text("next@x"));
    EXPECT_NE(port_of("next@x"), nullptr);
    for (const posted_message& m : sent())
        EXPECT_NE(m.start_line(), "SIP/2.0 503 Service Unavailable");
    tlog->trunk.clear();
}

TEST_F(travel, register_tag_is_the_hash_of_uri_call_id_and_cseq_as_signed_number)
{
    // The tag was the first ten digits of md5_hex of the text written with
    // "%s %s %d": a copy of a REGISTER must get the same tag from every
    // version, so the digits and the number's form may not move.
    struct case_ {
        const char* uri;
        const char* call_id;
        const char* cseq;
        const char* hashed;
    };
    const std::string long_id(90, 'c'); // the text runs over one MD5 block
    // Longer than the text's room on the stack, and as long as it.
    const std::string longer_id(700, 'd');
    const std::string fitting_id(512 - std::string("sip:pbx.example  1").size(), 'e');
    const std::string over_id = fitting_id + "e";
    const case_ cases[] = {
        {"sip:pbx.example", "r@y", "1", "sip:pbx.example r@y 1"},
        {"sip:pbx.example;transport=udp", "a b", "2147483647", "sip:pbx.example;transport=udp a b 2147483647"},
        {"sip:pbx.example", "r@y", "2147483648", "sip:pbx.example r@y -2147483648"},
        {"sip:pbx.example", "r@y", "4294967295", "sip:pbx.example r@y -1"},
        {"sips:[2001:db8::1]:5061", long_id.c_str(), "0", nullptr},
        {"sip:pbx.example", longer_id.c_str(), "7", nullptr},
        {"sip:pbx.example", fitting_id.c_str(), "1", nullptr},
        {"sip:pbx.example", over_id.c_str(), "1", nullptr},
    };
    for (const case_& c : cases) {
        const std::string text = std::string("REGISTER ") + c.uri + " SIP/2.0\r\nVia: SIP/2.0/UDP 127.0.0.1:5080\r\n"
                                 "From: <sip:300@pbx.example>;tag=1\r\nTo: <sip:300@pbx.example>\r\nCall-ID: " +
                                 c.call_id + "\r\nCSeq: " + c.cseq + " REGISTER\r\nContent-Length: 0\r\n\r\n";
        const sip_message m = sip_message::from_text(ss(text));
        shared_string old_form;
        format_text(old_form, "%s %s %d", 3, format_arg_string(m.request_uri().to_string()),
                    format_arg_string(m.call_id()), format_arg_int(int32_t(m.cseq())));
        if (c.hashed)
            EXPECT_EQ(str(old_form), c.hashed);
        EXPECT_EQ(str(register_to_tag(m)), str(md5_hex(old_form).left(10))) << c.uri << " " << c.cseq;
    }
}

TEST_F(travel, tags_of_registers_subscribes_and_retransmitted_invites)
{
    // The registrar takes a request it keeps (here: until the policy
    // comes); a repeat it absorbs stays with the caller.
    auto tag_of = [&](const std::string& text) {
        sip_message m = received_text(text);
        const shared_string call_id = m.call_id();
        travel_forward(m);
        const reg_in* binding = find_binding(call_id);
        if (m.to().text().empty() && binding && !binding->held_requests().empty())
            return str(binding->held_requests().back().to().tag());
        return str(m.to().tag());
    };
    const std::string reg = "Contact: <sip:300@127.0.0.1>\r\n";
    const std::string first = tag_of(request_text("REGISTER", "r@y", 1, "", reg, "sip:pbx.example"));
    const std::string second = tag_of(request_text("REGISTER", "r@y", 2, "", reg, "sip:pbx.example"));
    EXPECT_EQ(first, str(md5_hex("sip:pbx.example r@y 1").left(10)));
    EXPECT_NE(first, second);

    const std::string sub = "Contact: <sip:300@127.0.0.1>\r\nEvent: presence\r\n";
    const std::string s1 = tag_of(request_text("SUBSCRIBE", "s@y", 1, "", sub));
    const std::string s2 = tag_of(request_text("SUBSCRIBE", "s@y", 1, "", sub));
    EXPECT_EQ(s1, s2);
    EXPECT_EQ(s1, str(md5_hex("sip:201@127.0.0.1 s@y").left(10)));

    // The INVITE again without To tag reaches the port it made.
    forward(invite_text());
    call_port* port = port_of("in-1@example.net");
    ASSERT_NE(port, nullptr);
    sent();
    sip_message again = received_text(invite_text());
    again.port = -1;
    travel_forward(again);
    EXPECT_EQ(again.port, port->port_index);
    EXPECT_EQ(str(again.to().tag()), str(port->local_party.tag()));
    EXPECT_EQ(port_callid_map.size(), 1);
    EXPECT_TRUE(start_lines().empty()) << "a retransmission gets nothing new";
}

TEST_F(travel, a_moved_registration_is_logged_and_challenged_again)
{
    test_support::log_capture log(log_category_register, 3);
    add_binding("reg-1@phone", true, 50);
    registration_map["reg-1@phone"].set_source(1, sip_test::ap("127.0.0.1", 6000));
    take_posted();
    forward(request_text("REGISTER", "reg-1@phone", 3, "", "Contact: <sip:300@127.0.0.1:5080>\r\n"));
    EXPECT_TRUE(log.has("3 Address change for sip:300@example.net")) << log.all();
    EXPECT_TRUE(bindings_at(1, sip_test::ap("127.0.0.1", 6000)).empty());
    EXPECT_EQ(bindings_at(1, sip_test::ap("127.0.0.1", 5080)).size(), 1u);
    EXPECT_EQ(registration_map["reg-1@phone"].auth_skip, 0) << "the moved REGISTER is checked again";
}

TEST_F(travel, a_subscribe_of_a_forgotten_subscription_goes_to_the_registrar_when_resubscribe_is_false)
{
    sip_test::server_setting("resubscribe", "false");
    forward(request_text("SUBSCRIBE", "s@y", 2, "old", "Contact: <sip:300@127.0.0.1>\r\nEvent: presence\r\n"));
    EXPECT_EQ(registration_map.count(ss("s@y")), 1u);
}

TEST_F(travel, tls_authenticates_only_a_matching_checked_registration)
{
    struct case_ {
        const char* name;
        bool answered;
        int32_t skip;
        const char* from;
        bool trusted;
    };
    const case_ cases[] = {
        {"matching and checked", true, 5, "sip:300@example.net", true},
        {"no remaining count", true, 0, "sip:300@example.net", false},
        {"not accepted", false, 5, "sip:300@example.net", false},
        {"another identity", true, 5, "sip:301@example.net", false},
    };
    for (const case_& c : cases) {
        SCOPED_TRACE(c.name);
        registration_map.clear();
        add_binding("reg-1@phone", c.answered, c.skip, 3);
        std::string text = request_text("MESSAGE", "m@y", 1, "", "Content-Type: x-pbx-config\r\n");
        const std::string from = "sip:300@example.net";
        text.replace(text.find(from), from.size(), c.from);
        sent();
        forward(text, 3);
        const std::vector<std::string> lines = start_lines();
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_EQ(lines[0], c.trusted ? "SIP/2.0 200 Ok" : "SIP/2.0 403 Authentication Required");
    }
}

// A MESSAGE outside any dialog from a source that is neither a trunk nor a
// registration of its sender is challenged, every answer to the challenge
// is refused, and nothing reaches the control half; the phone registered
// from that source (same From user) is delivered.
TEST_F(travel, a_message_of_a_stranger_is_challenged_and_never_delivered)
{
    add_binding("reg-1@phone", true, 50);
    struct case_ {
        const char* name;
        const char* from; // replaces the registered sender
        int transport;
        const char* answer;
        bool delivered;
    };
    const case_ cases[] = {
        {"the registered phone", "sip:300@example.net", 1, "SIP/2.0 200 Ok", true},
        {"another user at its source", "sip:301@example.net", 1, "SIP/2.0 401 Authentication Required", false},
        {"its user over another transport", "sip:300@example.net", 2, "SIP/2.0 401 Authentication Required", false},
    };
    for (const case_& c : cases) {
        SCOPED_TRACE(c.name);
        std::string text = request_text("MESSAGE", "m@y", 1, "", "Content-Type: text/plain\r\n");
        const std::string from = "sip:300@example.net";
        text.replace(text.find(from), from.size(), c.from);
        // The packets sent (57) and whether the message went on (34).
        auto outcome = [this](bool& delivered) {
            std::vector<posted_message> packets;
            delivered = false;
            for (const posted_message& m : take_posted()) {
                if (m.type == 57)
                    packets.push_back(m);
                delivered = delivered || m.type == 34;
            }
            return packets;
        };
        take_posted();
        forward(text, c.transport);
        bool delivered = false;
        std::vector<posted_message> packets = outcome(delivered);
        ASSERT_EQ(packets.size(), 1u);
        EXPECT_EQ(packets[0].start_line(), c.answer);
        EXPECT_EQ(delivered, c.delivered);
        if (c.delivered)
            continue;

        // An answer to the challenge, digest of any password, is refused.
        const std::string challenge = packets[0].header("WWW-Authenticate");
        const size_t at = challenge.find("nonce=\"") + 7;
        const std::string nonce = challenge.substr(at, challenge.find('"', at) - at);
        const std::string user = std::string(c.from).substr(4, 3);
        const std::string response =
            str(digest_response(ss(nonce), ss(user), ss("127.0.0.1"), ss("guess"), ss("MESSAGE"),
                                ss("sip:201@127.0.0.1"), shared_string(), shared_string(), shared_string()));
        std::string retry = request_text("MESSAGE", "m@y", 2, "",
                                         "Content-Type: text/plain\r\nAuthorization: Digest username=\"" + user +
                                             "\",realm=\"127.0.0.1\",nonce=\"" + nonce +
                                             "\",uri=\"sip:201@127.0.0.1\",response=\"" + response + "\"\r\n");
        retry.replace(retry.find(from), from.size(), c.from);
        forward(retry, c.transport);
        packets = outcome(delivered);
        ASSERT_EQ(packets.size(), 1u);
        EXPECT_EQ(packets[0].start_line(), "SIP/2.0 401 Authentication Required");
        EXPECT_NE(packets[0].header("Warning").find("Password does not match"), std::string::npos);
        EXPECT_FALSE(delivered);
    }
}

TEST_F(travel, a_delivered_message_reaches_the_control_half)
{
    add_binding("reg-1@phone", true, 50);
    take_posted();
    forward(request_text("MESSAGE", "m@y", 1, "", "Content-Type: text/plain\r\nSubject: hi\r\n"));
    bool found = false;
    for (const posted_message& m : take_posted())
        if (m.type == 34) {
            found = true;
            EXPECT_EQ(m.get(140), "hi");
            EXPECT_EQ(m.get(149), "text/plain");
        }
    EXPECT_TRUE(found);
}

TEST_F(travel, backward_hands_answers_on_and_ends_what_they_finish)
{
    test_support::log_capture log(log_category_sip, 5);
    auto response = [](int status, const char* reason, const char* method, const char* call_id = "call-1@pbx") {
        return "SIP/2.0 " + std::to_string(status) + " " + reason + "\r\n"
               "Via: SIP/2.0/UDP 127.0.0.1:5060;branch=z9hG4bK-x\r\n"
               "From: \"Alice\" <sip:201@pbx.example>;tag=ltag\r\n"
               "To: <sip:300@example.net>;tag=far\r\n"
               "Call-ID: " + std::string(call_id) + "\r\n"
               "CSeq: 2 " + method + "\r\n\r\n";
    };
    struct case_ {
        const char* name;
        int status;
        const char* reason;
        const char* method;
        bool answered;
        bool local;
        bool ends;
        const char* hangup; // reason of message 18
    };
    const case_ cases[] = {
        {"100 is ignored", 100, "Trying", "INVITE", false, false, false, ""},
        {"failed INVITE before the answer", 486, "Busy Here", "INVITE", false, false, true, "busy-reason"},
        {"failed re-INVITE after the answer", 486, "Busy Here", "INVITE", true, false, false, ""},
        {"our CANCEL timed out", 408, "Request Timeout", "CANCEL", false, true, true, "timeout"},
        {"a received CANCEL failure", 481, "Gone", "CANCEL", false, false, false, ""},
        {"BYE answered", 200, "Ok", "BYE", true, false, true, "busy-reason"},
        {"INFO answered", 200, "Ok", "INFO", true, false, false, ""},
    };
    for (const case_& c : cases) {
        SCOPED_TRACE(c.name);
        port_table.clear();
        port_callid_map.clear();
        create_port_table();
        call_port& port = outgoing_port();
        const int32_t index = port.port_index;
        port.hangup_reason = "busy-reason";
        port.connected_at = c.answered ? 1 : 0;
        port.bye_time = ticks_now() - counter_frequency / 2;
        port.domain_id = 7;
        take_posted();
        sip_message m = received_text(response(c.status, c.reason, c.method));
        m.local_response = c.local;
        travel_backward(m);
        // The port took every answer but the 100: it traced it under its
        // domain (a locally made answer is not traced).
        EXPECT_EQ(m.domain, c.status == 100 || c.local ? 0 : 7);
        bool hangup = false, terminated = false;
        for (const posted_message& p : take_posted()) {
            if (p.type == 18) {
                hangup = true;
                EXPECT_EQ(p.get(107), c.hangup);
                // The port's quality report goes with it.
                EXPECT_EQ(p.get(117).rfind("VQSessionReport: CallTerm\r\n", 0), 0u) << p.get(117);
                EXPECT_NE(p.get(117).find("CallID:call-1@pbx\r\n"), std::string::npos) << p.get(117);
            }
            terminated |= p.type == 16;
        }
        EXPECT_EQ(hangup, c.ends);
        EXPECT_EQ(terminated, c.ends);
        EXPECT_EQ(port.port_index == index, !c.ends);
        if (std::string(c.method) == "BYE") {
            EXPECT_TRUE(log.has("5 BYE Response: Terminate call-1@pbx")) << log.all();
        }
    }
    EXPECT_TRUE(log.has("5 INVITE Response 486 Busy Here: Terminate call-1@pbx")) << log.all();

    // A 404 to a sent MESSAGE still tells the control half.
    take_posted();
    sip_message m = received_text(response(404, "Not Found", "MESSAGE", "msg-9@pbx"));
    travel_backward(m);
    const std::vector<posted_message> posted = take_posted();
    ASSERT_EQ(posted.size(), 1u);
    EXPECT_EQ(posted[0].type, 35);
    EXPECT_EQ(posted[0].get(19), "msg-9@pbx");

    // A trunk's REGISTER answer goes to its registration.
    tlog->registration_trunk = "7";
    tlog->calls.clear();
    sip_message r = received_text(response(401, "Unauthorized", "REGISTER", "treg@pbx"));
    travel_backward(r);
    EXPECT_EQ(tlog->calls, std::vector<std::string>{"trunk_response 7 401"});
}

TEST_F(travel, the_bye_answer_measures_the_disconnect_delay)
{
    call_port& port = outgoing_port();
    port.connected_at = 1;
    port.bye_time = ticks_now() - counter_frequency / 4;
    const int32_t index = port.port_index;
    take_posted();
    sip_message m = received_text("SIP/2.0 200 Ok\r\nVia: SIP/2.0/UDP 127.0.0.1;branch=z9hG4bK-x\r\n"
                                  "From: <sip:201@pbx.example>;tag=ltag\r\nTo: <sip:300@example.net>;tag=far\r\n"
                                  "Call-ID: call-1@pbx\r\nCSeq: 3 BYE\r\n\r\n");
    travel_backward(m);
    // The hangup report carries the delay in its quality report's
    // "x-SIPterm" line (SDD).
    std::string report;
    for (const posted_message& p : take_posted())
        if (p.type == 18)
            report = p.get(117);
    const size_t at = report.find("SDD=");
    ASSERT_NE(at, std::string::npos) << report;
    const int32_t measured = std::stoi(report.substr(at + 4));
    EXPECT_GE(measured, 240);
    EXPECT_LT(measured, 5000);
    EXPECT_NE(port.port_index, index);
}

} // namespace

} // namespace travel_test_cpp

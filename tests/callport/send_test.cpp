/*
 * Drives a call port's sending side and checks what leaves it: routed requests, answers to stored
 * requests, INVITEs with their per-call headers, and the steps of a hangup. A test typically takes
 * a port from the fixture, sets its fields directly, calls a send method and then looks at two
 * results: the message the port keeps in last_request or last_invite, and the packets returned by
 * sent(). Calling sent() also empties the queue, so a count covers only what went out since the
 * previous call. Tests that loop over cases rebuild the port table for each case, because ports,
 * route sets and timers would otherwise carry over.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "bus/neighbours.h"
#include "bus/settings_copy.h"
#include "callport/srv_commands.h"
#include "callport/wiring.h"
#include "core/logging.h"
#include "core/program.h"
#include "dialog_fixture.h"
#include "sip/transactions.h"
#include "support/log_capture.h"
#include "support/seam_override.h"

namespace send_test_cpp {

using namespace pbx;
using callport_test::dialog_fixture;
using callport_test::posted_message;
using callport_test::ss;
using callport_test::str;

namespace {

using send = dialog_fixture;

// The To header has no tag here, while the INFO and BYE texts further down add tag=ltag. They
// share this Call-ID and the peer-1 tag and use higher CSeq numbers (8 and 9 after 7), so a change
// here has to be made there too.
const std::string invite_text = "INVITE sip:201@127.0.0.1 SIP/2.0\r\n"
                                "Via: SIP/2.0/UDP 127.0.0.1:5080;branch=z9hG4bK-in1\r\n"
                                "From: <sip:300@example.net>;tag=peer-1\r\n"
                                "To: <sip:201@pbx.example>\r\n"
                                "Call-ID: in-1@example.net\r\n"
                                "CSeq: 7 INVITE\r\n"
                                "Supported: 100rel\r\n"
                                "Contact: <sip:300@127.0.0.1:5080>\r\n"
                                "Content-Length: 0\r\n\r\n";

std::string names(const std::vector<name_addr>& list)
{
    std::string out;
    for (const name_addr& n : list)
        out += (out.empty() ? "" : " ") + str(n.uri().to_string());
    return out;
}

// Builds a request whose To tag is "t1", the key under which the tests store a route set. The tag
// is set on a local name_addr, so port.remote_party stays as it was and can still be used for a
// request outside the dialog.
sip_message in_dialog(const call_port& port, const char* method)
{
    name_addr to = port.remote_party;
    to.set_tag("t1");
    return sip_message::make_request(method, port.local_party, to, port.call_id, shared_string());
}

// Each routing mode: which URI the request goes to, which Route entries it
// carries and whether it is marked strictly routed.
TEST_F(send, send_request_routes_by_the_set_of_its_to_tag)
{
    // The set lists its entries in the order the port stores them, and routes is the expected
    // Route list in the form names() produces.
    struct case_ {
        const char* name;
        std::vector<const char*> set;
        const char* request_uri;
        const char* routes;
        bool strict;
    };
    // The first entry decides the mode. With ";lr" on it, the last entry becomes the request URI
    // and the ones before it stay as Route: 5071 and 5072 in the loose case. Without ";lr", the
    // first entry itself becomes the request URI and the rest follow as Route. The initial set
    // falls under the second rule, because its contact comes first and has no ";lr".
    const case_ cases[] = {
        {"initial set: contact then proxy", {"<sip:300@127.0.0.1:5070>", "<sip:127.0.0.1:5071;lr>"},
         "sip:300@127.0.0.1:5070", "sip:127.0.0.1:5071;lr", true},
        {"loose routing", {"<sip:127.0.0.1:5071;lr>", "<sip:127.0.0.1:5072;lr>", "<sip:300@127.0.0.1:5070>"},
         "sip:300@127.0.0.1:5070", "sip:127.0.0.1:5071;lr sip:127.0.0.1:5072;lr", false},
        {"strict routing", {"<sip:127.0.0.1:5071>", "<sip:300@127.0.0.1:5070>"}, "sip:127.0.0.1:5071",
         "sip:300@127.0.0.1:5070", true},
    };
    for (const case_& c : cases) {
        SCOPED_TRACE(c.name);
        call_port& port = outgoing_port();
        std::vector<name_addr> set;
        for (const char* e : c.set)
            set.push_back(name_addr::from_text(e));
        // The key must equal the tag that in_dialog() puts in To, or the request finds no route
        // set.
        port.route_sets["t1"].list = set;
        sip_message info = in_dialog(port, "INFO");
        port.send_request(info);
        EXPECT_EQ(str(port.last_request.request_uri().to_string()), c.request_uri);
        EXPECT_EQ(names(port.last_request.route()), c.routes);
        EXPECT_EQ(port.last_request.strict_route, c.strict);
        // Besides checking the count, this empties the queue, so the next case again starts from
        // zero packets.
        EXPECT_EQ(sent().size(), 1u);
        // The table is rebuilt, so port must not be used after this; the next round fetches a new
        // one.
        port_table.clear();
        port_callid_map.clear();
        create_port_table();
    }
}

// No set is stored under "t1" here. The BYE therefore has no route and is neither sent nor kept in
// last_request, whereas the ACK falls back on the set the port got when it was created, whose
// contact gives the request URI.
TEST_F(send, a_to_tag_without_route_set_sends_nothing_but_an_ack_takes_the_initial_set)
{
    call_port& port = outgoing_port();
    sip_message bye = in_dialog(port, "BYE");
    port.send_request(bye);
    EXPECT_TRUE(sent().empty());
    EXPECT_TRUE(port.last_request.method.empty());
    sip_message ack = in_dialog(port, "ACK");
    port.send_request(ack);
    const auto packets = sent();
    ASSERT_EQ(packets.size(), 1u);
    EXPECT_EQ(packets[0].start_line(), "ACK sip:300@127.0.0.1:5070 SIP/2.0");
    // With the initial set gone as well, the ACK has nothing to fall back on and is not sent
    // either.
    port.route_sets.clear();
    sip_message ack2 = in_dialog(port, "ACK");
    port.send_request(ack2);
    EXPECT_TRUE(sent().empty());
}

// 21 requests without an answer go out; the 22nd is refused and counted.
TEST_F(send, the_twenty_second_unanswered_request_is_refused)
{
    // Level 5 is needed because the refusal is logged at that level; the digit before the message
    // text in the expected string is the level.
    test_support::log_capture log(log_category_sip, 5);
    call_port& port = outgoing_port();
    port.route_sets["t1"].list = {name_addr::from_text("<sip:300@127.0.0.1:5070>")};
    // No answer arrives during the loop, so nothing brings the counter down. Rounds 1 to 21 send;
    // round 22 raises request_count to 22, which is over the limit, and sends nothing. The refused
    // request is thus part of the count and of the number in the log line.
    for (int i = 0; i < 22; ++i) {
        sip_message info = in_dialog(port, "INFO");
        port.send_request(info);
    }
    EXPECT_EQ(sent().size(), 21u);
    EXPECT_EQ(port.request_count, 22);
    EXPECT_TRUE(log.has("5 Port " + std::to_string(port.port_index) + ": Too many failed requests (22)"))
        << log.all();
}

// The headers a request takes from the port.
TEST_F(send, request_headers_come_from_the_port)
{
    // With this setting on, Referred-By goes out under its compact name "b", which is what the
    // expected list below contains.
    sip_test::server_setting("short_header", "TRUE");
    call_port& port = outgoing_port();
    port.route_sets["t1"].list = {name_addr::from_text("<sip:300@127.0.0.1:5070>")};
    port.asserted_identity = "<sip:201@pbx.example>";
    port.preferred_identity = "<sip:pref@pbx.example>";
    port.remote_party_id = "<sip:201@pbx.example>;party=calling";
    port.privacy = "id";
    port.charging_vector = "icid-value=1";
    port.referred_by = "<sip:400@pbx.example>";
    // Only the first colon separates name and value, so this yields the header X-Info with the
    // value "a:b".
    port.extra_header = "X-Info:a:b";
    port.credentials.emplace_back("alice", "secret");
    // A stored proxy challenge: every later request answers it afresh.
    port.digest.auth_header = "Proxy-Authorization";
    // A qop makes the digest answer carry nc, the number of times the nonce has been used. The
    // port has to keep that number between requests: the INVITE sends 00000001 and the BYE after
    // it 00000002.
    port.digest.auth_qop = "auth";
    port.digest.auth_realm = "pbx.example";
    port.digest.auth_nonce = "4f1c";
    port.digest.auth_user = "alice";
    port.digest.auth_password = "secret";

    sip_message reinvite = in_dialog(port, "INVITE");
    port.send_request(reinvite);
    // This refers to the port's own copy, which the INVITE at the end of the test replaces, so
    // checks on the first INVITE must stay ahead of that.
    const sip_message& r = port.last_invite;
    std::vector<std::string> got;
    for (const sip_header& h : r.other_headers())
        got.push_back(str(h.name) + ": " + str(h.value));
    // Calling back() and pop_back() on an empty vector is undefined, so the test has to stop here
    // if no header was written.
    ASSERT_FALSE(got.empty());
    // The digest answer is expected as the last header. It is taken off the list and checked by
    // fragments, since with a qop it depends on a client nonce and has no fixed text.
    const std::string answer = got.back();
    got.pop_back();
    EXPECT_EQ(answer.rfind("Proxy-Authorization: Digest ", 0), 0u) << answer;
    EXPECT_NE(answer.find("uri=\"sip:300@127.0.0.1:5070\""), std::string::npos) << answer;
    EXPECT_NE(answer.find("nc=00000001"), std::string::npos) << answer;
    // Comparing the whole list fixes the order of the headers and also fails if an additional one
    // appears.
    EXPECT_EQ(got, (std::vector<std::string>{
                       "P-Asserted-Identity: <sip:201@pbx.example>",
                       "P-Preferred-Identity: <sip:pref@pbx.example>",
                       "Remote-Party-ID: <sip:201@pbx.example>;party=calling",
                       "Privacy: id",
                       "P-Charging-Vector: icid-value=1",
                       "b: <sip:400@pbx.example>",
                       "X-Info: a:b",
                   }));
    EXPECT_EQ(str(r.contact().front().uri().user()), "alice");
    EXPECT_EQ(r.credentials.size(), 1u);
    EXPECT_EQ(r.port, port.port_index);
    EXPECT_TRUE(r.next_hop.empty()) << "in the dialog without always_proxy";

    // A BYE carries no Referred-By; the long name without the setting.
    sip_test::server_setting("short_header", "false");
    sip_message bye = in_dialog(port, "BYE");
    port.send_request(bye);
    // Both names are passed, so the header is found missing in its long and in its compact form.
    EXPECT_TRUE(port.last_request.get_header("Referred-By", "b").empty());
    EXPECT_NE(str(port.last_request.get_header("Proxy-Authorization", "")).find("nc=00000002"), std::string::npos);
    sip_message invite2 = in_dialog(port, "INVITE");
    port.send_request(invite2);
    // The empty second name leaves only the long form to match, which shows that the setting took
    // effect between the two INVITEs.
    EXPECT_EQ(str(port.last_invite.get_header("Referred-By", "")), "<sip:400@pbx.example>");
}

TEST_F(send, the_outbound_proxy_serves_requests_outside_the_dialog_or_always)
{
    call_port& port = outgoing_port();
    port.outbound_proxy = "sip:127.0.0.1:5099";
    port.route_sets["t1"].list = {name_addr::from_text("<sip:300@127.0.0.1:5070>")};
    // The remote party has no tag yet, which makes this a request outside the dialog; in_dialog()
    // cannot be used because it always adds one.
    sip_message outside = sip_message::make_request("INFO", port.local_party, port.remote_party, port.call_id, "");
    port.send_request(outside);
    EXPECT_EQ(str(port.last_request.next_hop), "sip:127.0.0.1:5099");
    sip_message inside = in_dialog(port, "INFO");
    port.send_request(inside);
    EXPECT_TRUE(port.last_request.next_hop.empty());
    // The dialog and its route set stay the same as for the request before, so the changed next
    // hop comes from this flag alone.
    port.always_proxy = true;
    sip_message again = in_dialog(port, "INFO");
    port.send_request(again);
    EXPECT_EQ(str(port.last_request.next_hop), "sip:127.0.0.1:5099");
    const auto packets = sent();
    ASSERT_EQ(packets.size(), 3u);
    EXPECT_EQ(callport_test::dialog_fixture::headers(packets[0], "Contact").size(), 1u);
}

// The INVITE with its per-call headers, each switched on and off.
TEST_F(send, send_invite_adds_the_headers_of_the_call)
{
    // The setup runs on a new port just before send_invite(). It is a plain function pointer, so
    // the lambdas may capture nothing and get the port and the service log as arguments.
    struct case_ {
        const char* name;
        void (*setup)(call_port& port, callport_test::service_log& services);
        const char* header;
        const char* value; // nullptr: the header is absent
    };
    // Cases with an empty setup show what a port sends by default, and the ones after them change
    // one condition at a time.
    const case_ cases[] = {
        {"allow events", [](call_port&, callport_test::service_log&) {}, "Allow-Events", "refer"},
        {"supported with prack", [](call_port&, callport_test::service_log&) {}, "Supported",
         "100rel, replaces, norefersub"},
        {"allow with prack", [](call_port&, callport_test::service_log&) {}, "Allow",
         "INVITE, ACK, CANCEL, BYE, REFER, PRACK, INFO, UPDATE"},
        {"supported without prack",
         [](call_port& p, callport_test::service_log&) {
             // Switching prack off on the trunk removes "100rel" from Supported and, in the next
             // case, PRACK from Allow. It takes effect only because the port also names this
             // trunk.
             dialog_fixture::add_trunk("3").prack = false;
             p.trunk_name = "3";
         },
         "Supported", "replaces, norefersub"},
        {"allow without prack",
         [](call_port& p, callport_test::service_log&) {
             dialog_fixture::add_trunk("3").prack = false;
             p.trunk_name = "3";
         },
         "Allow", "INVITE, ACK, CANCEL, BYE, REFER, INFO, UPDATE"},
        {"accept", [](call_port&, callport_test::service_log&) {}, "Accept", "application/sdp"},
        {"call-info ringtone",
         [](call_port& p, callport_test::service_log& s) {
             p.ringtone = "intercom";
             p.remote_user_agent = "Yealink SIP-T46";
             p.web_addresses = "http://h:80 https://h:443";
             s.ringtones["intercom"] = {{"^Snom", 2, "x"},
                                        {"Yealink", 1, "<{http-adr}/{domain}>;answer-after=0;to={to-uri}"}};
         },
         "Call-Info", "<http://h:80/example.net>;answer-after=0;to=sip:300@example.net"},
        {"answer-mode ringtone",
         [](call_port& p, callport_test::service_log& s) {
             // An empty pattern applies although no user agent is set here, and kind 2 sends the
             // text as Answer-Mode.
             p.ringtone = "auto";
             s.ringtones["auto"] = {{"", 2, "Auto"}};
         },
         "Answer-Mode", "Auto"},
        {"alert-info ringtone",
         [](call_port& p, callport_test::service_log& s) {
             p.ringtone = "ring2";
             s.ringtones["ring2"] = {{"", 0, "<{https-adr}/r2.wav>"}};
             p.web_addresses = "http://h https://h";
         },
         "Alert-Info", "<https://h/r2.wav>"},
        {"diversion without trunk",
         [](call_port& p, callport_test::service_log&) { p.diversion = "<sip:500@pbx.example>;reason=busy"; },
         "Diversion", "<sip:500@pbx.example>;reason=busy"},
        {"no diversion on a trunk",
         [](call_port& p, callport_test::service_log&) {
             // Naming a trunk is enough to hold Diversion back; this setup adds no trunk settings
             // for "4".
             p.diversion = "<sip:500@pbx.example>";
             p.trunk_name = "4";
         },
         "Diversion", nullptr},
        {"diversion on a trunk that follows redirects",
         [](call_port& p, callport_test::service_log&) {
             p.diversion = "<sip:500@pbx.example>";
             p.trunk_name = "4";
             // This flag is the only difference from the case before, and it lets Diversion
             // through on a trunk.
             p.follow_redirect = true;
         },
         "Diversion", "<sip:500@pbx.example>"},
        {"spam score", [](call_port& p, callport_test::service_log&) { p.spam_score = "7"; }, "X-SPAM-Score", "7"},
        {"history-info at the threshold",
         [](call_port& p, callport_test::service_log&) {
             // The threshold is compared with the number of history entries: one entry reaches a
             // threshold of 1 and is sent, while the next case holds the same entry back with a
             // threshold of 2.
             dialog_fixture::add_trunk("6").history_threshold = 1;
             p.trunk_name = "6";
             p.history_info = {"<sip:100@pbx.example>;index=1"};
         },
         "History-Info", "<sip:100@pbx.example>;index=1"},
        {"no history-info below the threshold",
         [](call_port& p, callport_test::service_log&) {
             dialog_fixture::add_trunk("6").history_threshold = 2;
             p.trunk_name = "6";
             p.history_info = {"<sip:100@pbx.example>;index=1"};
         },
         "History-Info", nullptr},
        {"in-reply-to", [](call_port& p, callport_test::service_log&) { p.in_reply_to = "abc@host"; },
         "In-Reply-To", "abc@host"},
        {"geolocation", [](call_port& p, callport_test::service_log&) { p.geolocation = "<cid:loc@pbx>"; },
         "Geolocation", "<cid:loc@pbx>"},
        {"geolocation routing", [](call_port& p, callport_test::service_log&) { p.geolocation = "<cid:loc@pbx>"; },
         "Geolocation-Routing", "no"},
        {"no geolocation routing without geolocation", [](call_port&, callport_test::service_log&) {},
         "Geolocation-Routing", nullptr},
    };
    for (const case_& c : cases) {
        SCOPED_TRACE(c.name);
        // Trunks and ringtones are cleared along with the ports because cases reuse the same trunk
        // names with other settings.
        port_table.clear();
        port_callid_map.clear();
        trunk_map.clear();
        log_.ringtones.clear();
        create_port_table();
        call_port& port = outgoing_port();
        c.setup(port, log_);
        port.send_invite();
        const sip_message& invite = port.last_invite;
        // An assertion that fails here leaves the whole test, so the cases after it do not run.
        ASSERT_FALSE(invite.method.empty());
        // History-Info is read as a parsed list, and names() drops ";index=1" from it. That is why
        // the expectation is a bare URI and not c.value.
        if (std::string(c.header) == "History-Info") {
            EXPECT_EQ(names(invite.history_info()), c.value ? "sip:100@pbx.example" : "");
            continue;
        }
        const shared_string got = invite.get_header(c.header, "");
        // A null value asks for the header to be missing, which get_header() reports as an empty
        // string.
        if (c.value)
            EXPECT_EQ(str(got), c.value);
        else
            EXPECT_TRUE(got.empty()) << str(got);
    }
}

TEST_F(send, the_user_agent_names_the_system_and_its_version)
{
    const std::string version = program_version();
    EXPECT_EQ(str(user_agent()), "Zantro-PBX/" + version);
    // The setting replaces only the name; the slash and the program version stay.
    sip_test::server_setting("app_ua", "Desk");
    EXPECT_EQ(str(user_agent()), "Desk/" + version);
}

TEST_F(send, an_unknown_ringtone_is_logged)
{
    // The message is logged at level 3, so the capture must reach at least that level.
    test_support::log_capture log(log_category_sip, 3);
    call_port& port = outgoing_port();
    port.ringtone = "nosuch";
    port.send_invite();
    EXPECT_TRUE(log.has("3 Could not find ringtone in ringtones.xml nosuch")) << log.all();
    EXPECT_TRUE(port.last_invite.get_header("Alert-Info", "").empty());
}

// Only the first INVITE arms the ring timer and takes the transaction
// lifetime; both mark the INVITE pending and empty the PRACK keys.
TEST_F(send, the_ring_timer_and_lifetime_belong_to_the_first_invite)
{
    sip_test::server_setting("max_ring_duration", "45");
    call_port& port = outgoing_port();
    // Choosing the trunk gives the port its transaction lifetime, 77 here. send_invite() hands
    // that value to the message and leaves 0 behind, so a second INVITE carries 0.
    port.set_trunk(shared_string());
    EXPECT_EQ(port.transaction_lifetime, 77);
    // A key left from earlier, so that the empty set after send_invite() shows it was cleared and
    // not merely unused.
    port.prack_keys.insert("t1 1 1 INVITE");
    port.send_invite();
    EXPECT_TRUE(port.ring_timer.armed());
    // The tolerance of one second allows for the time that passes between arming and reading the
    // timer.
    EXPECT_NEAR(port.ring_timer.remaining_seconds(), 45, 1);
    EXPECT_EQ(port.last_invite.transaction_timeout, 77);
    EXPECT_EQ(port.transaction_lifetime, 0);
    EXPECT_TRUE(port.invite_pending);
    EXPECT_TRUE(port.initial_invite_done);
    EXPECT_TRUE(port.prack_keys.empty());
    // Disarmed by hand, so that an armed timer after the second INVITE could only come from that
    // INVITE.
    port.ring_timer.clear();
    port.send_invite();
    EXPECT_FALSE(port.ring_timer.armed());
    EXPECT_EQ(port.last_invite.transaction_timeout, 0);
}

// Answers to the stored request only; one final INVITE answer per code.
TEST_F(send, answers_go_only_to_the_stored_request_and_never_twice)
{
    call_port& port = incoming_port(invite_text);
    sip_message info = sip_message::from_text(
        ss("INFO sip:201@127.0.0.1 SIP/2.0\r\nVia: SIP/2.0/UDP 127.0.0.1:5080;branch=z9hG4bK-i\r\n"
           "From: <sip:300@example.net>;tag=peer-1\r\nTo: <sip:201@pbx.example>;tag=ltag\r\n"
           "Call-ID: in-1@example.net\r\nCSeq: 9 INFO\r\nContent-Length: 0\r\n\r\n"));
    // An answer must match the stored request in both CSeq number and method. With "9 INFO"
    // stored, "8 INFO" fails on the number and "9 BYE" on the method, and neither sends anything.
    port.request = info;
    port.send_response(200, "OK", 8, "INFO", "", "");
    port.send_response(200, "OK", 9, "BYE", "", "");
    EXPECT_TRUE(sent().empty());
    port.send_response(200, "OK", 9, "INFO", "X-Info", "done");
    auto packets = sent();
    ASSERT_EQ(packets.size(), 1u);
    EXPECT_EQ(packets[0].start_line(), "SIP/2.0 200 OK");
    EXPECT_EQ(packets[0].header("X-Info"), "done");
    // Sending the answer empties the stored request, so the same call repeated below finds nothing
    // to answer.
    EXPECT_TRUE(port.request.method.empty());
    port.send_response(200, "OK", 9, "INFO", "", "");
    EXPECT_TRUE(sent().empty());

    // The INVITE is answered independently of port.request, which is empty by now. The first 486
    // goes out and the second is suppressed. Its To carries the port's own tag, ltag, which the
    // INVITE did not have.
    port.send_invite_response(486, "Busy Here");
    port.send_invite_response(486, "Busy Here");
    packets = sent();
    ASSERT_EQ(packets.size(), 1u);
    EXPECT_NE(packets[0].header("To").find("tag=ltag"), std::string::npos);
    EXPECT_FALSE(packets[0].header("Contact").empty());
}

// A BYE sent again after its call's port ended (its 200 lost or late) is
// the same transaction: it gets its 200 again, not 481 for a call that no
// longer exists. The same keys with another branch are a request of their
// own.
TEST_F(send, a_bye_sent_again_after_its_port_ended_gets_its_answer_again)
{
    call_port& port = incoming_port(invite_text);
    // Taken by value before the port is cleared, since clear() sets port_index to -1 and the
    // lambda still needs the old number for the repeated BYE.
    const int32_t index = port.port_index;
    // As the receive filter hands it on: found the call's port, which it
    // names.
    auto bye_with = [index](const char* branch) {
        sip_message bye = sip_message::from_text(
            ss(std::string("BYE sip:201@127.0.0.1 SIP/2.0\r\nVia: SIP/2.0/UDP 127.0.0.1:5080;branch=") + branch +
               "\r\nFrom: <sip:300@example.net>;tag=peer-1\r\nTo: <sip:201@pbx.example>;tag=ltag\r\n"
               "Call-ID: in-1@example.net\r\nCSeq: 8 BYE\r\nContent-Length: 0\r\n\r\n"));
        // Source, transport and port are not part of the message text, so they are filled in by
        // hand.
        bye.source = sip_test::ap("127.0.0.1", 5080);
        bye.transport = 1;
        bye.port = index;
        return bye;
    };
    // Answering through the port is what leaves a response behind for message_repetition() to find
    // later.
    port.request = bye_with("z9hG4bK-b1");
    port.send_response(200, "OK", 8, "BYE", "", "");
    const std::vector<posted_message> first = sent();
    ASSERT_EQ(first.size(), 1u);
    port.clear();
    ASSERT_EQ(port.port_index, -1);

    // Branch and CSeq equal those of the first BYE, so the stored 200 is sent again by
    // message_repetition() itself, although the port number in the message now belongs to a
    // cleared port. The result true means the message has been dealt with.
    sip_message again = bye_with("z9hG4bK-b1");
    EXPECT_TRUE(message_repetition(again));
    const std::vector<posted_message> repeated = sent();
    ASSERT_EQ(repeated.size(), 1u);
    EXPECT_EQ(repeated[0].start_line(), "SIP/2.0 200 OK");
    EXPECT_EQ(repeated[0].header("CSeq"), "8 BYE");

    // Only the branch differs. The result is false and nothing is sent, which leaves the request
    // to normal handling.
    sip_message other = bye_with("z9hG4bK-b2");
    EXPECT_FALSE(message_repetition(other));
    EXPECT_TRUE(sent().empty());
}

// Reliable provisional answers: Require and RSeq for a peer that supports
// them, a new RSeq for each, none when the trunk's prack is off.
TEST_F(send, reliable_provisionals_take_a_growing_rseq)
{
    call_port& port = incoming_port(invite_text);
    port.peer_100rel = true;
    // A 100 is never sent reliably, so it has no RSeq even for a peer that supports 100rel.
    port.send_invite_response(100, "Trying");
    port.send_invite_response(180, "Ringing");
    port.send_invite_response(183, "Session Progress");
    auto packets = sent();
    ASSERT_EQ(packets.size(), 3u);
    EXPECT_TRUE(packets[0].header("RSeq").empty());
    EXPECT_EQ(packets[1].header("Require"), "100rel");
    // The first number is not fixed; only its range, 1 to 0x7fffffff, is. The test therefore reads
    // it and derives the next one from it.
    const long first = std::stol(packets[1].header("RSeq"));
    EXPECT_GE(first, 1);
    EXPECT_LE(first, 0x7fffffffL);
    // The number grows by one and wraps to 1, never to 0: 41 is followed by 42, and 0x7fffffff by
    // 1. The 183 goes out although no PRACK for the 180 has arrived.
    EXPECT_EQ(std::stol(packets[2].header("RSeq")), first == 0x7fffffffL ? 1 : first + 1);

    // The trunk setting outranks the peer: peer_100rel is still true, yet the next 183 has neither
    // Require nor RSeq, and Supported no longer offers 100rel.
    add_trunk("3").prack = false;
    port.trunk_name = "3";
    port.send_invite_response(183, "Session Progress");
    packets = sent();
    ASSERT_EQ(packets.size(), 1u);
    EXPECT_TRUE(packets[0].header("Require").empty());
    EXPECT_TRUE(packets[0].header("RSeq").empty());
    EXPECT_EQ(packets[0].header("Supported"), "replaces, norefersub");
}

// The first hangup ends the dialog as its state requires, the second arms
// the forced clean-up, the third only logs.
TEST_F(send, hangup_ends_once_then_cleans_up_then_only_logs)
{
    test_support::log_capture log(log_category_media, 5);
    // An empty sends means that no packet may leave and that the port must log that it could not
    // cancel the call.
    struct case_ {
        const char* name;
        int kind; // 0 answered, 1 incoming unanswered, 2 INVITE pending, 3 nothing to end
        const char* sends;
    };
    const case_ cases[] = {
        {"answered: BYE", 0, "BYE sip:300@127.0.0.1:5070 SIP/2.0"},
        {"incoming: final response", 1, "SIP/2.0 480 Temporarily Unavailable"},
        {"pending: CANCEL", 2, "CANCEL sip:300@127.0.0.1:5070 SIP/2.0"},
        {"nothing to end", 3, ""},
    };
    for (const case_& c : cases) {
        SCOPED_TRACE(c.name);
        port_table.clear();
        port_callid_map.clear();
        create_port_table();
        log_.calls.clear();
        call_port& port = c.kind == 1 ? incoming_port(invite_text) : outgoing_port();
        if (c.kind == 0) {
            // A non-zero connect time marks the call as answered. The BYE also needs the remote
            // tag and a route set stored under that same tag, or it would have no route.
            port.connected_at = 1;
            port.remote_party.set_tag("t1");
            port.route_sets["t1"].list = {name_addr::from_text("<sip:300@127.0.0.1:5070>")};
            port.bye_reason = "Q.850;cause=16";
        } else if (c.kind == 1) {
            // The final response takes its code and text from these two fields.
            port.state_code = 480;
            port.state_reason = "Temporarily Unavailable";
        } else if (c.kind == 2) {
            port.invite_pending = true;
        }
        // Drops the packets and log lines of the setup, so that the checks below see only what
        // hangup() causes.
        sent();
        log.clear();
        // Set by hand so that the check for false further down proves that hangup() cleared it.
        port.rtcp_active = true;
        port.hangup("bye");
        const auto packets = sent();
        if (*c.sends) {
            ASSERT_EQ(packets.size(), 1u);
            EXPECT_EQ(packets[0].start_line(), c.sends);
        } else {
            EXPECT_TRUE(packets.empty());
            EXPECT_TRUE(log.has("1 Port " + std::to_string(port.port_index) + ": Could not cancel the call"))
                << log.all();
        }
        if (c.kind == 0) {
            EXPECT_EQ(packets[0].header("Reason"), "Q.850;cause=16");
        }
        // The RTCP BYE ended the port's reports.
        EXPECT_FALSE(port.rtcp_active);
        // The audit timer waits the hang-up's 8 seconds.
        EXPECT_EQ(port.rtp_timeout, 8);
        EXPECT_NEAR(port.audit_timer.remaining_seconds(), 8, 1);
        EXPECT_EQ(str(port.release_mark), "OR");

        // The number is saved now because the forced clean-up sets port_index to -1.
        const std::string n = std::to_string(port.port_index);
        // The second call replaces the 8-second wait with one of 30 seconds and records the forced
        // clean-up as the reason. The third call recognises that reason and changes nothing.
        port.hangup("bye");
        EXPECT_TRUE(log.has("5 Port " + n + ": 30 seconds callback set for force cleanup")) << log.all();
        EXPECT_TRUE(port.audit_timer.armed());
        EXPECT_NEAR(port.audit_timer.remaining_seconds(), 30, 1);
        EXPECT_EQ(str(port.hangup_reason), "forced_cleanup");
        port.hangup("bye");
        EXPECT_TRUE(log.has("5 Port " + n + ": Port was already in state forced_cleanup")) << log.all();
        EXPECT_TRUE(sent().empty());
        // The clean-up timer's forced clean-up frees the port.
        port.audit_timer.argument.call();
        // The timer's callback was called directly instead of waiting 30 seconds.
        EXPECT_EQ(port.port_index, -1);
        // The callback ran without the timer expiring, so the timer is cleared here before the
        // next case begins.
        port.audit_timer.clear();
    }
}

// A CANCEL of a call on a trunk that never rang counts a failed access.
TEST_F(send, a_cancel_before_ringing_counts_a_failed_service_access)
{
    // Two trunks exist and "missing" does not. The entry "fail_count 4" must appear when the port
    // is on trunk "4" and must not appear for "lo" or "missing".
    add_trunk("4");
    add_trunk("lo");
    const char* keys[] = {"4", "lo", "missing"};
    for (const char* key : keys) {
        SCOPED_TRACE(key);
        port_table.clear();
        port_callid_map.clear();
        create_port_table();
        // Without this, the entry written for "4" would still be found in the two rounds after it.
        log_.calls.clear();
        call_port& port = outgoing_port();
        port.trunk_name = key;
        port.invite_pending = true;
        port.hangup("bye");
        const bool counted = std::find(log_.calls.begin(), log_.calls.end(), std::string("fail_count 4")) !=
                             log_.calls.end();
        EXPECT_EQ(counted, std::string(key) == "4");
    }
    // Empties the queue of whatever the hangups sent, as this test looks only at the service
    // calls.
    sent();
}

// A value with a line break never reaches the wire; its header is left out.
TEST_F(send, header_values_with_line_breaks_are_dropped)
{
    test_support::log_capture log(log_category_sip, 4);
    call_port& port = outgoing_port();
    // The values cover each form of line break: CR LF here, a lone LF in the diversion and a lone
    // CR at the end of the geolocation.
    port.asserted_identity = "<sip:201@pbx.example>\r\nX-Evil: 1";
    // An ordinary value among the others shows that only the affected headers are left out and the
    // INVITE itself still goes out.
    port.privacy = "id";
    port.diversion = "<sip:1@x>\nX-Evil: 2";
    port.extra_header = "X-Info:a\r\nX-Evil: 3";
    port.geolocation = "<cid:x>\r";
    port.send_invite();
    const auto packets = sent();
    ASSERT_EQ(packets.size(), 1u);
    for (const std::string& line : packets[0].packet_lines())
        EXPECT_EQ(line.find("X-Evil"), std::string::npos) << line;
    EXPECT_TRUE(packets[0].header("P-Asserted-Identity").empty());
    // Geolocation-Routing depends on Geolocation, so dropping the one must drop the other, or the
    // INVITE would carry a routing rule without a location.
    EXPECT_TRUE(packets[0].header("Geolocation-Routing").empty());
    EXPECT_EQ(packets[0].header("Privacy"), "id");
    const std::string n = std::to_string(port.port_index);
    EXPECT_TRUE(log.has("4 Port " + n + ": Header P-Asserted-Identity dropped (line break)")) << log.all();
    EXPECT_TRUE(log.has("4 Port " + n + ": Header Diversion dropped (line break)")) << log.all();

    // The answers drop it too.
    call_port& in = incoming_port(invite_text);
    in.asserted_identity = "<sip:201@pbx.example>\r\nX-Evil: 4";
    in.send_invite_response(486, "Busy Here");
    const auto answers = sent();
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_TRUE(answers[0].header("P-Asserted-Identity").empty());
    EXPECT_TRUE(answers[0].header("X-Evil").empty());
}

// Message 48 hangs every port up through the wired hook; INFO and the
// listeners' hangup go through the port too.
TEST_F(send, the_wired_hooks_reach_the_ports)
{
    test_support::seam_override<message_bus_neighbours> saved_bus(bus_neighbours);
    wire_callport();
    call_port& a = outgoing_port();
    a.connected_at = 1;
    a.remote_party.set_tag("t1");
    a.route_sets["t1"].list = {name_addr::from_text("<sip:300@127.0.0.1:5070>")};
    // Kept by value because the reset below sets the port's own port_index to -1.
    const int32_t index = a.port_index;
    sent();

    send_port_info(index, "<aoc/>");
    auto packets = sent();
    ASSERT_EQ(packets.size(), 1u);
    EXPECT_EQ(packets[0].start_line(), "INFO sip:300@127.0.0.1:5070 SIP/2.0");
    // The content type is supplied by send_port_info(), as the caller passes only the port number
    // and the body.
    EXPECT_EQ(packets[0].header("Content-Type"), "application/vnd.etsi.aoc+xml");

    // The reset hangs the port up with the reason "bye", then erases it,
    // which empties its fields: the reason is read from its log line.
    test_support::log_capture log(log_category_media, 8);
    soap_reset(shared_string());
    packets = sent();
    ASSERT_EQ(packets.size(), 1u);
    EXPECT_EQ(packets[0].start_line(), "BYE sip:300@127.0.0.1:5070 SIP/2.0");
    // hung_up is still true after the port has been erased, so it can be checked here although
    // port_index is already -1.
    EXPECT_TRUE(port_table[size_t(index)].hung_up);
    EXPECT_TRUE(log.has("8 Port " + std::to_string(index) + ": Send hangup with reason bye")) << log.all();
    EXPECT_EQ(port_table[size_t(index)].port_index, -1);

    // This entry was not set up as a call by the test, and hangup() must still mark it as hung up.
    call_port& b = port_table[5];
    b.hangup("bye");
    EXPECT_TRUE(b.hung_up);
}

} // namespace

} // namespace send_test_cpp

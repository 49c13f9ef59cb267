/*
 * Checks how a call port learns where to send requests and what it announces as its own Contact.
 * Answers and requests written as text go into learn_route_set, which keeps one route set per
 * remote tag, and route_text turns such a set into a line that can be compared. Other tests bind
 * the port to trunks and registrations held by the fixture and read back proxy, connection,
 * Contact and media settings. Several tests change the same port step by step, so later
 * expectations depend on the earlier calls.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "bus/settings_copy.h"
#include "core/logging.h"
#include "dialog_fixture.h"
#include "support/log_capture.h"

namespace route_test_cpp {

using namespace pbx;
using callport_test::dialog_fixture;
using callport_test::ss;
using callport_test::str;

namespace {

using route = dialog_fixture;

// The route set under tag as "entry, entry, ... | fixed"; "none" when the
// tag has no set.
std::string route_text(const call_port& port, const char* tag)
{
    // Uses find and not the index operator, so looking up a tag cannot create the set whose
    // absence is being checked.
    const auto it = port.route_sets.find(tag);
    if (it == port.route_sets.end())
        return "none";
    std::string out;
    for (const name_addr& element : it->second.list)
        out += (out.empty() ? "" : ", ") + str(element.uri().to_string());
    // The last word tells whether later answers may still change the set.
    return out + (it->second.fixed ? " | fixed" : " | open");
}

// An answer of the fork tag to the port's INVITE.
sip_message answer(int status, const char* tag, const std::vector<const char*>& record_route, const char* contact)
{
    std::string text = "SIP/2.0 " + std::to_string(status) + " X\r\n"
                       "Via: SIP/2.0/UDP 127.0.0.1:5060;branch=z9hG4bK-1\r\n"
                       "From: <sip:201@pbx.example>;tag=ltag\r\n"
                       "To: <sip:300@example.net>;tag=" + std::string(tag) + "\r\n"
                       "Call-ID: call-1@pbx\r\nCSeq: 1 INVITE\r\n";
    // Writes one header line per entry in the order given, so the first entry is the topmost
    // Record-Route.
    for (const char* r : record_route)
        text += "Record-Route: <" + std::string(r) + ">\r\n";
    // An empty contact omits the header altogether, which is how the tests build an answer without
    // a target.
    if (*contact)
        text += "Contact: <" + std::string(contact) + ">\r\n";
    text += "Content-Length: 0\r\n\r\n";
    sip_message m = sip_message::from_text(ss(text));
    return m;
}

// Builds a request inside the dialog of the incoming call: the From tag is peer-1, the Call-ID is
// the same, and CSeq 8 follows the 7 of the INVITE.
sip_message request_with_contact(const char* method, const char* contact)
{
    const std::string text = std::string(method) + " sip:201@127.0.0.1 SIP/2.0\r\n"
                             "Via: SIP/2.0/UDP 127.0.0.1:5080;branch=z9hG4bK-2\r\n"
                             "From: <sip:300@example.net>;tag=peer-1\r\n"
                             "To: <sip:201@pbx.example>;tag=ltag\r\n"
                             "Call-ID: in-1@example.net\r\nCSeq: 8 " + method + "\r\n"
                             "Contact: <" + contact + ">\r\nContent-Length: 0\r\n\r\n";
    return sip_message::from_text(ss(text));
}

// The fork of an outgoing call: the 180 opens the set (Record-Route
// reversed, then the Contact), the 200 fixes it, a third answer changes
// nothing; another fork keeps its own set.
TEST_F(route, answers_of_a_fork_learn_its_route_set)
{
    call_port& port = outgoing_port();
    // The caller reads Record-Route from the bottom up: a, b in the message becomes b, a in the
    // set, with the Contact as the last hop.
    port.learn_route_set(answer(180, "t1", {"sip:a.example;lr", "sip:b.example;lr"}, "sip:c@192.0.2.3"));
    EXPECT_EQ(route_text(port, "t1"), "sip:b.example;lr, sip:a.example;lr, sip:c@192.0.2.3 | open");
    port.learn_route_set(
        answer(200, "t1", {"sip:a.example;lr", "sip:b.example;lr", "sip:d.example;lr"}, "sip:c2@192.0.2.3"));
    // The 200 replaces the open set as a whole, including the new entry d and the changed Contact
    // c2.
    EXPECT_EQ(route_text(port, "t1"), "sip:d.example;lr, sip:b.example;lr, sip:a.example;lr, sip:c2@192.0.2.3 | fixed");
    port.learn_route_set(answer(200, "t1", {"sip:e.example;lr"}, "sip:c3@192.0.2.3"));
    // Neither e nor c3 appears, because the set was already fixed by the first 200.
    EXPECT_EQ(route_text(port, "t1"), "sip:d.example;lr, sip:b.example;lr, sip:a.example;lr, sip:c2@192.0.2.3 | fixed");

    // Without Contact the target comes from the initial set; a failure
    // answer learns nothing.
    port.learn_route_set(answer(183, "t2", {}, ""));
    // The address is the target given by outgoing_port, taken over since the answer named none. A
    // 183 leaves the set open just as a 180 does.
    EXPECT_EQ(route_text(port, "t2"), "sip:300@127.0.0.1:5070 | open");
    // The 486 carries both headers, so the missing set is due to its status and not to missing
    // data.
    port.learn_route_set(answer(486, "t3", {"sip:a.example;lr"}, "sip:x@192.0.2.9"));
    EXPECT_EQ(route_text(port, "t3"), "none");
}

TEST_F(route, an_answer_without_contact_and_without_any_set_creates_none)
{
    call_port& port = outgoing_port();
    // Also removes the initial set that would otherwise supply a target. A Record-Route alone,
    // without a final hop, is then not enough to create a set.
    port.route_sets.clear();
    port.learn_route_set(answer(180, "t1", {"sip:a.example;lr"}, ""));
    EXPECT_TRUE(port.route_sets.empty());
}

// The set of an incoming call is fixed by its INVITE; a re-INVITE refreshes
// only the target, a BYE changes nothing.
TEST_F(route, a_target_refresh_replaces_only_the_remote_target)
{
    call_port& port = incoming_port("INVITE sip:201@127.0.0.1 SIP/2.0\r\n"
                                    "Via: SIP/2.0/UDP 127.0.0.1:5080;branch=z9hG4bK-1\r\n"
                                    "Record-Route: <sip:p1.example;lr>, <sip:p2.example;lr>\r\n"
                                    "From: <sip:300@example.net>;tag=peer-1\r\n"
                                    "To: <sip:201@pbx.example>\r\n"
                                    "Call-ID: in-1@example.net\r\nCSeq: 7 INVITE\r\n"
                                    "Contact: <sip:300@192.0.2.5>\r\nContent-Length: 0\r\n\r\n");
    // The called side keeps the header order p1, p2, unlike the caller, which reverses it. Its set
    // is fixed from the start, as the INVITE already holds everything needed.
    EXPECT_EQ(route_text(port, "peer-1"), "sip:p1.example;lr, sip:p2.example;lr, sip:300@192.0.2.5 | fixed");
    port.learn_route_set(request_with_contact("INVITE", "sip:300@192.0.2.6"));
    EXPECT_EQ(route_text(port, "peer-1"), "sip:p1.example;lr, sip:p2.example;lr, sip:300@192.0.2.6 | fixed");
    port.learn_route_set(request_with_contact("BYE", "sip:300@192.0.2.7"));
    EXPECT_EQ(route_text(port, "peer-1"), "sip:p1.example;lr, sip:p2.example;lr, sip:300@192.0.2.6 | fixed");
}

// The route log names every set and the proxy.
TEST_F(route, the_route_log_lists_the_sets_and_the_proxy)
{
    // Switched on before the port is opened and its routes are set, as the lines looked for depend
    // on this setting.
    sip_test::server_setting("log_sip_routing", "true");
    test_support::log_capture log(log_category_sip, 5);
    call_port& port = outgoing_port();
    // Forgets what opening the port has logged, so that the count of two covers exactly the two
    // calls that follow.
    log.clear();
    port.set_initial_route({name_addr::from_text("<sip:300@192.0.2.3>"), name_addr::from_text("<sip:p.example;lr>")},
                           "sip:proxy.example", shared_string());
    port.learn_route_set(answer(200, "t1", {"sip:a.example;lr"}, "sip:c@192.0.2.4"));
    std::vector<std::pair<std::string, std::string>> lines;
    // The headline is in the text of a log message and the list of routes in its extra part, so
    // both are kept as a pair.
    for (const log_message& m : global_log.messages)
        if (m.category == log_category_sip && str(m.text).find("Route Set") != std::string::npos)
            lines.emplace_back(str(m.text), str(m.extra));
    const std::string n = std::to_string(port.port_index);
    // Stops the test here if the count is wrong, because the lines are indexed directly
    // afterwards.
    ASSERT_EQ(lines.size(), 2u) << log.all();
    EXPECT_EQ(lines[0].first, "Port " + n + ": Route Set:");
    EXPECT_EQ(lines[0].second, "Route: <sip:300@192.0.2.3>, <sip:p.example;lr>\r\n"
                               "Outbound Proxy: sip:proxy.example\r\n");
    EXPECT_EQ(lines[1].first, "Port " + n + ": Route Set (tag=t1):");
    // The second entry repeats the initial set and adds the one for t1. Entries of one set share a
    // line, and "(fixed)" marks the set closed by the 200.
    EXPECT_EQ(lines[1].second, "Route: <sip:300@192.0.2.3>, <sip:p.example;lr>\r\n"
                               "Route t1: <sip:a.example;lr>, <sip:c@192.0.2.4> (fixed)\r\n"
                               "Outbound Proxy: sip:proxy.example\r\n");
}

// Binding to a trunk: the empty key, the local trunk, an unknown and a
// known key.
TEST_F(route, set_trunk_binds_flow_contact_and_media_settings)
{
    sip_test::server_setting("max_ring_duration", "60");
    sip_test::server_setting("port_begin", "30000");
    sip_test::server_setting("port_end", "31000");
    call_port& port = outgoing_port();
    // Both flags start out opposite to the expected result, so the checks prove that set_trunk
    // writes them and does not merely leave a default.
    port.trunk_analog = true;
    port.rtcp_xr_offer = false;
    port.set_trunk(shared_string());
    // The lifetime follows the ring limit: with 60 configured it becomes 92, which is 32 more.
    EXPECT_EQ(port.transaction_lifetime, 92);
    EXPECT_EQ(port.rtp_port_begin, 30000);
    EXPECT_EQ(port.rtp_port_end, 31000);
    EXPECT_FALSE(port.trunk_analog);
    EXPECT_TRUE(port.rtcp_xr_offer);
    // With no trunk the Contact keeps its placeholders for address, port and transport.
    EXPECT_EQ(str(port.contact_uri.to_string()), "sip:{x-pre-adr}:{x-pre-port};transport={x-pre-trans}");

    // "lo" reads no record, even when one exists under that key.
    add_trunk("lo").behind_nat = true;
    port.set_trunk("lo");
    // The record under "lo" has behind_nat set, which would turn always_proxy on if it were read,
    // as trunk 8 shows below.
    EXPECT_FALSE(port.always_proxy);
    EXPECT_EQ(str(port.trunk_name), "lo");

    // An unknown key leaves flow, contact and media as they were.
    const std::string contact_before = str(port.contact_uri.to_string());
    port.set_trunk("7");
    EXPECT_EQ(str(port.contact_uri.to_string()), contact_before);
    // The begin port still comes from the server setting, applied by the earlier call with the
    // empty key.
    EXPECT_EQ(port.rtp_port_begin, 30000);

    trunk& t = add_trunk("8");
    t.behind_nat = true;
    t.rfcrtp = true;
    // Just the begin is set on the trunk. The end is therefore still the 31000 of the server
    // settings.
    t.rtp_begin = 40000;
    t.use_sdes = "false";
    t.dtmf = true;
    // The address under which the trunk's flow is seen from outside. It takes precedence when the
    // Contact is built.
    log_.flows["8"] = {"192.0.2.50", 5090};
    port.set_trunk("8");
    EXPECT_TRUE(port.always_proxy);
    // The rfcrtp flag works in reverse here: switching it on turns symmetric RTP off.
    EXPECT_FALSE(port.symmetric_rtp);
    EXPECT_EQ(port.rtp_port_begin, 40000);
    EXPECT_EQ(port.rtp_port_end, 31000);
    EXPECT_EQ(str(port.srtp_mode), "false");
    EXPECT_TRUE(port.trunk_dtmf);
    EXPECT_EQ(str(port.contact_uri.to_string()), "sip:192.0.2.50:5090;transport=udp");

    // Without a flow the trunk's own contact text is used.
    add_trunk("9").contact_hdr = "sip:gw@192.0.2.60";
    port.set_trunk("9");
    EXPECT_EQ(str(port.contact_uri.to_string()), "sip:gw@192.0.2.60");
}

// A registration rung over a UDP flow becomes the outbound proxy; a
// registration over a tunnel lends its connection.
TEST_F(route, set_initial_route_follows_the_registration)
{
    call_port& port = outgoing_port();
    registration_view flow;
    // The view describes a phone that registered over UDP, and transport 1 appears as "udp" in the
    // resulting proxy address.
    flow.connection = "udp:5060";
    flow.source = sip_test::ap("192.0.2.7", 5062);
    flow.transport = 1;
    flow.flow = true;
    flow.user_agent = "Phone/1.0";
    log_.registrations["reg-1"] = flow;
    port.set_initial_route({name_addr::from_text("<sip:201@192.0.2.7:5062>")}, "sip:proxy.example", "reg-1");
    // The source address of the registration wins over the proxy passed in, so requests go back
    // over the flow the phone opened.
    EXPECT_EQ(str(port.outbound_proxy), "sip:192.0.2.7:5062;transport=udp");
    EXPECT_TRUE(port.always_proxy);
    EXPECT_EQ(str(port.connection), "udp:5060");
    EXPECT_EQ(str(port.remote_user_agent), "Phone/1.0");

    // The flow flag and the source are left at their defaults. Just the connection is taken over,
    // and the proxy from the argument remains.
    registration_view tunnel;
    tunnel.connection = "ttc:12";
    log_.registrations["reg-2"] = tunnel;
    call_port& other = port_table[size_t(allocate_call_port("call-2", "x"))];
    other.set_initial_route({}, "sip:proxy.example", "reg-2");
    EXPECT_EQ(str(other.connection), "ttc:12");
    EXPECT_EQ(str(other.outbound_proxy), "sip:proxy.example");
    EXPECT_FALSE(other.always_proxy);

    // A trunk that registers over TCP routes through its registrar.
    add_trunk("5");
    // Transport 2 appears as "tcp" in the proxy address built from this entry.
    log_.registered_trunks["5"] = {2, "192.0.2.80:5061"};
    call_port& third = port_table[size_t(allocate_call_port("call-3", "y"))];
    // Must be set before the call below, because the registrar is looked up under the trunk name
    // of the port.
    third.trunk_name = "5";
    third.set_initial_route({}, "sip:proxy.example", shared_string());
    EXPECT_EQ(str(third.outbound_proxy), "sip:192.0.2.80:5061;transport=tcp");
}

// The Contact: a "udp" connection has no transport parameter, and its user
// follows the credentials, else the From (or the To of a response).
TEST_F(route, the_contact_takes_connection_and_user)
{
    call_port& port = outgoing_port();
    port.connection = "udp:5060";
    // The Contact is computed from the connection at the time of this call, so each change of the
    // connection needs another call to take effect.
    port.expand_route();
    EXPECT_EQ(str(port.contact_uri.to_string()), "sip:{x-pre-adr}:{x-pre-port}");
    port.connection = "tls:4";
    port.expand_route();
    EXPECT_EQ(str(port.contact_uri.to_string()), "sip:{x-pre-adr}:{x-pre-port};transport={x-pre-trans}");

    struct case_ {
        const char* credential_user; // nullptr: no credentials
        const char* uri;
        const char* user;
    };
    const case_ cases[] = {
        {nullptr, "sip:201@pbx.example", "201"},
        {"", "sip:201@pbx.example", "201"},
        {"alice", "sip:201@pbx.example", "alice"},
        {"alice@pbx.example", "sip:201@pbx.example", "201"},
        {"alice@", "sip:201@pbx.example", "alice@"},
        {nullptr, "tel:+4930123", "+4930123"},
    };
    for (const case_& c : cases) {
        SCOPED_TRACE(c.uri);
        // All cases share one port, so credentials of the previous case must go first. The first
        // entry would otherwise still count.
        port.credentials.clear();
        if (c.credential_user)
            port.credentials.emplace_back(c.credential_user, "secret");
        EXPECT_EQ(str(port.contact_user(sip_uri::from_text(c.uri))), c.user);
    }

    sip_message cancel = sip_message::make_request("CANCEL", port.local_party, port.remote_party, port.call_id, "");
    // A Contact is put in beforehand, so the empty list afterwards shows that set_contact removes
    // it from a CANCEL and does not just skip adding one.
    cancel.contact().push_back(name_addr::from_text("<sip:x@y>"));
    port.set_contact(cancel, "201");
    EXPECT_TRUE(cancel.contact().empty());
}

} // namespace

} // namespace route_test_cpp

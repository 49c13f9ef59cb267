// SIP for REST clients: /rest/user/<u>/sip and the answers the SIP engine
// sends back to "rest:<connection>".
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "bus/sip_packets.h"
#include "bus/tlv.h"
#include "core/format_text.h"
#include "domain_admin_fixture.h"
#include "rest/user/sip_relay.h"
#include "rest/wire.h"
#include "sip/neighbours.h"
#include "sip/packet_assembly.h"
#include "support/seam_override.h"
#include "support/server_queue.h"

namespace sip_relay_test_cpp {

using namespace pbx;
using namespace rest_test;

// Posts SIP requests as JSON strings over REST, then plays the SIP engine's part by calling
// sip_over_rest_answer with packets from bus_packet. A request travels from post through
// rest_dispatch to the server queue, where relayed picks it up; answers come back to the client
// and are counted in you. The connection id ties the two directions together, so the tests keep it
// from the request. Time moves through advance, which lets a test reach the guard that ends an
// unanswered request with 408.
const std::string invite = "INVITE sip:41@pbx.test SIP/2.0\r\nCSeq: 1 INVITE\r\nContent-Length: 0\r\n\r\n";

// A packet as the bus carries it to "rest:<id>".
shared_string bus_packet(const std::string& start_line)
{
    // Both header lines bring their own CRLF, because the REST answer joins them as they stand:
    // "SIP/2.0 200 OK" comes back as "SIP/2.0 200 OK\r\nCSeq: 1 INVITE\r\n", without a blank line
    // for the empty body.
    tlv_builder b;
    b.add(packet_tag_start_line, text(start_line + "\r\n"));
    b.add(packet_tag_plain_line, "CSeq: 1 INVITE\r\n");
    b.add(packet_tag_body, "");
    return b.body();
}

class sip_relay : public domain_admin_fixture {
protected:
    void SetUp() override
    {
        domain_admin_fixture::SetUp();
        // Draining after the base set-up also discards anything that set-up queued, so relayed()
        // counts the test's own messages.
        test_support::drain_server_queue<test_support::bus_message>();
    }
    void TearDown() override
    {
        test_support::drain_server_queue<test_support::bus_message>();
        domain_admin_fixture::TearDown();
    }
    // POSTs the body on the connection; the answers so far.
    int post(http_request& c, const std::string& body, const std::string& query = "")
    {
        rest_dispatch(c, "POST", "/rest/user/40@pbx.test/sip", text(body), "application/json", "pbx.test",
                      text(query));
        // The count is cumulative: a second post on the same connection that gets no answer still
        // returns the earlier number. A new user_of starts it again.
        return you.count();
    }
    static std::vector<test_support::bus_message> relayed()
    {
        // Reading consumes the queue, so a message shows up in one call, and messages of other
        // types are dropped along the way.
        std::vector<test_support::bus_message> out;
        for (const auto& m : test_support::drain_server_queue<test_support::bus_message>())
            if (m.type == 38)
                out.push_back(m);
        return out;
    }
    // The %j format turns the CRLFs of a packet into JSON escapes; it serves for request bodies
    // and for expected answers.
    static std::string json_string(const std::string& s) { return str(json_value_text(s)); }
    static shared_string json_value_text(const std::string& s)
    {
        shared_string out;
        format_text(out, "%j", 1, format_arg_string(text(s)));
        return out;
    }
};

TEST_F(sip_relay, only_the_first_final_response_answers)
{
    http_request& c = user_of(alice);
    const int32_t id = c.id;
    // Zero answers means the request stays open until the SIP side responds.
    EXPECT_EQ(post(c, json_string(invite)), 0);
    const std::vector<test_support::bus_message> posted = relayed();
    ASSERT_EQ(posted.size(), 1u);
    EXPECT_EQ(posted[0].get(tag_packet_connection), "rest:" + std::to_string(id));
    EXPECT_EQ(posted[0].get(tag_packet_text), invite);
    EXPECT_EQ(posted[0].get(tag_packet_transport), "tcp");
    EXPECT_EQ(c.account, alice);

    // Two provisional responses and a request: none of them is a final response, so the HTTP
    // request stays open.
    sip_over_rest_answer(domain, id, bus_packet("SIP/2.0 100 Trying"), shared_string());
    sip_over_rest_answer(domain, id, bus_packet("SIP/2.0 180 Ringing"), shared_string());
    sip_over_rest_answer(domain, id, bus_packet("BYE sip:40@pbx.test SIP/2.0"), shared_string());
    EXPECT_EQ(you.count(), 0);
    sip_over_rest_answer(domain, id, bus_packet("SIP/2.0 200 OK"), shared_string());
    // 486 is final too, but the 200 has already used up the request's one answer.
    sip_over_rest_answer(domain, id, bus_packet("SIP/2.0 486 Busy Here"), shared_string());
    const answer got = you.only();
    EXPECT_EQ(got.status, 200);
    EXPECT_EQ(got.header("Content-Type"), "application/json");
    EXPECT_EQ(got.body, json_string("SIP/2.0 200 OK\r\nCSeq: 1 INVITE\r\n"));
    // The guard of the answered request does nothing later.
    advance(sip_rest_guard_seconds + 1);
    EXPECT_EQ(you.count(), 1);
}

TEST_F(sip_relay, async_answers_at_once_and_drops_later_packets)
{
    http_request& c = user_of(alice);
    const int32_t id = c.id;
    ASSERT_EQ(post(c, json_string(invite), "async=1"), 1);
    EXPECT_EQ(you.answers()[0].status, 200);
    EXPECT_EQ(you.answers()[0].body, "");
    EXPECT_EQ(relayed().size(), 1u);
    // The flag stays on the connection, which is why the later post without "async=1" gets no SIP
    // answer.
    EXPECT_TRUE(c.sip_rest_async);
    sip_over_rest_answer(domain, id, bus_packet("SIP/2.0 200 OK"), shared_string());
    // A later request on the same connection gets no SIP answer either; its
    // guard ends it.
    post(c, json_string(invite));
    sip_over_rest_answer(domain, id, bus_packet("SIP/2.0 200 OK"), shared_string());
    EXPECT_EQ(you.count(), 1);
    advance(sip_rest_guard_seconds + 1);
    ASSERT_EQ(you.count(), 2);
    EXPECT_EQ(you.answers()[1].status, 408);
}

TEST_F(sip_relay, requests_that_cannot_get_a_response_end)
{
    // The first three bodies hold no SIP text: an object, an empty string, and no JSON at all. An
    // ACK is relayed but never has a response in SIP, so waiting would just run into the guard.
    const struct case_ {
        const char* body;
        bool relays;
    } cases[] = {
        {"{\"sip\":\"INVITE\"}", false},
        {"\"\"", false},
        {"not json", false},
        {"\"ACK sip:41@pbx.test SIP/2.0\\r\\n\\r\\n\"", true},
    };
    for (const case_& k : cases) {
        http_request& c = user_of(alice);
        EXPECT_EQ(post(c, k.body), 1) << k.body;
        EXPECT_EQ(you.answers()[0].status, 200) << k.body;
        EXPECT_EQ(you.answers()[0].body, "") << k.body;
        EXPECT_EQ(relayed().size(), k.relays ? 1u : 0u) << k.body;
    }
    // A request whose final response never comes: 408 after the guard.
    http_request& c = user_of(alice);
    post(c, json_string(invite));
    // One second before the guard nothing has happened; two more seconds pass it by one.
    advance(sip_rest_guard_seconds - 1);
    EXPECT_EQ(you.count(), 0);
    advance(2);
    ASSERT_EQ(you.count(), 1);
    EXPECT_EQ(you.answers()[0].status, 408);
    EXPECT_EQ(refusal(you.answers()[0]), "timeout");
}

TEST_F(sip_relay, closed_connections_and_strangers_get_nothing)
{
    http_request& c = user_of(alice);
    const int32_t id = c.id;
    post(c, json_string(invite));
    EXPECT_EQ(relayed().size(), 1u);
    // Both the packet and the guard now come for a connection that is gone, and both calls have to
    // cope with that.
    you.close();
    sip_over_rest_answer(domain, id, bus_packet("SIP/2.0 200 OK"), shared_string());
    advance(sip_rest_guard_seconds + 1);

    // A user other than the owner of account 40 is refused before anything is queued.
    EXPECT_EQ(post(user_of(carol), json_string(invite)), 1);
    EXPECT_EQ(you.answers()[0].status, 403);
    EXPECT_TRUE(relayed().empty());
    rest_dispatch(user_of(alice), "GET", "/rest/user/40@pbx.test/sip", "", "", "pbx.test", "");
    EXPECT_EQ(you.only().status, 404);
}

TEST_F(sip_relay, wired_answer_is_the_one_the_sip_sender_calls)
{
    test_support::seam_override<sip_core_neighbours> saved(sip_neighbours);
    wire_rest();
    http_request& c = user_of(alice);
    post(c, json_string(invite));
    // Goes through the pointer that wire_rest put into sip_neighbours, where the other tests call
    // the function directly.
    sip_neighbours.sip_over_rest_answer(domain, c.id, bus_packet("SIP/2.0 200 OK"), shared_string());
    EXPECT_EQ(you.only().status, 200);
}

} // namespace sip_relay_test_cpp

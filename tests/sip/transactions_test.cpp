/*
 * Drives SIP retransmission, repeat detection and challenge handling on a simulated clock. A test
 * sends a message with send_packet, collects what was posted to the bus with take_posted, turns a
 * packet back into a message to build the peer's answer or repeat, and gives that to
 * message_repetition, where true means the message was consumed and false that it goes on to its
 * owner. Pending packets and finished answers are shared tables, and take_posted empties the list
 * of posted messages, so cases that reuse a Call-ID first clear the tables and collect what an
 * earlier step left behind.
 */
#include "sip/transactions.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "bus/call_setup.h"
#include "bus/catalogue.h"
#include "bus/tlv.h"
#include "core/logging.h"
#include "crypto/hmac.h"
#include "sip/dialog_keys.h"
#include "sip/finished_answers.h"
#include "sip/receive_filter.h"
#include "support/log_capture.h"
#include "transaction_fixture.h"

namespace transactions_test_cpp {

using namespace pbx;
using sip_test::destination_of;
using sip_test::packet_message;
using sip_test::posted_message;
using sip_test::ss;
using sip_test::str;

namespace {

using transactions = sip_test::transaction_fixture;

// Keeps only the messages of type 57, in posting order. Other bus messages may lie between them,
// so counts and order of packets sent are checked on this result and not on the full list.
std::vector<posted_message> packets_of(const std::vector<posted_message>& all)
{
    std::vector<posted_message> out;
    for (const posted_message& m : all)
        if (m.type == 57)
            out.push_back(m);
    return out;
}

// Adds a reference and returns the same record under its SIP type, so that one reference can be
// given to the table while the caller goes on using its own.
sip_pending_packet* held_too(sip_pending_packet* p)
{
    return sip_pending_packet::of(pending_packet::add_reference(p));
}

std::string method_of(const posted_message& m) { return m.start_line().substr(0, m.start_line().find(' ')); }

// A request of ours with a preset destination.
sip_message outgoing(const char* method, const char* call_id, const char* destination)
{
    // The From tag is always our-tag, and tests that register a dialog use the same tag with the
    // Call-ID. The To header has no tag; a test adds one to the answer where it matters.
    sip_message m = sip_message::make_request(method, name_addr::from_text("<sip:201@pbx.example>;tag=our-tag"),
                                              name_addr::from_text("<sip:300@example.net>"), call_id,
                                              shared_string());
    m.request_uri() = sip_uri::from_text("sip:300@example.net");
    m.destination = destination;
    return m;
}

// The response a peer sends to the request of ours that a message 57
// carried.
sip_message answer_to(const posted_message& sent, int status, const char* reason)
{
    // Builds from the packet as it was posted, not from the message the test composed, so the
    // answer carries the CSeq number and Via that really went out.
    return sip_message::make_response(status, reason, packet_message(sent));
}

} // namespace

TEST_F(transactions, udp_requests_are_resent_doubling_until_their_lifetime_ends_in_a_local_408)
{
    struct case_ {
        const char* method;
        const char* destination;
        // In seconds: 5 ends the request after 5000 ms. Zero and negative values both give the
        // default of 32000 ms, as the rows with 0 and -3 show.
        int32_t transaction_timeout;
        std::vector<int64_t> sends_ms;
        int64_t timeout_ms;
    };
    // The gap starts at 500 ms and doubles without a cap: 500, 1000, 2000, 4000, 8000, 16000. A
    // seventh resend would be due at 63500 ms, after the 32000 ms lifetime.
    const std::vector<int64_t> invite = {0, 500, 1500, 3500, 7500, 15500, 31500};
    // For methods other than INVITE the gap stops growing at 4000 ms, so from 3500 ms on a copy
    // goes out every four seconds, up to 31500 ms.
    const std::vector<int64_t> capped = {0, 500, 1500, 3500, 7500, 11500, 15500, 19500, 23500, 27500, 31500};
    // The row with a lifetime of 5 seconds stops after the send at 3500 ms, because the next one
    // would fall at 7500 ms. Over tcp and tls the request goes out once, yet still ends in a local
    // 408 when its lifetime is over.
    const case_ cases[] = {
        {"INVITE", "udp 192.0.2.10 5060", 0, invite, 32000},
        {"BYE", "udp 192.0.2.10 5060", 0, capped, 32000},
        {"OPTIONS", "udp 192.0.2.10 5060", -3, capped, 32000},
        {"OPTIONS", "udp 192.0.2.10 5060", 5, {0, 500, 1500, 3500}, 5000},
        {"INVITE", "tcp 192.0.2.10 5060", 0, {0}, 32000},
        {"INVITE", "tls 192.0.2.10 5061", 0, {0}, 32000},
    };
    for (const case_& c : cases) {
        SCOPED_TRACE(std::string(c.method) + " " + c.destination + " " + std::to_string(c.transaction_timeout));
        take_posted();
        w.backward.clear();
        sip_message m = outgoing(c.method, "resend-1", c.destination);
        m.transaction_timeout = c.transaction_timeout;
        // The clock is not set back between cases, so all times are measured from the start of the
        // case.
        const int64_t start = tw.now;
        send_packet(m);
        sip_pending_packet* p = held("resend-1");
        ASSERT_NE(p, nullptr);
        std::vector<int64_t> sends;
        int64_t backward_at = -1;
        // Each pass first collects what the previous step posted, so the first one records the
        // initial send at 0 ms, and only then runs the next timer. The pass after the last timer
        // notes the time of the 408 before the loop ends. The guard stops a timer that keeps
        // arming itself from hanging the test.
        for (int guard = 0; guard < 100; ++guard) {
            for (const posted_message& sent : packets_of(take_posted())) {
                EXPECT_EQ(method_of(sent), c.method);
                sends.push_back(ms_since(start));
            }
            // Only the first sighting counts, since the list stays filled on later passes. That
            // there is just one entry is checked after the loop.
            if (!w.backward.empty() && backward_at < 0)
                backward_at = ms_since(start);
            if (!run_next_timer(p, after_ms(start, 60000)))
                break;
        }
        EXPECT_EQ(sends, c.sends_ms);
        EXPECT_EQ(backward_at, c.timeout_ms);
        ASSERT_EQ(w.backward.size(), 1u);
        EXPECT_EQ(w.backward[0].status, 408);
        EXPECT_EQ(str(w.backward[0].reason), "Request Timeout");
        EXPECT_TRUE(w.backward[0].local_response);
        EXPECT_TRUE(pending_packets.empty());
        // The record is still read here, after the table has let it go, so drop comes last.
        EXPECT_FALSE(p->retransmit_timer.armed());
        drop(p);
    }
}

TEST_F(transactions, answers_stop_retransmission_and_provisional_ones_are_consumed_below_180)
{
    struct case_ {
        int status;
        // The expected result of message_repetition: only the 100 is absorbed, while 180 and above
        // reach the owner.
        bool consumed;
        // Only final answers complete the record. A provisional one stops the resending but leaves
        // the request open for its final answer.
        bool completed;
    };
    const case_ cases[] = {{100, true, false}, {180, false, false}, {183, false, false}, {486, false, true},
                           {200, false, true}};
    for (const case_& c : cases) {
        SCOPED_TRACE(c.status);
        // The cases share one Call-ID, so the record of the previous case must be gone before held
        // looks for the new one.
        clear_pending_packets();
        take_posted();
        send_packet(outgoing("INVITE", "answer-1", "udp 192.0.2.10 5060"));
        const auto sent = packets_of(take_posted());
        ASSERT_EQ(sent.size(), 1u);
        sip_pending_packet* p = held("answer-1");
        ASSERT_TRUE(p->retransmit_timer.armed());
        sip_message answer = answer_to(sent[0], c.status, "Answer");
        EXPECT_EQ(message_repetition(answer), c.consumed);
        EXPECT_FALSE(p->retransmit_timer.armed());
        EXPECT_EQ(p->completed, c.completed);
        // The transaction stays filed for its whole lifetime.
        EXPECT_TRUE(p->transaction_timer.armed());
        // Not even the 486 draws an ACK here, unlike an error answer to an older INVITE, which is
        // acknowledged and consumed in a later test.
        EXPECT_TRUE(packets_of(take_posted()).empty());
        drop(p);
    }
}

TEST_F(transactions, a_repeated_request_replays_the_stored_answer_over_udp_and_is_dropped_over_tcp)
{
    // A peer's OPTIONS and our 200 to it; responses other than to INVITE
    // are not retransmitted.
    sip_message options = received("SIP/2.0/UDP 192.0.2.20:5062;branch=z9hG4bK-1;received=192.0.2.20", "OPTIONS");
    // The answer is what gets stored. The repeat below is a separately built request with the same
    // keys, and it is matched to this answer.
    send_packet(sip_message::make_response(200, "OK", options));
    const auto first = packets_of(take_posted());
    ASSERT_EQ(first.size(), 1u);
    EXPECT_EQ(first[0].start_line(), "SIP/2.0 200 OK");

    sip_message again = received("SIP/2.0/UDP 192.0.2.20:5062;branch=z9hG4bK-1;received=192.0.2.20", "OPTIONS");
    EXPECT_TRUE(message_repetition(again));
    const auto replay = packets_of(take_posted());
    ASSERT_EQ(replay.size(), 1u);
    EXPECT_EQ(replay[0].start_line(), "SIP/2.0 200 OK");
    // The replay goes to the received address with the port from the Via, 5062.
    EXPECT_EQ(destination_of(replay[0]), "192.0.2.20 5062");

    // Over a connection: consumed, nothing sent again.
    clear_pending_packets();
    sip_message over_tcp = received("SIP/2.0/TCP 192.0.2.20:5062;branch=z9hG4bK-2", "OPTIONS");
    // Marks the request as one that came over a connection. The transport is reliable, so a repeat
    // needs no second copy of the answer.
    over_tcp.connection = "tcp:7";
    send_packet(sip_message::make_response(200, "OK", over_tcp));
    ASSERT_EQ(packets_of(take_posted()).size(), 1u);
    sip_message repeated = received("SIP/2.0/TCP 192.0.2.20:5062;branch=z9hG4bK-2", "OPTIONS");
    EXPECT_TRUE(message_repetition(repeated));
    EXPECT_TRUE(packets_of(take_posted()).empty());

    // A new transaction of the same peer (another CSeq) is not a repetition.
    sip_message next = received("SIP/2.0/UDP 192.0.2.20:5062;branch=z9hG4bK-3", "OPTIONS");
    // Requests built by received carry CSeq 7 unless a test changes it, so 8 makes this one a
    // different request.
    next.cseq() = 8;
    EXPECT_FALSE(message_repetition(next));
}

TEST_F(transactions, a_late_error_answer_to_an_older_invite_is_acknowledged_where_the_invite_went)
{
    send_packet(outgoing("INVITE", "late-1", "udp 192.0.2.10 5070"));
    const auto sent = packets_of(take_posted());
    ASSERT_EQ(sent.size(), 1u);
    sip_message late = answer_to(sent[0], 487, "Request Terminated");
    // The ACK for an error answer must carry the To tag of that answer, so the peer's tag is set
    // here and looked for in the ACK below.
    late.to().set_tag("peer-tag");
    // Only the newer INVITE is on record. One number lower makes this an answer to an earlier
    // INVITE of the same call, which has to be acknowledged through the newer one's data: its
    // request URI and its destination, port 5070.
    late.cseq() = late.cseq() - 1;
    EXPECT_TRUE(message_repetition(late));
    const auto ack = packets_of(take_posted());
    ASSERT_EQ(ack.size(), 1u);
    EXPECT_EQ(ack[0].start_line(), "ACK sip:300@example.net SIP/2.0");
    EXPECT_EQ(destination_of(ack[0]), "192.0.2.10 5070");
    EXPECT_NE(ack[0].header("To").find("tag=peer-tag"), std::string::npos);

    // A 200 to the older INVITE is dropped without an ACK.
    sip_message late_ok = answer_to(sent[0], 200, "OK");
    late_ok.cseq() = late_ok.cseq() - 1;
    EXPECT_TRUE(message_repetition(late_ok));
    EXPECT_TRUE(packets_of(take_posted()).empty());
}

TEST_F(transactions, a_repeated_2xx_resends_the_stored_ack_once_the_invite_has_ended)
{
    // In a dialog, so that the ACK takes the INVITE's number.
    register_dialog_id("ack-1", "our-tag", 1);
    // Three stages follow: the first 200 goes to the owner, a repeat goes there too while the
    // INVITE is on record, and once that record is gone a repeat is consumed and draws the stored
    // ACK.
    send_packet(outgoing("INVITE", "ack-1", "udp 192.0.2.10 5060"));
    const auto sent = packets_of(take_posted());
    ASSERT_EQ(sent.size(), 1u);
    sip_message ok = answer_to(sent[0], 200, "OK");
    ok.to().set_tag("peer-tag");
    EXPECT_FALSE(message_repetition(ok));
    // The owner acknowledges.
    sip_message ack = outgoing("ACK", "ack-1", "udp 192.0.2.10 5060");
    // An ACK for a 2xx must have the CSeq number of its INVITE. It is read from the packet sent,
    // because the number is settled only on sending.
    ack.cseq() = packet_message(sent[0]).cseq();
    send_packet(ack);
    ASSERT_EQ(packets_of(take_posted()).size(), 1u);

    // While the INVITE's own record is filed, it is examined first.
    sip_message repeated = ok;
    EXPECT_FALSE(message_repetition(repeated));
    EXPECT_TRUE(packets_of(take_posted()).empty());

    // Two records now share the Call-ID, the INVITE and its ACK. The check below makes sure that
    // index 0 is the INVITE, since erasing the ACK would leave nothing to resend.
    sip_pending_packet* invite = held("ack-1", 0);
    ASSERT_TRUE(invite->message.is_request && invite->message.method.equals("INVITE"));
    erase_pending_packet(invite, "ack-1");
    // A fresh copy of the answer, so that nothing the earlier call did to its argument can affect
    // this one.
    repeated = ok;
    EXPECT_TRUE(message_repetition(repeated));
    const auto again = packets_of(take_posted());
    ASSERT_EQ(again.size(), 1u);
    EXPECT_EQ(method_of(again[0]), "ACK");
    unregister_dialog_id("ack-1", "our-tag");
}

TEST_F(transactions, a_message_with_another_from_tag_is_never_consumed)
{
    send_packet(outgoing("INVITE", "tag-1", "udp 192.0.2.10 5060"));
    const auto sent = packets_of(take_posted());
    ASSERT_EQ(sent.size(), 1u);
    sip_pending_packet* p = held("tag-1");
    // Each status would be consumed if the tag were ours: the 100 as a provisional answer below
    // 180, and the 487, with its number lowered by one, as a late answer to an older INVITE, which
    // would also draw an ACK.
    for (int status : {100, 487}) {
        sip_message other = answer_to(sent[0], status, "Other");
        other.from().set_tag("not-ours");
        if (status == 487)
            other.cseq() = other.cseq() - 1;
        EXPECT_FALSE(message_repetition(other));
    }
    // A foreign answer must not silence our request, so the INVITE goes on being resent.
    EXPECT_TRUE(p->retransmit_timer.armed());
    EXPECT_TRUE(packets_of(take_posted()).empty());
    drop(p);
}

TEST_F(transactions, the_ack_completes_a_final_invite_answer_and_an_unacknowledged_one_ends_the_call)
{
    struct case_ {
        bool acked;
        // Whether the call on port 5 was ever connected decides how an unacknowledged answer ends
        // it: a nonzero time leads to a plain hangup, zero to a report, an erase and a hangup
        // message on the bus.
        int64_t connected_at;
        std::vector<std::string> calls;
        std::vector<std::string> hangups; // bus message 18: port, reason, report
    };
    const case_ cases[] = {
        {true, 0, {}, {}},
        {false, 12345, {"hangup 5 timeout"}, {}},
        {false, 0, {"report 5 timeout OR", "erase 5"}, {"5 timeout vq-report"}},
    };
    for (const case_& c : cases) {
        SCOPED_TRACE(std::to_string(c.acked) + " " + std::to_string(c.connected_at));
        test_support::log_capture log(log_category_sip, 5);
        tw.calls.clear();
        tw.connected_at[5] = c.connected_at;
        sip_message invite = received("SIP/2.0/UDP 192.0.2.20:5062;branch=z9hG4bK-9;received=192.0.2.20");
        // Ties the answer to the call on port 5. The expected calls and the hangup message name
        // this port.
        invite.port = 5;
        sip_message ok = sip_message::make_response(200, "OK", invite);
        ok.to().set_tag("our-tag");
        send_packet(ok);
        ASSERT_EQ(packets_of(take_posted()).size(), 1u);
        sip_pending_packet* p = held("in-1@example.net");
        ASSERT_TRUE(p->retransmit_timer.armed());
        if (c.acked) {
            // The branch differs from the INVITE's, as the ACK for a 2xx is a transaction of its
            // own. It must therefore be matched to the answer by other keys.
            sip_message ack = received("SIP/2.0/UDP 192.0.2.20:5062;branch=z9hG4bK-10", "ACK");
            ack.cseq_method() = "ACK";
            // The ACK stops the resending but is not consumed: the owner has to see it as well.
            EXPECT_FALSE(message_repetition(ack));
            EXPECT_TRUE(p->completed);
            EXPECT_FALSE(p->retransmit_timer.armed());
        }
        const int64_t start = tw.now;
        int resends = 0;
        std::vector<std::string> hangups;
        // Runs timers until none is due within 60 s, well past the 32 s lifetime. Messages are
        // collected after each timer, and the first send was taken earlier, so only resends are
        // counted.
        while (run_next_timer(p, after_ms(start, 60000)))
            for (const posted_message& m : take_posted()) {
                resends += m.type == 57;
                if (m.type == to_control::hangup)
                    hangups.push_back(m.get(tag_reference) + " " + m.get(call_setup_fields::tag_hangup_reason) + " " +
                                      m.get(call_setup_fields::tag_report));
            }
        EXPECT_EQ(resends, c.acked ? 0 : 10); // 0.5, 1.5, 3.5, 7.5, 11.5, ... 31.5 s
        EXPECT_EQ(tw.calls, c.calls);
        EXPECT_EQ(hangups, c.hangups);
        EXPECT_EQ(log.has("5 Did not receive ACK, disconnecting call in-1@example.net"), !c.acked) << log.all();
        EXPECT_TRUE(pending_packets.empty());
        // An answer that runs out of time produces no local 408. That is kept for requests of
        // ours, which have an owner waiting for a response.
        EXPECT_TRUE(w.backward.empty());
        drop(p);
    }
}

TEST_F(transactions, a_timed_out_discover_marks_its_trunk)
{
    // A DISCOVER still waiting for its destinations.
    sip_pending_packet* p = sip_pending_packet::make();
    // The destination is empty, so the record is built, armed and filed by hand instead of going
    // through send_packet.
    p->message = outgoing("DISCOVER", "disc-1", "");
    p->message.trunk_name = "carrier";
    arm_transaction_timer(p);
    // The table receives a reference of its own. The test's p thus stays valid when the timeout
    // removes the record, and is given up by drop at the end.
    link_pending_packet(held_too(p), "disc-1");
    const int64_t start = tw.now;
    while (run_next_timer(p, after_ms(start, 60000)))
        ;
    EXPECT_TRUE(pending_packets.empty());
    // Searches the recorded calls instead of comparing the whole list, so other calls made during
    // the timeout do not matter.
    EXPECT_NE(std::find(tw.calls.begin(), tw.calls.end(), "trunk_state carrier 4"), tw.calls.end());
    drop(p);
}

TEST_F(transactions, a_prack_stops_exactly_the_matching_reliable_provisional_answer)
{
    sip_message invite = received("SIP/2.0/UDP 192.0.2.20:5062;branch=z9hG4bK-1;received=192.0.2.20");
    sip_message ringing = sip_message::make_response(180, "Ringing", invite);
    // RSeq makes the 180 a reliable provisional answer, which is resent until a PRACK arrives.
    ringing.add_header("RSeq", "1");
    send_packet(ringing);
    take_posted();
    sip_pending_packet* p = held("in-1@example.net");
    ASSERT_TRUE(p->retransmit_timer.armed());
    struct case_ {
        const char* call_id;
        uint32_t number;
        const char* method;
    };
    // Each row differs from the stored answer in just one key: the Call-ID, the number or the
    // method. If a key were ignored, its row would stop the timer.
    for (const case_& c : {case_{"other@example.net", 7, "INVITE"}, case_{"in-1@example.net", 6, "INVITE"},
                           case_{"in-1@example.net", 7, "BYE"}}) {
        stop_message_repetition(c.call_id, c.number, c.method);
        EXPECT_TRUE(p->retransmit_timer.armed()) << c.call_id << " " << c.number << " " << c.method;
    }
    // The number is the CSeq of the INVITE, 7, and not the RSeq value, which is 1 here.
    stop_message_repetition("in-1@example.net", 7, "INVITE");
    EXPECT_FALSE(p->retransmit_timer.armed());
    drop(p);
}

TEST_F(transactions, a_challenge_is_answered_once_with_the_stored_credential_where_the_request_went)
{
    test_support::log_capture log(log_category_sip, 8);
    register_dialog_id("auth-1", "our-tag", 2);
    sip_message reg = outgoing("REGISTER", "auth-1", "udp 192.0.2.40 5080");
    // Two credentials are stored, and the challenge is answered with the first, alice.
    reg.credentials = {{"alice", "secret"}, {"bob", "other"}};
    // A leftover header from an earlier attempt. It must be replaced and not joined by the new
    // one, so exactly one Authorization header is expected in the second request.
    reg.add_header("Authorization", "Digest stale");
    send_packet(reg);
    const auto sent = packets_of(take_posted());
    ASSERT_EQ(sent.size(), 1u);
    const sip_message first = packet_message(sent[0]);

    sip_message challenge = answer_to(sent[0], 401, "Unauthorized");
    challenge.add_header("WWW-Authenticate", "Digest realm=\"example.net\",nonce=\"abc123\"");
    EXPECT_TRUE(message_repetition(challenge));
    EXPECT_TRUE(log.has("8 Answer challenge with username alice")) << log.all();
    const auto again = packets_of(take_posted());
    ASSERT_EQ(again.size(), 1u);
    EXPECT_EQ(destination_of(again[0]), "192.0.2.40 5080");
    const sip_message second = packet_message(again[0]);
    // The retry is a new transaction: the CSeq number goes up by one and the Via is a new one that
    // takes the place of the old. With the old keys the peer could take it for a repeat.
    EXPECT_EQ(second.cseq(), first.cseq() + 1);
    ASSERT_EQ(second.via().size(), 1u);
    EXPECT_NE(str(second.via()[0]), str(first.via()[0]));
    const auto auth = second.get_headers("Authorization", shared_string(), false);
    ASSERT_EQ(auth.size(), 1u);
    // Computed from the challenge's nonce and realm, alice's password, and the method and URI of
    // the request. A change to any of these inputs changes the digest.
    const std::string expected = str(digest_response("abc123", "alice", "example.net", "secret", "REGISTER",
                                                     "sip:300@example.net", "", "", ""));
    EXPECT_EQ(str(auth[0]), "Digest realm=\"example.net\",nonce=\"abc123\",response=\"" + expected +
                                "\",username=\"alice\",uri=\"sip:300@example.net\",algorithm=MD5");

    // A second challenge to the answered request goes on to its owner.
    sip_message second_challenge = answer_to(again[0], 401, "Unauthorized");
    second_challenge.add_header("WWW-Authenticate", "Digest realm=\"example.net\",nonce=\"def456\"");
    // Had this one been answered too, a wrong password would keep the two sides exchanging
    // challenges and requests without end.
    EXPECT_FALSE(message_repetition(second_challenge));
    EXPECT_TRUE(packets_of(take_posted()).empty());
    unregister_dialog_id("auth-1", "our-tag");
}

TEST_F(transactions, an_invite_challenge_is_acknowledged_first_and_unanswerable_ones_reach_the_owner)
{
    struct case_ {
        const char* header;
        const char* value;
        // An INVITE's error answer must be acknowledged, so the ACK comes before the new INVITE.
        // An empty list means the challenge cannot be answered, and message_repetition must then
        // return false.
        std::vector<std::string> methods; // sent in answer
        const char* answer_header;
    };
    const case_ cases[] = {
        {"Proxy-Authenticate", "Digest realm=\"proxy\",nonce=\"n1\",qop=\"auth\"", {"ACK", "INVITE"},
         "Proxy-Authorization"},
        {"WWW-Authenticate", "Digest realm=\"r\",nonce=\"n2\"", {"ACK", "INVITE"}, "Authorization"},
        {"WWW-Authenticate", "Basic realm=\"r\"", {}, nullptr},
    };
    for (const case_& c : cases) {
        SCOPED_TRACE(c.value);
        clear_pending_packets();
        take_posted();
        sip_message invite = outgoing("INVITE", "inv-auth", "udp 192.0.2.40 5060");
        invite.credentials = {{"alice", "secret"}};
        // Port 9 links the request to the entry set up on the next line, which has the same
        // Call-ID, and it is the key under which a challenge is kept.
        invite.port = 9;
        w.ports[9] = pbx::sip_port_info{true, false, "inv-auth", 0, 0};
        tw.port_challenges.clear();
        send_packet(invite);
        const auto sent = packets_of(take_posted());
        ASSERT_EQ(sent.size(), 1u);
        // The first letter of the header picks the status: Proxy-Authenticate belongs to 407,
        // WWW-Authenticate to 401.
        sip_message challenge = answer_to(sent[0], c.header[0] == 'P' ? 407 : 401, "Challenge");
        challenge.to().set_tag("peer");
        challenge.add_header(c.header, c.value);
        EXPECT_EQ(message_repetition(challenge), !c.methods.empty());
        std::vector<std::string> methods;
        const auto answers = packets_of(take_posted());
        for (const posted_message& m : answers)
            methods.push_back(method_of(m));
        EXPECT_EQ(methods, c.methods);
        if (c.answer_header) {
            EXPECT_EQ(destination_of(answers[0]), "192.0.2.40 5060");
            EXPECT_NE(answers[0].header("To").find("tag=peer"), std::string::npos);
            // answers[0] is the ACK and answers[1] the new INVITE. Comparing rfind from position 0
            // with 0 is a test for a prefix.
            EXPECT_EQ(answers[1].header(c.answer_header).rfind("Digest realm=", 0), 0u);
        }
        // Only a qop challenge is kept for the port's later requests.
        const bool qop = std::string(c.value).find("qop") != std::string::npos;
        // The kept entry names the header that later requests need, Proxy-Authorization in the qop
        // case, and not the header the challenge came in.
        EXPECT_EQ(str(tw.port_challenges[9].auth_header), qop ? c.answer_header : "");
    }
}

namespace {

TEST_F(transactions, a_finished_answer_keeps_only_its_bytes_and_keys_until_its_lifetime_ends)
{
    // A REGISTER over UDP and our final answer to it: once sent, the
    // pending packet gives way to the finished record.
    const char* via = "SIP/2.0/UDP 192.0.2.20:5062;branch=z9hG4bK-r1;rport=5062;received=192.0.2.20";
    const int64_t start = tw.now;
    sip_message answer = sip_message::make_response(401, "Unauthorized", received(via, "REGISTER"));
    answer.add_header("WWW-Authenticate", "Digest realm=\"example.net\",nonce=\"n1\"");
    send_packet(answer);
    const auto first = packets_of(take_posted());
    ASSERT_EQ(first.size(), 1u);
    EXPECT_TRUE(pending_packets.empty());
    EXPECT_EQ(finished_answer_count(), 1u);

    // Repeats within the lifetime get the very same bytes at the same place;
    // the From tag, CSeq number and method must all match.
    tw.now = after_ms(start, 31000);
    // At 31 s the record has one second left. The second round shows that a replay does not use
    // the record up.
    for (int repeat = 0; repeat < 2; ++repeat) {
        sip_message again = received(via, "REGISTER");
        EXPECT_TRUE(message_repetition(again)) << repeat;
        const auto replay = packets_of(take_posted());
        ASSERT_EQ(replay.size(), 1u) << repeat;
        EXPECT_EQ(replay[0].fields, first[0].fields) << repeat;
        EXPECT_EQ(destination_of(replay[0]), "192.0.2.20 5062");
    }
    // Changes one key per round: the CSeq number, then the method, then the From tag. The Via
    // stays the same, so a matching branch alone is not enough for a replay.
    for (int change = 0; change < 3; ++change) {
        sip_message other = received(via, "REGISTER");
        if (change == 0)
            other.cseq() = 8;
        else if (change == 1)
            other.cseq_method() = "OPTIONS";
        else
            other.from().set_tag("peer-2");
        EXPECT_FALSE(message_repetition(other)) << change;
        EXPECT_TRUE(packets_of(take_posted()).empty()) << change;
    }

    // The timer is due only after the lifetime has ended: a queue's wait
    // may end half a millisecond early, and a run before the deadline would
    // find nothing to remove, arm again and run again until it passed.
    EXPECT_GT(srv_timer_queue.earliest_deadline(), after_ms(start, 32000));

    // The lifetime ends at 32 s: the timer removes the record, and a repeat
    // after it is a new request.
    tw.now = after_ms(start, 32000);
    // The end is inclusive: at exactly 32 s the record already counts as over and is removed.
    srv_timer_queue.next();
    EXPECT_EQ(finished_answer_count(), 0u);
    sip_message late = received(via, "REGISTER");
    EXPECT_FALSE(message_repetition(late));

    // Over a connection nothing is sent again, but a repeat is absorbed.
    sip_message over_tcp = received("SIP/2.0/TCP 192.0.2.20:5062;branch=z9hG4bK-r2", "REGISTER");
    over_tcp.connection = "tcp:7";
    send_packet(sip_message::make_response(200, "OK", over_tcp));
    ASSERT_EQ(packets_of(take_posted()).size(), 1u);
    EXPECT_TRUE(pending_packets.empty());
    sip_message repeated = received("SIP/2.0/TCP 192.0.2.20:5062;branch=z9hG4bK-r2", "REGISTER");
    EXPECT_TRUE(message_repetition(repeated));
    EXPECT_TRUE(packets_of(take_posted()).empty());

    // A new answer of the transaction takes the place of the finished one.
    send_packet(sip_message::make_response(500, "Server Error", over_tcp));
    take_posted();
    // Still one record: the 500 answers the same request as the 200 before it, so it replaces that
    // record and does not add a second.
    EXPECT_EQ(finished_answer_count(), 1u);

    // A final INVITE answer and a provisional one stay pending packets; a
    // reset empties both tables.
    send_packet(sip_message::make_response(200, "OK", received(via, "INVITE")));
    send_packet(sip_message::make_response(100, "Trying", received(via, "OPTIONS")));
    take_posted();
    EXPECT_EQ(pending_packets.size(), 2u);
    clear_pending_packets();
    EXPECT_EQ(finished_answer_count(), 0u);
}


// The table of finished answers grows in steps while records keep coming:
// at every filing through four doublings each record filed is found, and
// one removed (its bucket moved or not yet) is gone.
TEST_F(transactions, finished_answers_are_found_while_their_table_grows)
{
    const char* via = "SIP/2.0/UDP 192.0.2.20:5062;branch=z9hG4bK-g;rport=5062;received=192.0.2.20";
    // All requests share the Via and the other keys, so the Call-ID alone tells the records apart.
    auto call_id = [](int i) { return ss("grow-" + std::to_string(i) + "@example.net"); };
    const int count = 600;
    for (int i = 0; i < count; ++i) {
        sip_message m = received(via, "REGISTER");
        m.call_id() = call_id(i);
        send_packet(sip_message::make_response(200, "OK", m));
        take_posted();
        // Every fifth filing removes the record filed two steps earlier: at i = 4 record 2 goes,
        // at i = 9 record 7.
        if (i % 5 == 4)
            erase_finished_answer(first_finished_answer(call_id(i - 2)));
        for (int j = 0; j <= i; ++j) {
            // Record 2 is expected to be found at i = 3, since 2 + 2 is above 3, and to be gone
            // from i = 4 on. Looking up every record after each filing catches one that gets lost
            // only while the table is partly moved.
            const bool erased = j % 5 == 2 && j + 2 <= i;
            ASSERT_EQ(first_finished_answer(call_id(j)) == nullptr, erased) << "filed " << i << ", looked for " << j;
        }
    }
    // 600 filed less 120 removed leaves 480.
    EXPECT_EQ(finished_answer_count(), size_t(count - count / 5));
}

TEST_F(transactions, finished_answers_give_their_pages_back_once_they_have_ended)
{
    // A burst of answers fills several chunks of pages; each record keeps
    // its own bytes, and once the records have ended every chunk but the one
    // new records are carved from has gone back to the system.
    const char* via = "SIP/2.0/UDP 192.0.2.20:5062;branch=z9hG4bK-b;rport=5062;received=192.0.2.20";
    const int64_t start = tw.now;
    auto request = [&](int i) {
        sip_message m = received(via, "REGISTER");
        m.call_id() = ss("burst-" + std::to_string(i) + "@example.net");
        return m;
    };
    const int burst = 1000;
    std::vector<std::vector<std::pair<int, std::string>>> sent;
    for (int i = 0; i < burst; ++i) {
        sip_message answer = sip_message::make_response(401, "Unauthorized", request(i));
        // The index at the start of the nonce makes each answer's bytes unique, so a mixed-up
        // record shows in the comparison. The 600 letters make the records large enough for the
        // burst to need several chunks.
        answer.add_header("WWW-Authenticate", ss("Digest realm=\"example.net\",nonce=\"" + std::to_string(i) +
                                                 std::string(600, 'n') + "\""));
        send_packet(answer);
        const auto posted = packets_of(take_posted());
        ASSERT_EQ(posted.size(), 1u);
        sent.push_back(posted[0].fields);
    }
    EXPECT_EQ(finished_answer_count(), size_t(burst));
    EXPECT_GE(finished_answer_chunks(), 5u);
    // Samples the first two records, the middle one and the last, so that both ends of the storage
    // are covered.
    for (int i : {0, 1, burst / 2, burst - 1}) {
        sip_message again = request(i);
        EXPECT_TRUE(message_repetition(again)) << i;
        const auto replay = packets_of(take_posted());
        ASSERT_EQ(replay.size(), 1u) << i;
        EXPECT_EQ(replay[0].fields, sent[size_t(i)]) << i;
    }

    // Records removed out of order give back no chunk that still holds live
    // ones: the rest are still answered.
    for (int i = 0; i < burst; i += 2)
        erase_finished_answer(first_finished_answer(ss("burst-" + std::to_string(i) + "@example.net")));
    // The even records are gone. Index 997 is odd, so its record must have survived between
    // removed neighbours.
    sip_message odd = request(burst - 3);
    EXPECT_TRUE(message_repetition(odd));
    ASSERT_EQ(packets_of(take_posted()).size(), 1u);
    EXPECT_EQ(packets_of(take_posted()).size(), 0u);

    tw.now = after_ms(start, 32000);
    // The clock stood at start during the whole burst, so all the records end at the same moment
    // and a single timer run clears them.
    srv_timer_queue.next();
    EXPECT_EQ(finished_answer_count(), 0u);
    EXPECT_EQ(finished_answer_chunks(), 1u);
}

} // namespace

TEST_F(transactions, a_request_with_the_same_keys_from_another_sender_or_branch_is_no_repeat)
{
    // The first request arrives from 192.0.2.20:5062 and is answered, once
    // as a pending INVITE answer and once as a finished OPTIONS answer.
    struct case_ {
        const char* via;
        const char* address;
        int32_t port;
        // True only when the branch, the Via's host and the source address and port all agree. The
        // rows after the first each change one of these.
        bool repeat;
    };
    const case_ cases[] = {
        {"SIP/2.0/UDP 192.0.2.20:5062;branch=z9hG4bK-a;rport", "192.0.2.20", 5062, true},
        {"SIP/2.0/UDP 192.0.2.20:5062;branch=z9hG4bK-b;rport", "192.0.2.20", 5062, false},
        {"SIP/2.0/UDP 192.0.2.20:5062;branch=z9hG4bK-a;rport", "192.0.2.21", 5062, false},
        {"SIP/2.0/UDP 192.0.2.20:5062;branch=z9hG4bK-a;rport", "192.0.2.20", 5070, false},
        {"SIP/2.0/UDP 10.0.0.9:5062;branch=z9hG4bK-a", "192.0.2.20", 5062, false},
    };
    for (const char* method : {"INVITE", "OPTIONS"}) {
        for (const case_& c : cases) {
            clear_pending_packets();
            sip_message first = received("SIP/2.0/UDP 192.0.2.20:5062;branch=z9hG4bK-a;rport", method);
            first.source = address_port(ip_text_to_bytes("192.0.2.20"), 5062);
            // Must run before the response is built, because the response takes over the Via, and
            // the answer has to be filed with the real sender noted in it.
            apply_via_received(first, first.source);
            // The INVITE gets a 180 and so stays a pending packet, while the 200 to OPTIONS
            // becomes a finished answer. Both tables thus face the same rows.
            send_packet(sip_message::make_response(method[0] == 'I' ? 180 : 200, "OK", first));
            take_posted();
            sip_message again = received(c.via, method);
            // Only the source is set on the second request, while its Via stays as the sender
            // wrote it. The match therefore has to work from the raw Via and the real source
            // together.
            again.source = address_port(ip_text_to_bytes(c.address), c.port);
            EXPECT_EQ(message_repetition(again), c.repeat) << method << " " << c.via << " " << c.address << ":" << c.port;
            EXPECT_EQ(packets_of(take_posted()).size(), c.repeat ? 1u : 0u) << method << " " << c.address;
        }
    }
}

} // namespace transactions_test_cpp

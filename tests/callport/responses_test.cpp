/*
 * Feeds hand-written SIP responses into a call port whose INVITE is still open and checks what the
 * port posts in return and how its state changes. A test usually opens the port with calling_port,
 * which discards the INVITE packet, then passes an answer to handle_response and reads the queue
 * through events or take_posted. Reading the queue empties it, so the order of these calls decides
 * what a check sees. Table-driven tests erase the port and drain the queue after each case so that
 * the next one starts clean.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "callport/travel.h"
#include "core/logging.h"
#include "core/time_ms.h"
#include "dialog_fixture.h"
#include "support/log_capture.h"

namespace responses_test_cpp {

using namespace pbx;
using callport_test::dialog_fixture;
using callport_test::posted_message;
using callport_test::ss;
using callport_test::str;

namespace {

struct responses : dialog_fixture {
    // Static because the hooks set in SetUp capture nothing, and it therefore outlives a single
    // test and has to be cleared there.
    static inline std::vector<std::string> trunk_calls;

    void SetUp() override
    {
        // The base runs first, so nothing it installs can replace the two hooks set below.
        dialog_fixture::SetUp();
        trunk_calls.clear();
        // Returns a fixed 3, the value the trunk test later expects in service_fail_count, and
        // logs the key so that the order of calls can be checked.
        callport_neighbours.service_access_fail_count = [](const shared_string& key) {
            trunk_calls.push_back("get " + str(key));
            return int32_t(3);
        };
        callport_neighbours.reset_service_access_fail_count = [](const shared_string& key) {
            trunk_calls.push_back("reset " + str(key));
        };
    }

    // An answer to the port of outgoing_port.
    static sip_message answer(int code, const std::string& reason, int cseq, const std::string& method,
                              const std::string& to_tag = "r1", const std::string& extra = "",
                              const std::string& contact = "Contact: <sip:300@127.0.0.1:5070>\r\n")
    {
        // Call-ID and From tag stay fixed, while the CSeq number and method say which request is
        // answered. An empty to_tag leaves out the whole tag parameter. The contact and extra
        // texts are pasted in as they are, so each must bring its own line end or the next header
        // would run into it.
        sip_message m = sip_message::from_text(ss(
            "SIP/2.0 " + std::to_string(code) + " " + reason + "\r\n"
            "Via: SIP/2.0/UDP 127.0.0.1:5060;branch=z9hG4bK-1\r\n"
            "From: \"Alice\" <sip:201@pbx.example>;tag=ltag\r\n"
            "To: <sip:300@example.net>" + (to_tag.empty() ? "" : ";tag=" + to_tag) + "\r\n"
            "Call-ID: call-1@pbx\r\n"
            "CSeq: " + std::to_string(cseq) + " " + method + "\r\n" + contact + extra +
            "Content-Length: 0\r\n\r\n"));
        // Same address and port as the default target of calling_port, so the answer appears to
        // come from the called party.
        m.source = sip_test::ap("127.0.0.1", 5070);
        m.transport = 1;
        m.port = 0;
        return m;
    }

    // Taken by value, so a temporary from answer becomes a named object that handle_response can
    // work on.
    static void take(call_port& port, sip_message m) { port.handle_response(m); }

    // What the port posted, in order: the method or "SIP/2.0 <code>" of each
    // packet, "report <code>" for each leg response, "email" for mails.
    std::vector<std::string> events()
    {
        std::vector<std::string> out;
        for (const posted_message& m : take_posted()) {
            if (m.type == 57)
                out.push_back(m.start_line().substr(0, m.start_line().find(' ')));
            else if (m.type == 22)
                out.push_back("report " + m.get(26));
            else if (m.type == 1)
                out.push_back("email");
        }
        return out;
    }

    // The port with its INVITE sent (an open INVITE transaction).
    call_port& calling_port(const char* target = "<sip:300@127.0.0.1:5070>")
    {
        call_port& port = outgoing_port(target);
        port.progress_mark = "NR";
        // Puts the start of the INVITE two seconds into the past, which gives the delay
        // measurement a known lower bound without any waiting.
        port.invite_time = ticks_now() - ticks_from_seconds(2);
        port.send_invite();
        // Discards the INVITE itself, so that later checks see just the reactions to the answers.
        take_posted();
        return port;
    }
};

TEST_F(responses, first_ringing_answer_measures_and_settles_the_trunk_count)
{
    add_trunk("7");
    call_port& port = calling_port();
    port.trunk_name = "7";
    port.request_count = 5;
    take(port, answer(180, "Ringing", 1, "INVITE"));
    // The INVITE was dated back by 2 s, so the delay in ms is at least 2000. The upper bound is
    // wide enough for a slow machine but would still catch a wrong unit or start time.
    EXPECT_GE(port.request_delay, 2000);
    EXPECT_LT(port.request_delay, 60000);
    EXPECT_EQ(str(port.progress_mark), "RG");
    EXPECT_EQ(port.service_fail_count, 3);
    // The count has to be read before it is reset, otherwise the 3 expected in service_fail_count
    // would be lost.
    EXPECT_EQ(trunk_calls, (std::vector<std::string>{"get 7", "reset 7"}));
    EXPECT_EQ(port.request_count, 0);
    EXPECT_TRUE(port.ringing_received);

    const int32_t delay = port.request_delay;
    // With the start moved back another 5 s, a second measurement would give about 7000 ms. The
    // unchanged value shows that the later 200 does not measure again, and the call list stays at
    // two entries.
    port.invite_time -= ticks_from_seconds(5);
    take(port, answer(200, "OK", 1, "INVITE"));
    EXPECT_EQ(port.request_delay, delay);
    EXPECT_EQ(trunk_calls.size(), 2u);

    // The local trunk counts 0 and resets nothing.
    call_port& local = calling_port();
    local.trunk_name = "lo";
    // The first half of the test left two entries here, which would hide whether the local trunk
    // makes calls of its own.
    trunk_calls.clear();
    take(local, answer(183, "Progress", 1, "INVITE"));
    EXPECT_EQ(local.service_fail_count, 0);
    EXPECT_TRUE(trunk_calls.empty());
}

TEST_F(responses, nextnonce_replaces_the_digest_nonce)
{
    // The nonce is preset to "old" to make the replacement visible. The header puts nextnonce
    // between two other parameters, so the value has to be picked out by name and stripped of its
    // quotes.
    call_port& port = calling_port();
    port.digest.auth_nonce = "old";
    take(port, answer(200, "OK", 1, "INVITE", "r1",
                                "Authentication-Info: qop=auth, nextnonce=\"fresh\", rspauth=\"x\"\r\n"));
    EXPECT_EQ(str(port.digest.auth_nonce), "fresh");
}

// An audit answer that shows no media ends the call; any other clears it.
TEST_F(responses, media_audit_outcomes)
{
    struct case_ {
        int code;
        bool local;
        bool fails;
    };
    // The same code can go both ways: a 200 made locally ends the call, while a 200 that was
    // received clears the audit. Received 479 and 403 also count as a sign of life.
    const case_ cases[] = {{404, false, true}, {408, false, true}, {480, false, true}, {500, false, true},
                           {200, true, true},  {200, false, false}, {479, false, false}, {403, false, false}};
    // Both categories are captured because the two outcomes log to different ones: the timeout to
    // media, the cleared audit to SIP.
    test_support::log_capture log(log_category_media, 9);
    log.also(log_category_sip, 9);
    for (const case_& c : cases) {
        SCOPED_TRACE(std::to_string(c.code) + (c.local ? " local" : ""));
        call_port& port = calling_port();
        port.connected_at = ticks_now();
        port.audit_pending = true;
        // These three numbers come back in the mail text as "40 seconds" and "12/34 packets".
        port.rtp_timeout = 40;
        port.rx_packets = 12;
        port.tx_packets = 34;
        sip_message options = sip_message::make_request("OPTIONS", port.local_party, port.remote_party, port.call_id,
                                                        "OPTIONS");
        // The answer built below carries the method OPTIONS, so the port needs an OPTIONS as its
        // last request to relate it to.
        port.last_request = options;
        // Drops the lines of the port setup and of earlier cases, so a match can come from this
        // answer alone.
        log.clear();
        sip_message r = answer(c.code, "X", 2, "OPTIONS");
        r.local_response = c.local;
        port.handle_response(r);
        const std::string index = std::to_string(port.port_index);
        if (c.fails) {
            EXPECT_EQ(str(port.bye_reason), "Preemption;cause=3;text=\"Media Timeout\"");
            EXPECT_TRUE(log.has("5 Port " + index + ": RTP timeout", log_category_media)) << log.all();
            EXPECT_TRUE(port.hung_up);
            EXPECT_EQ(str(port.hangup_reason), "oneway");
            // Without this flag the checks inside the loop would pass unnoticed when no mail is
            // posted at all.
            bool mail = false;
            for (const posted_message& m : take_posted()) {
                if (m.type != 1)
                    continue;
                mail = true;
                std::string all;
                // Joining the fields with a bar allows checks on field borders: "|RTP timeout|"
                // matches a complete field, not a piece of a longer text.
                for (const auto& f : m.fields)
                    all += f.second + "|";
                EXPECT_NE(all.find("The call between sip:201@pbx.example and sip:300@example.net has been "
                                   "disconnected because of media timeout (40 seconds), 12/34 packets have been "
                                   "received/sent\r\n"),
                          std::string::npos)
                    << all;
                EXPECT_NE(all.find("email_rtp_timeout|"), std::string::npos);
                EXPECT_NE(all.find("|RTP timeout|"), std::string::npos);
            }
            EXPECT_TRUE(mail);
        } else {
            EXPECT_FALSE(port.audit_pending);
            EXPECT_FALSE(port.hung_up);
            EXPECT_TRUE(log.has("8 Port " + index + ": Received response for audit", log_category_sip)) << log.all();
        }
        // The index is reused for the erase, so it has to be read from the port before the port
        // goes away. Draining afterwards also removes whatever the erase itself may post.
        call_port::erase_call_port(port.port_index);
        take_posted();
    }
}

// A CANCEL that timed out ends the open INVITE with a 408 handled as
// received: reported, not acknowledged.
TEST_F(responses, cancel_time_out_becomes_408_to_the_invite)
{
    test_support::log_capture log(log_category_sip, 9);
    call_port& port = calling_port();
    // No answer has arrived yet, so hanging up sends a CANCEL for the open INVITE and not a BYE.
    port.hangup("bye");
    EXPECT_EQ(events(), (std::vector<std::string>{"CANCEL"}));
    // This answer names CANCEL in its CSeq and has no To tag. The local_response flag marks it as
    // produced by a time-out and not received from the peer.
    sip_message timeout = answer(408, "Request Timeout", 1, "CANCEL", "");
    timeout.local_response = true;
    log.clear();
    port.handle_response(timeout);
    std::vector<posted_message> posted = take_posted();
    std::vector<std::string> seen;
    // Packets are collected next to the reports, so an unwanted ACK would show up as an extra
    // entry and fail the comparison. The report names INVITE although the answer was to the
    // CANCEL.
    for (const posted_message& m : posted)
        if (m.type == 22)
            seen.push_back(m.get(26) + " " + m.get(75) + " " + m.get(51));
        else if (m.type == 57)
            seen.push_back(m.start_line());
    EXPECT_EQ(seen, (std::vector<std::string>{"408 INVITE Request Timeout"}));
    // An empty method in last_invite together with a cleared invite_pending means that the INVITE
    // transaction is closed.
    EXPECT_TRUE(port.last_invite.method.empty());
    EXPECT_FALSE(port.invite_pending);
    EXPECT_FALSE(log.has("8 Port " + std::to_string(port.port_index) +
                         ": Response does not correspond to open request"))
        << log.all();

    // A received answer of no open transaction is logged.
    take(port, answer(200, "OK", 9, "INFO"));
    // CSeq 9 INFO matches no request this port has sent, and the INVITE is already closed, so the
    // answer ends up in the log.
    EXPECT_TRUE(log.has("8 Port " + std::to_string(port.port_index) +
                        ": Response does not correspond to open request"))
        << log.all();
}

TEST_F(responses, reliable_provisional_answers_get_one_prack_per_fork)
{
    call_port& port = calling_port();
    // The Require header makes a provisional answer reliable, and RSeq is the number the PRACK has
    // to repeat.
    const std::string reliable = "Require: 100rel\r\nRSeq: 77\r\n";
    // Four answers lead to two PRACKs: the second is a repeat of the first, the third comes from
    // another fork, and the fourth lacks the reliable headers.
    take(port, answer(183, "Progress", 1, "INVITE", "fork-a", reliable));
    take(port, answer(183, "Progress", 1, "INVITE", "fork-a", reliable));
    take(port, answer(183, "Progress", 1, "INVITE", "fork-b", reliable));
    take(port, answer(183, "Progress", 1, "INVITE", "fork-b", ""));
    std::vector<std::string> pracks;
    for (const posted_message& m : take_posted())
        if (m.type == 57 && m.start_line().rfind("PRACK", 0) == 0)
            pracks.push_back(m.header("RAck") + " " + m.header("To"));
    // RAck joins the RSeq, the CSeq number and the method, here 77, 1 and INVITE. Both forks use
    // 77, so repeats must be told apart by To tag as well as by number.
    EXPECT_EQ(pracks, (std::vector<std::string>{"77 1 INVITE <sip:300@example.net>;tag=fork-a",
                                                "77 1 INVITE <sip:300@example.net>;tag=fork-b"}));
}

TEST_F(responses, answers_to_the_invite)
{
    // The fields hung_up and srtp_required are port state set before the answer arrives, and
    // events is the exact expected order of packets and reports.
    struct case_ {
        const char* name;
        int code;
        bool local;
        bool hung_up;
        bool srtp_required;
        std::vector<std::string> events;
    };
    // A 200 is acknowledged even when the call cannot go on, and the BYE follows the ACK. The
    // answers have no body and thus offer no key, so the second case reports 415 ahead of the 200.
    // A locally made 408 has no peer to acknowledge.
    const case_ cases[] = {
        {"200", 200, false, false, false, {"ACK", "report 200"}},
        {"200 without the required key", 200, false, false, true, {"ACK", "BYE", "report 415", "report 200"}},
        {"200 after a hangup", 200, false, true, false, {"ACK", "BYE", "report 200"}},
        {"486", 486, false, false, false, {"ACK", "report 486"}},
        {"408 made locally", 408, true, false, false, {"report 408"}},
    };
    for (const case_& c : cases) {
        SCOPED_TRACE(c.name);
        call_port& port = calling_port();
        // Set directly, because a call to hangup would already send a CANCEL and change the
        // starting state.
        port.hung_up = c.hung_up;
        port.srtp_required = c.srtp_required;
        sip_message r = answer(c.code, "X", 1, "INVITE");
        r.local_response = c.local;
        port.handle_response(r);
        EXPECT_EQ(events(), c.events);
        EXPECT_FALSE(port.invite_pending);
        // A 200 sets the connect time even if the missing key ends the call right away. It stays 0
        // if the port had hung up before.
        EXPECT_EQ(port.connected_at != 0, c.code == 200 && !c.hung_up);
        call_port::erase_call_port(port.port_index);
        take_posted();
    }
}

TEST_F(responses, redirects)
{
    struct case_ {
        const char* name;
        bool follow;
        std::string contacts;
        std::vector<std::string> events;
    };
    // A redirect is followed when the port allows it and there is exactly one contact. In the
    // other cases the 302 is reported like a final failure. The ACK to the 302 comes first in all
    // three.
    const case_ cases[] = {
        {"one contact followed", true, "Contact: <sip:400@127.0.0.1:5090>\r\n", {"ACK", "INVITE"}},
        {"two contacts", true, "Contact: <sip:400@127.0.0.1:5090>, <sip:401@127.0.0.1:5091>\r\n",
         {"ACK", "report 302"}},
        {"not followed", false, "Contact: <sip:400@127.0.0.1:5090>\r\n", {"ACK", "report 302"}},
    };
    for (const case_& c : cases) {
        SCOPED_TRACE(c.name);
        call_port& port = calling_port();
        port.follow_redirect = c.follow;
        std::vector<posted_message> posted;
        take(port, answer(302, "Moved", 1, "INVITE", "r1", "", c.contacts));
        posted = take_posted();
        // Collected by hand, since events would empty the queue and the new INVITE needs a closer
        // look at its headers.
        std::vector<std::string> seen;
        for (const posted_message& m : posted) {
            if (m.type == 57)
                seen.push_back(m.start_line().substr(0, m.start_line().find(' ')));
            else if (m.type == 22)
                seen.push_back("report " + m.get(26));
            if (m.type == 57 && m.start_line().rfind("INVITE", 0) == 0) {
                // The request goes to the new contact, while To still names the party first
                // called. The tag r1 of the redirecting side must be gone, as the new INVITE
                // starts without a dialog.
                EXPECT_EQ(m.start_line(), "INVITE sip:400@127.0.0.1:5090 SIP/2.0");
                EXPECT_EQ(m.header("To"), "<sip:300@example.net>");
            }
        }
        EXPECT_EQ(seen, c.events);
        // The flag stays set just where a new INVITE went out last and is waiting for its own
        // answer.
        EXPECT_EQ(port.invite_pending, c.events.back() == "INVITE");
        call_port::erase_call_port(port.port_index);
        take_posted();
    }
}

// A redirect to another host takes neither the credentials nor the stored
// challenge along; one to the same host keeps both.
TEST_F(responses, redirect_credentials_follow_only_to_the_same_host)
{
    struct case_ {
        const char* name;
        const char* contact;
        const char* proxy;
        bool kept;
    };
    // Hosts are compared without port and without regard to case. The host of the outbound proxy
    // counts as known too, even though the contact there uses port 5070 and the proxy 5060.
    const case_ cases[] = {
        {"same host, other port", "<sip:400@127.0.0.1:5099>", "", true},
        {"same host, other case", "<sip:400@LOCALHOST.example:5099>", "", true},
        {"other host", "<sip:400@127.0.0.2:5070>", "", false},
        {"the outbound proxy's host", "<sip:400@127.0.0.3:5070>", "sip:127.0.0.3:5060;transport=udp", true},
    };
    for (const case_& c : cases) {
        SCOPED_TRACE(c.name);
        // The word "case" in the name selects a target with a host name, because a numeric address
        // has no letter case to vary. Renaming a case can therefore change its target.
        call_port& port = calling_port(std::string(c.name).find("case") != std::string::npos
                                           ? "<sip:300@localhost.example:5070>"
                                           : "<sip:300@127.0.0.1:5070>");
        port.outbound_proxy = c.proxy;
        port.follow_redirect = true;
        // Credentials and challenge are filled in before the redirect, so that there is something
        // to keep or to drop.
        port.credentials = {{"201", "secret"}};
        port.digest.auth_header = "Authorization";
        port.digest.auth_nonce = "n";
        take(port, answer(302, "Moved", 1, "INVITE", "r1", "", std::string("Contact: ") + c.contact + "\r\n"));
        // Both go together: a nonce header without credentials, or the reverse, would fail one of
        // these two checks.
        EXPECT_EQ(port.credentials.empty(), !c.kept);
        EXPECT_EQ(port.digest.auth_header.empty(), !c.kept);
        call_port::erase_call_port(port.port_index);
        take_posted();
    }
}

} // namespace

} // namespace responses_test_cpp

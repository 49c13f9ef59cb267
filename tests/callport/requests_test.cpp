#include "callport/requests.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "bus/tlv.h"
#include "callport/call_setup.h"
#include "sip/dialog_keys.h"
#include "support/log_capture.h"
#include "travel_fixture.h"

namespace requests_test_cpp {

using namespace pbx;
using callport_test::posted_message;
using callport_test::ss;
using callport_test::str;
using callport_test::travel_fixture;
using callport_test::tlog;
using callport_test::travel_now;

namespace {

class requests : public travel_fixture {
protected:
    // An incoming call held for the control half's decision.
    call_port& held_call(const std::string& extra = "")
    {
        forward(invite_text("in-1@example.net", 1, extra));
        call_port* port = port_of("in-1@example.net");
        EXPECT_NE(port, nullptr);
        return *port;
    }

    // Message 62 for the port: allowed from 127.0.0.1 (the request is
    // trusted by its address, no digest needed).
    static void authenticate(const call_port& port, const char* allowed = "true", const char* trunk = nullptr)
    {
        tlv_builder b;
        b.add_int(19, port.port_index);
        b.add(55, allowed);
        b.add(148, "127.0.0.1");
        b.add(106, "pbx.example");
        b.add(153, "300");
        b.add(95, "secret");
        if (trunk)
            b.add(146, trunk);
        b.add_int(43, 4);
        b.add_int(48, 3600);
        soap_call_authenticated(b.body());
    }

    std::string in_dialog(const std::string& method, int cseq, const call_port& port, const std::string& extra = "")
    {
        return request_text(method, "in-1@example.net", cseq, str(port.local_party.tag()), extra);
    }
};

TEST_F(requests, an_incoming_call_is_held_authenticated_queued_and_replayed_in_order)
{
    test_support::log_capture log(log_category_sip, 4);
    call_port& port = held_call();
    std::vector<posted_message> posted = take_posted();
    int trying = 0, authenticate_messages = 0;
    for (const posted_message& m : posted) {
        authenticate_messages += m.type == 31;
        trying += m.type == 57 && m.start_line() == "SIP/2.0 100 Trying";
    }
    EXPECT_EQ(authenticate_messages, 1);
    EXPECT_EQ(trying, 1);

    // Two more requests wait with it, without a second 100 or 31.
    forward(in_dialog("INFO", 2, port, "X-ClientCode: 4711\r\n"));
    forward(in_dialog("OPTIONS", 3, port));
    EXPECT_EQ(port.held_requests.size(), 3u);
    EXPECT_TRUE(take_posted().empty());

    // The decision replays all three in arrival order; they wait for the
    // control half to take the dialog over, the INVITE reported once (32).
    authenticate(port);
    EXPECT_TRUE(port.authenticated);
    EXPECT_TRUE(port.held_requests.empty());
    ASSERT_EQ(port.queued_requests.size(), 3u);
    EXPECT_EQ(str(port.queued_requests[0].method), "INVITE");
    EXPECT_EQ(str(port.queued_requests[1].method), "INFO");
    EXPECT_EQ(str(port.queued_requests[2].method), "OPTIONS");
    EXPECT_EQ(port.domain_id, 4);
    EXPECT_EQ(port.credentials.size(), 1u);
    int reported = 0;
    for (const posted_message& m : take_posted())
        reported += m.type == 32;
    EXPECT_EQ(reported, 1);

    // Taking the dialog over replays them into the dispatch.
    port.dialog_taken = true;
    EXPECT_FALSE(port.initial_invite_done);
    port.set_state(180, "Ringing");
    // The INVITE went through the offer/answer step.
    EXPECT_TRUE(port.initial_invite_done);
    // The INFO's client code reaches the control half (message 14); only
    // the last request, the OPTIONS, is answered.
    bool client_code = false, options_ok = false;
    for (const posted_message& m : take_posted()) {
        client_code |= m.type == 14 && m.get(25) == "4711";
        options_ok |= m.type == 57 && m.start_line() == "SIP/2.0 200 Ok" && m.header("CSeq") == "3 OPTIONS";
    }
    EXPECT_TRUE(client_code);
    EXPECT_TRUE(options_ok);
}

TEST_F(requests, the_eleventh_held_request_drops_the_oldest)
{
    test_support::log_capture log(log_category_sip, 4);
    call_port& port = held_call();
    for (int cseq = 2; cseq <= 11; ++cseq)
        forward(in_dialog("INFO", cseq, port));
    EXPECT_EQ(port.held_requests.size(), 10u);
    EXPECT_EQ(str(port.held_requests.front().method), "INFO");
    EXPECT_EQ(port.held_requests.front().cseq(), 2u);
    EXPECT_TRUE(log.has("4 Security has 11 pending packets")) << log.all();
}

TEST_F(requests, retransmissions_older_requests_and_lonely_cancels_are_dropped)
{
    call_port& port = held_call();
    authenticate(port);
    port.dialog_taken = true;
    // A REFER stays open until the control half answers it.
    forward(in_dialog("REFER", 5, port, "Refer-To: <sip:400@pbx.example>\r\n"));
    sent();
    struct case_ {
        const char* name;
        std::string text;
    };
    const case_ cases[] = {
        {"the INVITE again", invite_text()},
        {"an INFO as old as the open one", in_dialog("INFO", 5, port)},
        {"an older INFO", in_dialog("INFO", 4, port)},
    };
    for (const case_& c : cases) {
        SCOPED_TRACE(c.name);
        forward(c.text);
        // Nothing reached the dispatch: no offer/answer step, no answer.
        EXPECT_FALSE(port.initial_invite_done);
        EXPECT_TRUE(start_lines().empty());
    }

    // A CANCEL of no open INVITE gets no answer.
    port.invite.clear();
    forward(request_text("CANCEL", "in-1@example.net", 1, str(port.local_party.tag())));
    EXPECT_TRUE(start_lines().empty());
}

TEST_F(requests, a_request_this_port_sent_that_comes_back_gets_482)
{
    call_port& port = outgoing_port();
    port.set_state(100, "Trying");
    sent();
    const dialog_entry* entry = find_dialog_entry(port.call_id, port.local_party.tag());
    ASSERT_NE(entry, nullptr);
    const std::string back = "INVITE sip:201@127.0.0.1 SIP/2.0\r\n"
                             "Via: SIP/2.0/UDP 127.0.0.1:5080;branch=z9hG4bK-back\r\n"
                             "From: \"Alice\" <sip:201@pbx.example>;tag=ltag\r\n"
                             "To: <sip:300@example.net>;tag=ltag\r\n"
                             "Call-ID: call-1@pbx\r\n"
                             "CSeq: " + std::to_string(entry->invite_cseq) + " INVITE\r\n"
                             "Contact: <sip:201@127.0.0.1>\r\n\r\n";
    forward(back);
    EXPECT_EQ(start_lines(), std::vector<std::string>{"SIP/2.0 482 Loop Detected"});
}

TEST_F(requests, refused_requests_arm_the_erase_timer_under_a_new_tag)
{
    struct case_ {
        const char* name;
        const char* allowed_addresses;
        const char* answer;
    };
    const case_ cases[] = {
        {"source not allowed", "192.0.2.1", "SIP/2.0 403 Forbidden"},
        {"no digest", "", "SIP/2.0 401 Authentication Required"},
    };
    for (const case_& c : cases) {
        SCOPED_TRACE(c.name);
        port_table.clear();
        port_callid_map.clear();
        create_port_table();
        call_port& port = held_call();
        tlv_builder b;
        b.add_int(19, port.port_index);
        b.add(55, "true");
        b.add(148, c.allowed_addresses);
        b.add(106, "pbx.example");
        b.add(153, "300");
        b.add(95, "secret");
        sent();
        const std::string old_tag = str(port.local_party.tag());
        soap_call_authenticated(b.body());
        const std::vector<std::string> lines = start_lines();
        ASSERT_FALSE(lines.empty());
        EXPECT_EQ(lines[0].substr(0, std::string(c.answer).size()), c.answer);
        EXPECT_TRUE(port.erase_timer.armed());
        EXPECT_EQ(port.local_party.tag().length(), 10);
        EXPECT_NE(str(port.local_party.tag()), old_tag);
        EXPECT_NE(find_dialog_entry(port.call_id, port.local_party.tag()), nullptr);
        port.erase_timer.clear();
    }
}

TEST_F(requests, the_dispatch_table_answers_each_method)
{
    call_port& port = held_call();
    authenticate(port);
    port.dialog_taken = true;
    port.set_state(180, "Ringing");
    int cseq = 10;
    struct case_ {
        const char* method;
        std::string extra;
        std::vector<std::string> answers; // "<start line> | <CSeq>"
    };
    const case_ cases[] = {
        {"PRACK", "RAck: 1 1 INVITE\r\n", {"SIP/2.0 200 Ok | 11 PRACK"}},
        {"NOTIFY", "", {"SIP/2.0 200 Ok | 12 NOTIFY"}},
        {"UPDATE", "", {"SIP/2.0 200 Ok | 13 UPDATE"}},
        {"FOO", "", {"SIP/2.0 501 Not Implemented | 14 FOO"}},
    };
    for (const case_& c : cases) {
        SCOPED_TRACE(c.method);
        sent();
        forward(in_dialog(c.method, ++cseq, port, c.extra));
        std::vector<std::string> answers;
        for (const posted_message& m : sent())
            answers.push_back(m.start_line() + " | " + m.header("CSeq"));
        EXPECT_EQ(answers, c.answers);
    }

    // REFER goes to the control half and is answered later.
    take_posted();
    forward(in_dialog("REFER", ++cseq, port, "Refer-To: <sip:400@pbx.example>\r\nReferred-By: <sip:300@x>\r\n"));
    const std::vector<posted_message> posted = take_posted();
    ASSERT_EQ(posted.size(), 1u);
    EXPECT_EQ(posted[0].type, 21);
    EXPECT_EQ(posted[0].tags(), (std::vector<int>{36, 19, 113, 112, 154}));
    EXPECT_EQ(posted[0].get(36), std::to_string(cseq));
    EXPECT_EQ(posted[0].get(113), "<sip:400@pbx.example>");
}

TEST_F(requests, a_cancel_ends_the_call_with_487_before_and_bye_after_the_answer)
{
    for (bool answered : {false, true}) {
        SCOPED_TRACE(answered ? "answered" : "ringing");
        port_table.clear();
        port_callid_map.clear();
        create_port_table();
        call_port& port = held_call();
        authenticate(port);
        port.dialog_taken = true;
        port.set_state(180, "Ringing");
        if (answered)
            port.connected_at = 5;
        take_posted();
        forward(request_text("CANCEL", "in-1@example.net", 1));
        std::vector<std::string> lines;
        std::string hangup;
        for (const posted_message& m : take_posted()) {
            if (m.type == 57)
                lines.push_back(m.start_line());
            if (m.type == 18)
                hangup = m.get(107);
        }
        ASSERT_GE(lines.size(), 2u);
        EXPECT_EQ(lines[0], "SIP/2.0 200 Ok");
        if (answered)
            EXPECT_EQ(lines[1].substr(0, 4), "BYE ");
        else
            EXPECT_EQ(lines[1], "SIP/2.0 487 Request Terminated");
        EXPECT_EQ(hangup, "cancel");
    }
}

TEST_F(requests, an_invite_whose_sdp_is_refused_gets_415_and_its_ack_frees_the_port)
{
    call_port& port = held_call("Content-Type: application/sdp\r\n");
    // The body is part of the text: the port takes only SDP bodies, and an
    // SDP without its origin line is no session description.
    port.invite.body().clear();
    port.invite.body().push_back(sip_body_part(sdp_session::from_text("v=0\r\nm=audio 1 RTP/AVP 0\r\n")));
    port.held_requests.front() = port.invite;
    sent();
    authenticate(port);
    EXPECT_EQ(start_lines(), std::vector<std::string>{"SIP/2.0 415 Unsupported Media Type"});
    EXPECT_EQ(port.state_code, 415);
    const int32_t index = port.port_index;
    take_posted();
    forward(request_text("ACK", "in-1@example.net", 1, str(port.local_party.tag())));
    EXPECT_NE(port.port_index, index);
    std::string reason;
    for (const posted_message& m : take_posted())
        if (m.type == 18)
            reason = m.get(107);
    EXPECT_EQ(reason, "reject");
}

TEST_F(requests, privacy_and_auto_answer_marks)
{
    struct privacy_case {
        const char* value;
        bool id;
    };
    const privacy_case privacy[] = {
        {"id", true}, {"none id", true}, {"header;id", true}, {"header; id", true},
        {"header", false}, {"idx", false}, {"", false},
    };
    for (const privacy_case& c : privacy)
        EXPECT_EQ(privacy_asks_for_id(c.value), c.id) << c.value;

    struct auto_case {
        const char* headers;
        bool asks;
    };
    const auto_case autos[] = {
        {"Alert-Info: <http://x>;info=alert-autoanswer;delay=0\r\n", true},
        {"Alert-Info: <http://x>;info=alert-autoanswer;delay=5\r\n", false},
        {"Alert-Info: <http://x>;info=alert-autoanswer;delay=5;answer-after=0\r\n", true},
        {"Alert-Info: <http://x>;auto-answer= 0 \r\n", true},
        {"Call-Info: <sip:x>;answer-after=0\r\n", true},
        {"Call-Info: <sip:x>;answer-after=1\r\n", false},
        {"Answer-Mode: Auto;require\r\n", true},
        {"Answer-Mode: Manual\r\n", false},
        {"", false},
    };
    for (const auto_case& c : autos) {
        sip_message m = sip_message::from_text(ss(request_text("INVITE", "a@b", 1, "", c.headers)));
        EXPECT_EQ(asks_for_auto_answer(m), c.asks) << c.headers;
    }
}

TEST_F(requests, message_32_carries_the_marks_and_history_in_order)
{
    call_port& port = held_call("Privacy: header;id\r\nAnswer-Mode: auto\r\n"
                                "History-Info: <sip:1@a>;index=1\r\nHistory-Info: <sip:2@a>;index=1.1\r\n"
                                "Diversion: <sip:9@a>\r\n");
    take_posted();
    authenticate(port);
    posted_message incoming;
    for (const posted_message& m : take_posted())
        if (m.type == 32)
            incoming = m;
    ASSERT_EQ(incoming.type, 32);
    EXPECT_EQ(incoming.get(103), "true");
    EXPECT_EQ(incoming.get(5), "true");
    EXPECT_EQ(incoming.get(42), "<sip:9@a>");
    std::vector<std::string> history;
    for (const auto& [tag, value] : incoming.fields)
        if (tag == 62)
            history.push_back(value);
    EXPECT_EQ(history, (std::vector<std::string>{"<sip:1@a>;index=1", "<sip:2@a>;index=1.1"}));
}

} // namespace

} // namespace requests_test_cpp

/*
 * Calls the senders of a browser call directly and compares the SIP texts they post for the server
 * half. A test opens a connection, prepares a call record, runs one or more senders and collects
 * the result with texts(), which also empties the queue. The record carries state from one text to
 * the next, namely the sequence number, branch, local tag and ICE credentials, so the order of the
 * sender calls matters within a test. Random branches are masked where whole texts are compared.
 * At the end, text2pcap and tshark read the same kinds of text as an independent check.
 */
#include "web/wrtc_call.h"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>

#include <arpa/inet.h>
#include <unistd.h>

#include "sip/name_addr.h"
#include "support/run_peer.h"
#include "wrtc_fixture.h"

namespace wrtc_call_test_cpp {

using namespace wrtc_test;
using pbx::shared_string;

namespace {

// The part before the slash is used while setting 230 has no name of its own; with "Phone" set
// there, the header becomes "Phone/66.0".
const std::string ua = "Zantro-WebRTC/66.0";
// Address and port are those of the browser's connection. BRANCH is what mask_branches leaves in
// place of the random part. The transport reads TLS even where the connection is listed as "tcp:",
// and only the INFO case expects UDP.
const std::string via = "Via: SIP/2.0/TLS 192.0.2.10:40000;branch=z9hG4bK-BRANCH;rport;WRTC\r\n";
const std::string contact = "Contact: <sip:192.0.2.10:40000>\r\n";

class wrtc_call_texts : public wrtc_fixture {
protected:
    // A call to the browser as the server half leaves it.
    void fill(pbx::wrtc_call& call)
    {
        // Both parties have a tag and the branch is set, so the senders have nothing to draw and
        // the expected texts can be written out in full.
        call.call_id = "c1";
        call.remote_party = "<sip:40@example.com>;tag=r1";
        call.local_party = "<sip:12@example.com>;tag=l1";
        // The expected texts derive their sequence numbers from this 5: the responses and the ACK
        // repeat it, the BYE has 4 and the INFO 6, while the CANCEL has 1 regardless.
        call.cseq = 5;
        call.ice_ufrag = "uuuuuuuuuuuuuuuu";
        call.ice_pwd = "pppppppppppppppppppppppp";
        call.branch = "bbbbbbbbbb";
    }
};

// One sender call and the texts it must post, in posting order; there can be several, as a
// cancelled call gets two.
struct text_case {
    const char* name;
    std::function<void(pbx::wrtc_call&, pbx::http_request&)> act;
    std::vector<std::string> expected;
};

TEST_F(wrtc_call_texts, every_text_is_byte_exact)
{
    // The 180 and the 200 name the user and the line in their Contact, while the other texts use
    // the plain contact above.
    const std::string line_contact = "Contact: <sip:12@192.0.2.10:40000;transport=tls;line=ln8chars>\r\n";
    // The far party stands in From, as in the INVITE that called the browser, and responses repeat
    // that. dialog_out turns the two around for requests the browser's side sends; the INFO,
    // though a request, uses this direction.
    const std::string dialog_in = "From: <sip:40@example.com>;tag=r1\r\nTo: <sip:12@example.com>;tag=l1\r\nCall-ID: c1\r\n";
    const std::string dialog_out = "From: <sip:12@example.com>;tag=l1\r\nTo: <sip:40@example.com>;tag=r1\r\nCall-ID: c1\r\n";
    const std::string sdp = "v=0\r\no=- 1 2 IN IP4 10.0.0.1\r\nc=IN IP4 10.0.0.1\r\nm=audio 5004 RTP/AVP 0\r\n";
    // Lengths are part of the comparison. The INFO body shows how they add up: "Signal= 5" and its
    // line end make 11 bytes, "Duration= 160" and its line end 15, together the 26 of
    // Content-Length.
    const std::vector<text_case> cases = {
        {"180", [](pbx::wrtc_call& c, pbx::http_request& r) { c.send_ringing("12", r); },
         {"SIP/2.0 180 Ringing\r\n" + via + dialog_in + "CSeq: 5 INVITE\r\n" + line_contact + "Content-Length: 0\r\n\r\n"}},
        {"200", [&](pbx::wrtc_call& c, pbx::http_request& r) { c.send_ok("12", ss(sdp), r); },
         {"SIP/2.0 200 Ok\r\n" + via + dialog_in + "Local-Ice-Ufrag: uuuuuuuuuuuuuuuu\r\nLocal-Ice-Pwd: pppppppppppppppppppppppp\r\n"
          "CSeq: 5 INVITE\r\n" + line_contact + "User-Agent: " + ua + "\r\nContent-Type: application/sdp\r\n"
          "Content-Length: " + std::to_string(sdp.size()) + "\r\n\r\n" + sdp}},
        {"486", [](pbx::wrtc_call& c, pbx::http_request& r) { c.send_busy(r); },
         {"SIP/2.0 486 Busy Here\r\n" + via + dialog_in + "CSeq: 5 INVITE\r\n" + contact + "Content-Length: 0\r\n\r\n"}},
        {"200 CANCEL + 487", [](pbx::wrtc_call& c, pbx::http_request& r) { c.send_request_terminated(r); },
         {"SIP/2.0 200 Ok\r\n" + via + dialog_in + "CSeq: 5 CANCEL\r\n" + contact + "User-Agent: " + ua +
              "\r\nContent-Length: 0\r\n\r\n",
          "SIP/2.0 487 Request Terminated\r\n" + via + dialog_in + "CSeq: 5 INVITE\r\n" + contact + "User-Agent: " +
              ua + "\r\nContent-Length: 0\r\n\r\n"}},
        {"200 BYE", [](pbx::wrtc_call& c, pbx::http_request& r) { pbx::wrtc_send_bye_ok(c, r); },
         {"SIP/2.0 200 Ok\r\n" + via + dialog_in + "CSeq: 5 BYE\r\n" + contact + "User-Agent: " + ua +
          "\r\nContent-Length: 0\r\n\r\n"}},
        {"CANCEL", [](pbx::wrtc_call& c, pbx::http_request& r) { c.send_cancel(r); },
         {"CANCEL sip:40@example.com SIP/2.0\r\n" + via + dialog_out + "CSeq: 1 CANCEL\r\n" + contact +
          "Max-Forwards: 70\r\nContent-Length: 0\r\n\r\n"}},
        {"ACK", [](pbx::wrtc_call& c, pbx::http_request& r) { pbx::wrtc_send_ack(c, r); },
         {"ACK sip:40@example.com SIP/2.0\r\n" + via + dialog_out + "CSeq: 5 ACK\r\n" + contact +
          "Content-Length: 0\r\n\r\n"}},
        {"BYE", [](pbx::wrtc_call& c, pbx::http_request& r) { pbx::wrtc_send_bye(c, "ln8chars", r); },
         {"BYE sip:40@example.com;line=ln8chars SIP/2.0\r\n" + via + dialog_out + "CSeq: 4 BYE\r\nMax-Forwards: 70\r\n" +
          contact + "User-Agent: " + ua + "\r\nContent-Length: 0\r\n\r\n"}},
        {"INFO", [](pbx::wrtc_call& c, pbx::http_request& r) { pbx::wrtc_send_info(c, "ln8chars", "5", r); },
         {"INFO sip:12@example.com;line=ln8chars SIP/2.0\r\n"
          "Via: SIP/2.0/UDP 192.0.2.10:40000;branch=z9hG4bK-BRANCH;rport;WRTC\r\n" + dialog_in +
          "CSeq: 6 INFO\r\nMax-Forwards: 70\r\n" + contact + "User-Agent: " + ua +
          "\r\nContent-Type: application/dtmf-relay\r\nContent-Length: 26\r\n\r\nSignal= 5\r\nDuration= 160\r\n"}},
    };
    for (const text_case& tc : cases) {
        SCOPED_TRACE(tc.name);
        // A new connection and a newly filled record for each case, so no sequence number or
        // branch carries over from the case before.
        pbx::http_request& c = open(a12_, domain_);
        c.wrtc_line = "ln8chars";
        pbx::wrtc_call call;
        fill(call);
        tc.act(call, c);
        std::vector<std::string> got = texts();
        // Must stop the test on a mismatch, because the loop below indexes both lists with the
        // same i.
        ASSERT_EQ(got.size(), tc.expected.size());
        for (size_t i = 0; i < got.size(); ++i)
            EXPECT_EQ(mask_branches(got[i]), tc.expected[i]);
        EXPECT_EQ(last_connection_, "tcp:" + std::to_string(c.id));
        EXPECT_EQ(last_transport_, "ws");
        // The 200 to the CANCEL and the 487 share one branch.
        if (got.size() == 2) {
            // Compared on the raw texts, since the masking above has made all branches look alike.
            EXPECT_EQ(branch_of(got[0]), branch_of(got[1]));
        }
    }
}

TEST_F(wrtc_call_texts, ringing_draws_the_branch_and_tag_that_the_200_reuses)
{
    pbx::http_request& c = open(a12_, domain_);
    pbx::wrtc_call call;
    fill(call);
    // Takes away the tag and the branch that fill has set, so that send_ringing has to draw both
    // and write them back into the record.
    call.local_party = "<sip:12@example.com>";
    call.branch.clear();
    call.send_ringing("12", c);
    // The tag is read from the record and not from the posted text, which proves that it was
    // stored for the 200 to find.
    const std::string tag = str(pbx::name_addr::from_text(call.local_party).tag());
    ASSERT_EQ(tag.size(), 6u);
    ASSERT_EQ(call.branch.length(), 10);
    call.send_ok("12", "v=0\r\n", c);
    const std::vector<std::string> got = texts();
    ASSERT_EQ(got.size(), 2u);
    // Both responses must carry the same To tag, because in SIP that tag identifies the dialog; a
    // 200 with another one would belong to a different dialog than the ringing.
    for (const std::string& t : got) {
        EXPECT_NE(t.find("branch=z9hG4bK-" + str(call.branch) + ";"), std::string::npos) << t;
        EXPECT_NE(t.find("To: <sip:12@example.com>;tag=" + tag + "\r\n"), std::string::npos) << t;
    }
}

TEST_F(wrtc_call_texts, invite_rewrites_hold_lines_and_media_address)
{
    pbx::http_request& c = open(a12_, domain_);
    // Holds the odd cases on purpose: a c= line without an address, a line that is no SDP line at
    // all, and two direction lines.
    const std::string sdp = "v=0\r\no=- 1 2 IN IP4 10.0.0.1\r\nc=IN IP4\r\nm=audio 5004 RTP/AVP 0\r\na=sendrecv\r\n"
                            "junk\r\na=recvonly\r\n";
    pbx::wrtc_call call;
    pbx::wrtc_send_invite(call, ss(sdp), "<sip:12@example.com>;tag=a", "sip:40@example.com", "<sip:40@example.com>",
                          "c9", c, "", "", "203.0.113.5", "7000");
    std::vector<std::string> got = texts();
    ASSERT_EQ(got.size(), 1u);
    // The 4 skips the two line ends that separate the headers from the body.
    const std::string body = got[0].substr(got[0].find("\r\n\r\n") + 4);
    EXPECT_EQ(body, "v=0\r\no=- 1 2 IN IP4 203.0.113.5\r\nc=IN IP4\r\nm=audio 7000 RTP/AVP 0\r\na=sendrecv\r\n"
                    "a=recvonly\r\n");
    // Cut off before the ICE headers, whose values are random; their lengths are checked on the
    // record instead.
    EXPECT_EQ(mask_branches(got[0].substr(0, got[0].find("Local-Ice"))),
              "INVITE sip:40@example.com SIP/2.0\r\n" + via +
                  "Call-Type: WRTC\r\nFrom: <sip:12@example.com>;tag=a\r\nTo: <sip:40@example.com>\r\nCall-ID: c9\r\n");
    // A new record starts counting here; the hold and the resume below make it 2 and 3.
    EXPECT_EQ(call.cseq, 1);
    EXPECT_EQ(call.ice_ufrag.length(), 16);
    EXPECT_EQ(call.ice_pwd.length(), 24);

    // Hold: every direction line becomes "sendonly", one SRTP key reset per
    // line, new ICE credentials, the next CSeq.
    const shared_string ufrag = call.ice_ufrag;
    std::vector<posted> others;
    pbx::wrtc_send_invite(call, ss(sdp), "<sip:12@example.com>;tag=a", "sip:40@example.com", "<sip:40@example.com>",
                          "c9", c, "sendonly", "l1", "", "");
    got = texts(&others);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].rfind("INVITE sip:40@example.com;line=l1 SIP/2.0\r\n", 0), 0u);
    EXPECT_NE(got[0].find("CSeq: 2 INVITE\r\n"), std::string::npos);
    EXPECT_NE(got[0].find("\r\n\r\nv=0\r\no=- 1 2 IN IP4 10.0.0.1\r\nc=IN IP4\r\nm=audio 5004 RTP/AVP 0\r\n"
                          "a=sendonly\r\na=sendonly\r\n"),
              std::string::npos)
        << got[0];
    // Two direction lines in the offer, so two resets. The size is checked first, as an empty list
    // would pass the loop unnoticed.
    ASSERT_EQ(others.size(), 2u);
    for (const posted& m : others) {
        EXPECT_EQ(m.type, pbx::to_server::wrtc_dtls_output);
        // Field 19 carries the call ID and field 74 the command.
        EXPECT_EQ(m.get(19), "c9");
        EXPECT_EQ(m.get(74), "reset");
    }
    EXPECT_FALSE(call.ice_ufrag.equals(ufrag));

    // Resume: the lines become "sendrecv", nothing else is posted.
    others.clear();
    // With "sendrecv" both direction lines are rewritten, also the one that said "recvonly"; with
    // an empty command, as in the first INVITE, they would have kept their own values.
    pbx::wrtc_send_invite(call, ss(sdp), "<sip:12@example.com>;tag=a", "sip:40@example.com", "<sip:40@example.com>",
                          "c9", c, "sendrecv", "", "", "");
    got = texts(&others);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_NE(got[0].find("a=sendrecv\r\na=sendrecv\r\n"), std::string::npos);
    EXPECT_TRUE(others.empty());
    EXPECT_EQ(call.cseq, 3);
}

TEST_F(wrtc_call_texts, addresses_names_and_user_agent)
{
    pbx::http_request& c = open(a12_, domain_);
    // Changes the name of the connection from "tcp:" to "tls:" followed by its id, as the last
    // check shows.
    c.tls = true;
    // An IPv6 browser.
    const unsigned char v6[16] = {0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
    // The address is given as its 16 raw bytes, not as text. In the headers it must come out
    // shortened and in brackets, since otherwise its colons could not be told from the one before
    // the port.
    c.socket.record->remote = pbx::address_port(shared_string(reinterpret_cast<const char*>(v6), 16), 5061);
    web_test::settings[230] = "Phone";
    pbx::wrtc_call call;
    fill(call);
    call.send_busy(c);
    // Sent as well because the 486 has no User-Agent header, so the name from the settings can be
    // seen only in this second text.
    pbx::wrtc_send_bye_ok(call, c);
    const std::vector<std::string> got = texts();
    ASSERT_EQ(got.size(), 2u);
    EXPECT_NE(got[0].find("Via: SIP/2.0/TLS [2001:db8::1]:5061;"), std::string::npos) << got[0];
    EXPECT_NE(got[0].find("Contact: <sip:[2001:db8::1]:5061>\r\n"), std::string::npos);
    EXPECT_NE(got[1].find("User-Agent: Phone/66.0\r\n"), std::string::npos);
    EXPECT_EQ(last_connection_, "tls:" + std::to_string(c.id));
}

// Every gateway text, as UDP payload of a pcap made by text2pcap, dissects
// as SIP without malformed-packet expert info.
TEST_F(wrtc_call_texts, real_peer_tshark_dissects_every_text)
{
    pbx::http_request& c = open(a12_, domain_);
    c.wrtc_line = "ln8chars";
    pbx::wrtc_call call;
    fill(call);
    call.send_ringing("12", c);
    call.send_ok("12", "v=0\r\no=- 1 2 IN IP4 10.0.0.1\r\ns=-\r\nc=IN IP4 10.0.0.1\r\nt=0 0\r\nm=audio 5004 RTP/AVP 0\r\n", c);
    call.send_busy(c);
    call.send_request_terminated(c);
    pbx::wrtc_send_bye_ok(call, c);
    call.send_cancel(c);
    pbx::wrtc_send_ack(call, c);
    pbx::wrtc_send_bye(call, "ln8chars", c);
    pbx::wrtc_send_info(call, "ln8chars", "5", c);
    pbx::wrtc_send_invite(call, "v=0\r\n", "<sip:12@example.com>;tag=a", "sip:40@example.com", "<sip:40@example.com>",
                          "c9", c, "", "ln8chars", "", "");
    const std::vector<std::string> got = texts();
    // Ten sender calls make eleven texts, as send_request_terminated posts both a 200 and a 487.
    ASSERT_EQ(got.size(), 11u);

    // An array and not a pointer to a literal, because mkdtemp writes the final name over the six
    // X.
    char dir[] = "/tmp/pbx_wrtc_XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::string hex_path = std::string(dir) + "/texts.txt", pcap = std::string(dir) + "/texts.pcap";
    {
        // The inner block closes the file at its end, so everything is on disk before text2pcap
        // reads it.
        std::ofstream out(hex_path);
        for (const std::string& t : got) {
            // An offset of zero tells text2pcap that a new packet begins, so each text becomes one
            // packet on one line.
            out << "0000";
            // The bytes are taken as unsigned, so that one above 7f still prints as two digits and
            // fits into the four characters of b.
            for (unsigned char ch : t) {
                char b[4];
                snprintf(b, sizeof b, " %02x", ch);
                out << b;
            }
            out << "\n";
        }
    }
    // The texts have no network headers of their own; -u adds them, with 5060 as both ports, the
    // SIP port by which tshark chooses its dissector.
    const peer::result made = peer::run("text2pcap -q -u 5060,5060 " + hex_path + " " + pcap, "");
    ASSERT_TRUE(made.ok) << made.out;
    const peer::result sip = peer::run("tshark -r " + pcap + " -Y sip -T fields -e sip.Method -e sip.Status-Code", "");
    ASSERT_TRUE(sip.ok) << sip.out;
    const peer::result malformed = peer::run("tshark -r " + pcap + " -Y _ws.malformed -T fields -e frame.number", "");
    const peer::result expert = peer::run("tshark -r " + pcap + " -Y \"_ws.expert.severity >= 0x00600000\" -T fields -e frame.number", "");
    // All tshark runs have finished by now, and the files must go before rmdir, which removes only
    // an empty directory.
    unlink(hex_path.c_str());
    unlink(pcap.c_str());
    rmdir(dir);
    int lines = 0;
    // tshark prints one line for each packet it takes for SIP. The count finds a text that was not
    // recognised as SIP at all, which the searches for malformed packets could miss.
    for (char ch : sip.out)
        lines += ch == '\n';
    EXPECT_EQ(lines, 11) << sip.out;
    EXPECT_EQ(malformed.out, "") << malformed.out;
    EXPECT_EQ(expert.out, "") << expert.out;
}

} // namespace

} // namespace wrtc_call_test_cpp

#include "sip/sip_message.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "captured_messages.h"
#include "sip_support.h"

namespace sip_message_test_cpp {

using namespace pbx;
using sip_test::ss;
using sip_test::str;

namespace {

std::string joined(const std::vector<shared_string>& list)
{
    std::string out;
    for (const shared_string& s : list)
        out += (out.empty() ? "" : "|") + str(s);
    return out;
}

std::string joined(const std::vector<name_addr>& list)
{
    std::string out;
    for (const name_addr& v : list)
        out += (out.empty() ? "" : "|") + str(v.text());
    return out;
}

std::string joined(const sip_header_list& list)
{
    std::string out;
    for (const sip_header& h : list)
        out += (out.empty() ? "" : "|") + str(h.name) + "=" + str(h.value);
    return out;
}

TEST(sip_message, start_line)
{
    struct case_ {
        const char* text;
        bool request;
        const char* method;
        int status;
        const char* reason;
        const char* uri;
    };
    const case_ cases[] = {
        {"SIP/2.0 486 Busy Here\r\n", false, "SIP/2.0", 486, "Busy Here", ""},
        {"SIP/2.0  180   Ringing  now \r\n", false, "SIP/2.0", 180, "Ringing  now", ""},
        {"SIP/2.0 200\tOK\r\n", false, "SIP/2.0", 200, "OK", ""},
        {"SIP/2.0 abc Bad Thing\r\n", false, "SIP/2.0", 0, "Bad Thing", ""},
        {"SIP/2.0 404", false, "SIP/2.0", 404, "", ""},
        // Only the exact token marks a response.
        {"sip/2.0 200 OK\r\n", true, "sip/2.0", 0, "", "200"},
        {"SIP/2.1 200 OK\r\n", true, "SIP/2.1", 0, "", "200"},
        {"INVITE sip:bob@example.com SIP/2.0\r\n", true, "INVITE", 0, "", "sip:bob@example.com"},
        {"OPTIONS\rFrom: x\r\n", true, "OPTIONS", 0, "", ""},
        {"\r\nVia: SIP/2.0/UDP h\r\n", true, "", 0, "", ""},
        {"", false, "", 0, "", ""},
    };
    for (const case_& c : cases) {
        const sip_message m = sip_message::from_text(c.text);
        EXPECT_EQ(m.is_request, c.request) << c.text;
        EXPECT_EQ(str(m.method), c.method) << c.text;
        EXPECT_EQ(m.status, c.status) << c.text;
        EXPECT_EQ(str(m.reason), c.reason) << c.text;
        EXPECT_EQ(str(m.request_uri().to_string()), c.uri) << c.text;
        EXPECT_EQ(str(m.text()), c.text);
    }
}

const char* const invite = "INVITE sip:bob@example.com SIP/2.0\r\n"
                           "v: SIP/2.0/UDP a.example.com;branch=z9hG4bK1, SIP/2.0/TCP b.example.com;x=\"p,q\"\r\n"
                           "VIA: SIP/2.0/UDP c.example.com, , SIP/2.0/UDP lost.example.com\r\n"
                           "Route: <sip:p1.example.com;lr>,<sip:p2.example.com;lr>\r\n"
                           "Record-Route: <sip:rr.example.com;lr;x=1,2>\r\n"
                           "Path: <sip:path.example.com>\r\n"
                           "History-Info: <sip:h@example.com>;index=1\r\n"
                           "f: \"Doe, John\" <sip:john@example.com>;tag=abc\r\n"
                           "To: sip:bob@example.com\r\n"
                           "i: call-1@example.com\r\n"
                           "CSeq: 4294967295 INVITE\r\n"
                           "Max-Forwards: 69\r\n"
                           "CONTACT: \"A, B\" <sip:ab@10.0.0.1>, <sip:cd@10.0.0.2;x=\"<\">\r\n"
                           "m: <sip:ef@10.0.0.3>\r\n"
                           "Expires: 300\r\n"
                           "k: compact-looking but unknown\r\n"
                           "X-Line-Without-Colon\r\n"
                           ": no name\r\n"
                           "User-Agent: test\r\n"
                           "c: text/plain\r\n"
                           "l: 5\r\n"
                           "\r\n"
                           "hello world";

TEST(sip_message, header_fields)
{
    const sip_message m = sip_message::from_text(invite);
    EXPECT_EQ(joined(m.via()), "SIP/2.0/UDP a.example.com;branch=z9hG4bK1|SIP/2.0/TCP b.example.com;x=\"p,q\"|"
                               "SIP/2.0/UDP c.example.com");
    EXPECT_EQ(joined(m.route()), "<sip:p1.example.com;lr>|<sip:p2.example.com;lr>");
    EXPECT_EQ(joined(m.record_route()), "<sip:rr.example.com;lr;x=1,2>");
    EXPECT_EQ(joined(m.path()), "<sip:path.example.com>");
    EXPECT_EQ(joined(m.history_info()), "<sip:h@example.com>;index=1");
    EXPECT_EQ(str(m.from().display_name()), "Doe, John");
    EXPECT_EQ(str(m.from().tag()), "abc");
    EXPECT_EQ(str(m.to().uri().user()), "bob");
    EXPECT_EQ(str(m.call_id()), "call-1@example.com");
    EXPECT_EQ(m.cseq(), 4294967295u);
    EXPECT_EQ(str(m.cseq_method()), "INVITE");
    EXPECT_EQ(m.max_forwards(), 69);
    // Quoted commas and commas in angle brackets do not split; "m" adds.
    EXPECT_EQ(joined(m.contact()), "\"A, B\" <sip:ab@10.0.0.1>|<sip:cd@10.0.0.2;x=\"<\">|<sip:ef@10.0.0.3>");
    EXPECT_EQ(str(m.expires()), "300");
    EXPECT_EQ(str(m.content_type()), "text/plain");
    // Last line first; no name: dropped; no colon: a name without value.
    EXPECT_EQ(joined(m.other_headers()), "User-Agent=test|X-Line-Without-Colon=|k=compact-looking but unknown");
    ASSERT_EQ(m.body().size(), 1u);
    EXPECT_EQ(str(m.body()[0].texts[0]), "hello");
    EXPECT_EQ(str(m.body()[0].content_type), "text/plain");
}

// More lines than the message keeps in itself: each field still takes its
// lines in text order, and a repeated single field its last line, wherever
// they lie among the others.
TEST(sip_message, fields_take_their_lines_in_order_past_the_first_twenty)
{
    std::string text = "MESSAGE sip:a@b SIP/2.0\r\n";
    std::string vias, contacts, others;
    for (int i = 0; i < 30; ++i) {
        const std::string n = std::to_string(i);
        text += "Via: SIP/2.0/UDP h" + n + "\r\n";
        vias += (vias.empty() ? "" : "|") + ("SIP/2.0/UDP h" + n);
        if (i % 7 == 0)
            text += "Call-ID: c" + n + "\r\n";
        if (i % 3 == 0) {
            text += "X-Line: " + n + "\r\n";
            others = "X-Line=" + n + (others.empty() ? "" : "|") + others;
        }
        if (i % 5 == 0) {
            text += "m: <sip:u" + n + "@h>\r\n";
            contacts += (contacts.empty() ? "" : "|") + ("<sip:u" + n + "@h>");
        }
    }
    text += "Max-Forwards: 12\r\n\r\n";
    const sip_message m = sip_message::from_text(ss(text));
    EXPECT_EQ(joined(m.via()), vias);
    EXPECT_EQ(joined(m.contact()), contacts);
    EXPECT_EQ(joined(m.other_headers()), others);
    EXPECT_EQ(str(m.call_id()), "c28");
    EXPECT_EQ(m.max_forwards(), 12);
    EXPECT_TRUE(m.from().text().empty());
}

TEST(sip_message, values_ending_inside_quotes_or_brackets_lose_their_last_piece)
{
    struct case_ {
        const char* value;
        const char* contacts;
    };
    const case_ cases[] = {
        {"<sip:a@h>, <sip:b@h", "<sip:a@h>"},
        {"<sip:a@h>, \"open <sip:b@h>", "<sip:a@h>"},
        {"\"esc \\\" , still\" <sip:a@h>,,<sip:b@h>", "\"esc \\\" , still\" <sip:a@h>|<sip:b@h>"},
        {" , ", ""},
        // Inside brackets only '>' counts, so a quote behind it stays open.
        {"<sip:a@h;p=\">\">, <sip:b@h>", ""},
        // A backslash outside quotes and a '>' outside brackets are bytes
        // like others; a backslash ending an open string escapes nothing.
        {"a\\,b <sip:x@h>, <sip:y@h>", "a\\|b <sip:x@h>|<sip:y@h>"},
        {"<sip:a@h>>, <sip:b@h>", "<sip:a@h>>|<sip:b@h>"},
        {"<sip:a@h>, \"q\\", "<sip:a@h>"},
        // The same far into a value.
        {"<sip:a-long-user-name@host.example.org;x=\",\">, \"A long display, name\" <sip:b@h>",
         "<sip:a-long-user-name@host.example.org;x=\",\">|\"A long display, name\" <sip:b@h>"},
    };
    for (const case_& c : cases) {
        std::vector<name_addr> list;
        parse_name_addr_list(list, c.value);
        EXPECT_EQ(joined(list), c.contacts) << c.value;
    }
}

TEST(sip_message, folded_lines_are_joined_with_one_blank)
{
    const sip_message m = sip_message::from_text("OPTIONS sip:h SIP/2.0\r\n"
                                                 "  \tSubject: before any line\r\n"
                                                 "Via: SIP/2.0/UDP\r\n"
                                                 "   host.example.com;branch=1\r\n"
                                                 "\t \r\n"
                                                 "X-Long: one\r\n"
                                                 "\ttwo\r\n"
                                                 " three\r\n"
                                                 "Call-ID: c\r\n\r\n");
    EXPECT_EQ(joined(m.via()), "SIP/2.0/UDP host.example.com;branch=1");
    EXPECT_EQ(str(m.get_header("x-long", "")), "one two three");
    EXPECT_EQ(str(m.get_header("Subject", "s")), "before any line");
    EXPECT_EQ(str(m.call_id()), "c");
}

TEST(sip_message, other_headers_answer_the_last_line_first)
{
    const char* text = "MESSAGE sip:h SIP/2.0\r\n"
                       "X-A: 1\r\n"
                       "X-B: 2\r\n"
                       "x-a: 3,,4, 5\r\n"
                       "Supported: timer\r\n\r\n";
    // Answered from the text before the list is made, and from the list.
    for (bool made : {false, true}) {
        sip_message m = sip_message::from_text(text);
        if (made)
            m.other_headers();
        EXPECT_EQ(str(m.get_header("X-A", "")), "3,,4, 5");
        EXPECT_EQ(str(m.get_header("Supported", "k")), "timer");
        EXPECT_EQ(str(m.get_header("Via", "v")), "");
        EXPECT_EQ(joined(m.get_headers("x-a", "", false)), "3,,4, 5|1");
        EXPECT_EQ(joined(m.get_headers("X-A", "", true)), "3|4| 5|1");
    }

    sip_message m = sip_message::from_text(text);
    m.add_header("X-C", "6");
    m.add_header("X-A", "7");
    EXPECT_EQ(joined(m.other_headers()), "Supported=timer|x-a=3,,4, 5|X-B=2|X-A=1|X-C=6|X-A=7");
    m.parse_header("X-Front", "0");
    EXPECT_EQ(str(m.other_headers().front().name), "X-Front");
    m.other_headers().push_back(sip_header{shared_string(), shared_string("nameless")});
    m.set_header("x-A", "8");
    EXPECT_EQ(joined(m.other_headers()), "X-Front=0|Supported=timer|X-B=2|X-C=6|x-A=8");
    // Fed lines of the named headers join their fields.
    m.parse_header("Via", "SIP/2.0/UDP x, SIP/2.0/UDP y");
    // Angle brackets do not hold a Via's comma; quotes do.
    m.parse_header("Via", "SIP/2.0/UDP z;a=<1,2>;b=\"3,4\"");
    m.parse_header("Content-Length", "99");
    m.parse_header("", "dropped");
    EXPECT_EQ(joined(m.via()), "SIP/2.0/UDP x|SIP/2.0/UDP y|SIP/2.0/UDP z;a=<1|2>;b=\"3,4\"");
    EXPECT_EQ(m.other_headers().size(), 5u);
}

TEST(sip_message, body_by_length_and_type)
{
    const char* sdp = "v=0\r\no=- 1 1 IN IP4 192.0.2.1\r\ns=-\r\nc=IN IP4 192.0.2.1\r\nt=0 0\r\n"
                      "m=audio 4000 RTP/AVP 0\r\n";
    struct case_ {
        std::string headers;
        std::string body;
        // "" no parts; "sdp:<port>" one SDP part; "text:<type>:<text>".
        std::string expected;
    };
    const std::string sdp_body = sdp;
    const case_ cases[] = {
        {"Content-Type: application/sdp\r\n", sdp_body, ""},
        {"Content-Type: application/sdp\r\nContent-Length: 0\r\n", sdp_body, ""},
        {"Content-Type: application/sdp\r\nContent-Length: -4\r\n", sdp_body, ""},
        {"Content-Type: application/sdp\r\nContent-Length: junk\r\n", sdp_body, ""},
        {"c: Application/SDP ; x=1\r\nl: 99999\r\n", sdp_body, "sdp:4000"},
        {"Content-Type: text/plain\r\nContent-Length: 5\r\nContent-Length: 8\r\n", "hello world", "text:text/plain:hello wo"},
        {"Content-Type: text/plain\r\nContent-Length: 99999999999999\r\n", "all of it", "text:text/plain:all of it"},
        {"Content-Length: 3\r\n", "abc", "text::abc"},
        {"Content-Length: 3\r\n", "", "text::"},
    };
    for (const case_& c : cases) {
        const sip_message m = sip_message::from_text(ss("MESSAGE sip:h SIP/2.0\r\n" + c.headers + "\r\n" + c.body));
        std::string got;
        for (const sip_body_part& part : m.body()) {
            if (!part.sdp.empty())
                got += "sdp:" + str(part.sdp[0].media.empty() ? shared_string() : part.sdp[0].media[0].port);
            else
                got += "text:" + str(part.content_type) + ":" + str(part.texts.at(0));
        }
        EXPECT_EQ(got, c.expected) << c.headers;
    }
}

TEST(sip_message, multipart_bodies)
{
    const std::string body = "preamble\r\n"
                             "--xyz\r\n"
                             "Content-Type: APPLICATION/SDP\r\n\r\n"
                             "v=0\r\nm=audio 5000 RTP/AVP 8\r\n"
                             "--xyz\r\n"
                             "content-type: text/plain\r\n\r\n"
                             "case of the name matters\r\n"
                             "--xyz\r\n"
                             "no empty line in this part\r\n"
                             "--xyz\r\n"
                             "Content-Type: a/b\r\nContent-Type: a/c\r\n\r\nlast type counts\r\n"
                             "--xyz--\r\n"
                             "epilogue";
    const std::string headers = "Content-Type: multipart/mixed;;boundary=\"xyz\"\r\nContent-Length: " +
                                std::to_string(body.size()) + "\r\n";
    const sip_message m = sip_message::from_text(ss("INVITE sip:h SIP/2.0\r\n" + headers + "\r\n" + body));
    ASSERT_EQ(m.body().size(), 5u);
    EXPECT_EQ(str(m.body()[0].texts.at(0)), "preamble\r\n");
    EXPECT_EQ(str(m.body()[0].content_type), "");
    ASSERT_EQ(m.body()[1].sdp.size(), 1u);
    EXPECT_EQ(str(m.body()[1].sdp[0].media.at(0).port), "5000");
    EXPECT_EQ(str(m.body()[2].content_type), "");
    EXPECT_EQ(str(m.body()[2].texts.at(0)), "case of the name matters\r\n");
    EXPECT_EQ(str(m.body()[3].content_type), "");
    EXPECT_EQ(str(m.body()[3].texts.at(0)), "no empty line in this part\r\n");
    EXPECT_EQ(str(m.body()[4].content_type), "a/c");
    EXPECT_EQ(str(m.body()[4].texts.at(0)), "last type counts\r\n");
    EXPECT_TRUE(m.boundary.empty());

    // A last part that no delimiter closes is lost.
    const std::string open = "--b\r\nContent-Type: t/a\r\n\r\nkept\r\n--b\r\nContent-Type: t/b\r\n\r\nlost";
    const sip_message cut = sip_message::from_text(
        ss("INFO sip:h SIP/2.0\r\nc: multipart/mixed; boundary=b\r\nl: 999\r\n\r\n" + open));
    ASSERT_EQ(cut.body().size(), 1u);
    EXPECT_EQ(str(cut.body()[0].content_type), "t/a");
}

TEST(sip_message, make_response_copies_the_listed_fields)
{
    sip_message request = sip_message::from_text("INVITE sip:bob@h SIP/2.0\r\n"
                                                 "Via: SIP/2.0/UDP a;branch=1\r\n"
                                                 "Via: SIP/2.0/UDP b;branch=2, SIP/2.0/UDP c;branch=3\r\n"
                                                 "Route: <sip:proxy;lr>\r\n"
                                                 "Record-Route: <sip:rr;lr>\r\n"
                                                 "From: <sip:a@h>;tag=1\r\nTo: <sip:bob@h>\r\n"
                                                 "Call-ID: x\r\nCSeq: 7 INVITE\r\nContact: <sip:a@1.2.3.4>\r\n"
                                                 "Expires: 60\r\nX-Other: y\r\n"
                                                 "Content-Type: text/plain\r\nContent-Length: 2\r\n\r\nhi");
    request.connection = "udp:0";
    request.websocket = true;
    request.port = 12;
    request.domain = 3;
    request.traced = true;
    request.trusted = true;
    request.source = address_port(shared_string("\x7f\0\0\1", 4), 5060);
    request.transport = 1;
    const sip_message r = sip_message::make_response(180, "Ringing", request);
    EXPECT_FALSE(r.is_request);
    EXPECT_EQ(str(r.method), "SIP/2.0");
    EXPECT_EQ(r.status, 180);
    EXPECT_EQ(joined(r.via()), "SIP/2.0/UDP a;branch=1|SIP/2.0/UDP b;branch=2|SIP/2.0/UDP c;branch=3");
    EXPECT_TRUE(r.route().empty());
    EXPECT_EQ(joined(r.record_route()), "<sip:rr;lr>");
    EXPECT_EQ(str(r.from().tag()), "1");
    EXPECT_EQ(str(r.call_id()), "x");
    EXPECT_EQ(r.cseq(), 7u);
    EXPECT_EQ(str(r.cseq_method()), "INVITE");
    EXPECT_TRUE(r.contact().empty());
    EXPECT_TRUE(r.other_headers().empty());
    EXPECT_TRUE(r.expires().empty());
    EXPECT_TRUE(r.content_type().empty());
    EXPECT_TRUE(r.body().empty());
    EXPECT_EQ(r.max_forwards(), 0);
    EXPECT_EQ(str(r.connection), "udp:0");
    EXPECT_TRUE(r.websocket);
    EXPECT_EQ(r.port, 12);
    EXPECT_EQ(r.domain, 3);
    EXPECT_TRUE(r.traced);
    EXPECT_FALSE(r.trusted);
    EXPECT_TRUE(r.source.empty());
    EXPECT_EQ(r.transport, 0);

    const sip_message q = sip_message::make_request("BYE", r.from(), r.to(), "x", "");
    EXPECT_TRUE(q.is_request);
    EXPECT_EQ(str(q.cseq_method()), "BYE");
    EXPECT_EQ(q.max_forwards(), 70);
    EXPECT_EQ(q.port, -1);
}

// Every field a reader can see, in one text (the packet written last).
std::string response_fields(sip_message& m)
{
    std::string out = std::string(m.is_request ? "request" : "response") + " method=" + str(m.method) +
                      " status=" + std::to_string(m.status) + " reason=" + str(m.reason);
    out += " source=" + str(m.source.address) + ":" + std::to_string(m.source.port) +
           " local=" + str(m.local.address) + ":" + std::to_string(m.local.port) +
           " arrived=" + std::to_string(m.arrived_at) + " transport=" + std::to_string(m.transport);
    out += " connection=" + str(m.connection) + " received=" + str(m.received) + " trunk=" + str(m.trunk_name) +
           " branch=" + str(m.branch) + " next_hop=" + str(m.next_hop) + " destination=" + str(m.destination) +
           " bind=" + str(m.bind_address) + ":" + std::to_string(m.bind_port) + " boundary=" + str(m.boundary);
    out += " flags=" + std::to_string(m.local_response) + std::to_string(m.invite_transaction) +
           std::to_string(m.strict_route) + std::to_string(m.trusted) + std::to_string(m.websocket) +
           std::to_string(m.traced);
    out += " numbers=" + std::to_string(m.auth_attempts) + "," + std::to_string(m.transaction_timeout) + "," +
           std::to_string(m.port) + "," + std::to_string(m.domain) + "," + std::to_string(m.max_forwards());
    out += " credentials=" + std::to_string(m.credentials.size()) + " text=" + str(m.text());
    out += " uri=" + str(m.request_uri().to_string()) + " from=" + str(m.from().text()) + " to=" + str(m.to().text()) +
           " call_id=" + str(m.call_id()) + " cseq=" + std::to_string(m.cseq()) + " " + str(m.cseq_method()) +
           " expires=" + str(m.expires()) + " via=" + joined(m.via()) + " route=" + joined(m.route()) +
           " record_route=" + joined(m.record_route()) + " path=" + joined(m.path()) +
           " history=" + joined(m.history_info()) + " contact=" + joined(m.contact()) +
           " other=" + joined(m.other_headers()) + " type=" + str(m.content_type()) +
           " parts=" + std::to_string(m.body().size());
    return out + " packet=" + str(m.write(shared_string("udp")));
}

// A request turned into its response in place is the message that
// make_response makes of it, whatever the request held: parsed and unread
// headers, folded lines, a body, every instruction and arrival fact set.
TEST(sip_message, become_response_gives_what_make_response_gives)
{
    const char* const requests[] = {
        "REGISTER sip:h SIP/2.0\r\nVia: SIP/2.0/UDP 192.0.2.7:5060;branch=z9hG4bK-1;rport\r\n"
        "Max-Forwards: 70\r\nFrom: \"A\" <sip:201@h>;tag=9\r\nTo: <sip:201@h>\r\nCall-ID: reg-1@phone\r\n"
        "CSeq: 4 REGISTER\r\nContact: <sip:201@192.0.2.7:5060>;expires=60\r\nPath: <sip:edge;lr>\r\n"
        "Supported: path\r\nExpires: 60\r\nUser-Agent: phone\r\nContent-Length: 0\r\n\r\n",
        "INVITE sip:bob@h SIP/2.0\r\nVia: SIP/2.0/UDP a;branch=1\r\n"
        "Via: SIP/2.0/UDP b;branch=2, SIP/2.0/UDP c;branch=3\r\nRoute: <sip:proxy;lr>\r\n"
        "Record-Route: <sip:rr;lr>\r\nHistory-Info: <sip:x@h>;index=1\r\nFrom: <sip:a@h>;tag=1\r\n"
        "To: <sip:bob@h>\r\n ;tag=folded\r\nCall-ID: x\r\nCSeq: 7 INVITE\r\nContact: <sip:a@1.2.3.4>\r\n"
        "X-Other: y\r\nContent-Type: application/sdp\r\nContent-Length: 2\r\n\r\nhi",
        "OPTIONS sip:h SIP/2.0\r\n\r\n",
    };
    for (const char* text : requests) {
        sip_message request = sip_message::from_text(ss(text));
        // Some fields read before, as a handler reads them; the rest not.
        request.via();
        request.contact();
        request.connection = "udp:0";
        request.received = "192.0.2.7";
        request.trunk_name = "trunk";
        request.branch = ";branch=z9hG4bK-b";
        request.next_hop = "sip:hop";
        request.destination = "a h 5060";
        request.bind_address = "b";
        request.bind_port = 5062;
        request.boundary = "b-1";
        request.local = address_port(shared_string("\x7f\0\0\2", 4), 5070);
        request.source = address_port(shared_string("\x7f\0\0\1", 4), 5060);
        request.arrived_at = 99;
        request.transport = 1;
        request.local_response = request.invite_transaction = request.strict_route = true;
        request.trusted = request.websocket = request.traced = true;
        request.auth_attempts = 2;
        request.transaction_timeout = 9;
        request.port = 12;
        request.domain = 3;
        request.credentials = {{"u", "p"}};
        sip_message copy = request;
        sip_message made = sip_message::make_response(200, "OK", std::move(copy));
        request.become_response(200, "OK");
        EXPECT_EQ(response_fields(request), response_fields(made)) << text;
    }
}

TEST(sip_message, copies_and_clear)
{
    const sip_message parsed = sip_message::from_text(invite);
    // A copy made before anything was read reads the same fields.
    sip_message copy = parsed;
    EXPECT_EQ(str(copy.call_id()), "call-1@example.com");
    EXPECT_EQ(copy.via().size(), 3u);
    copy.via().clear();
    EXPECT_EQ(parsed.via().size(), 3u);

    copy.connection = "tcp:4";
    copy.bind_port = 5062;
    copy.clear();
    EXPECT_TRUE(copy.text().empty());
    EXPECT_TRUE(copy.method.empty());
    EXPECT_TRUE(copy.call_id().empty());
    EXPECT_TRUE(copy.other_headers().empty());
    EXPECT_TRUE(copy.body().empty());
    EXPECT_TRUE(copy.contact().empty());
    EXPECT_EQ(copy.cseq(), 0u);
    // Kept: the request flag, Max-Forwards and the sending instructions.
    EXPECT_TRUE(copy.is_request);
    EXPECT_EQ(copy.max_forwards(), 69);
    EXPECT_EQ(str(copy.connection), "tcp:4");
    EXPECT_EQ(copy.bind_port, 5062);
}

// The messages of real user agents read as a plain reader reads them.
TEST(sip_message, sipp_baresip_linphone_messages_parse)
{
    for (const sip_test::captured_message& c : sip_test::captured_messages()) {
        const sip_message m = sip_message::from_text(ss(c.text));
        const std::vector<std::string> call_id = c.values("Call-ID", "i");
        ASSERT_EQ(call_id.size(), 1u) << c.file;
        EXPECT_EQ(str(m.call_id()), call_id[0]) << c.file;
        EXPECT_EQ(str(m.request_uri().to_string()), c.request_uri()) << c.file;
        EXPECT_EQ(m.via().size(), c.values("Via", "v").size()) << c.file;
        EXPECT_EQ(str(m.from().text()), c.values("From", "f").at(0)) << c.file;
        const std::string cseq = c.values("CSeq", "").at(0);
        EXPECT_EQ(std::to_string(m.cseq()) + " " + str(m.cseq_method()), cseq) << c.file;
        if (!c.body().empty() && !c.values("Content-Length", "l").empty() && c.values("Content-Length", "l")[0] != "0") {
            ASSERT_EQ(m.body().size(), 1u) << c.file;
            EXPECT_EQ(m.body()[0].sdp.size(), 1u) << c.file;
        }
    }
}

// Bytes that no peer should send: NUL, lone CR, open quotes and brackets,
// long lines, huge lengths. Every field is read and the message written;
// the sanitizers watch the reads.
TEST(sip_message, hostile_texts_stay_in_bounds)
{
    const std::string long_line(64 * 1024, 'x');
    static const char with_nul[] = "INVITE sip:a\0b@h SIP/2.0\r\nFrom: \0<sip:\0@h>\r\nCall-ID: \0\r\n\r\n";
    const std::string texts[] = {
        std::string(with_nul, sizeof with_nul - 1),
        "SIP/2.0 200 OK\rVia: a\rFrom: \"open <sip:x\rContact: <sip:a@h, \"q\r\r\n",
        "REGISTER sip:h SIP/2.0\r\nContent-Length: 4294967296\r\nContent-Type: multipart/x; boundary=\r\n\r\n--",
        "MESSAGE sip:h SIP/2.0\r\nX-Long: " + long_line + "\r\nVia: \"" + long_line + "\r\n\r\n",
        "NOTIFY sip:h SIP/2.0\r\nContact: <" + long_line + "\r\nl: 7\r\n\r\n",
        "INFO sip:h SIP/2.0\r\nc: multipart/mixed; boundary=\"" + long_line + "\"\r\nl: 99999999\r\n\r\n--" + long_line,
        "\n\r\n\r\r\n",
        ":\r\n:\r\n::::\r\n",
    };
    for (const std::string& t : texts) {
        sip_message m = sip_message::from_text(ss(t));
        m.from().uri().host();
        m.to().display_name();
        m.call_id();
        m.cseq();
        m.via();
        for (const name_addr& c : m.contact())
            c.uri().parameters();
        m.get_headers("X-Long", "", true);
        m.body();
        const shared_string packet = m.write("udp");
        EXPECT_FALSE(packet.empty());
    }
}

} // namespace

// Each field takes its header line by the name's letters in any case, and
// only by its name: a name one letter longer or shorter, or with another
// byte in it, is another header.
TEST(sip_message, fields_take_their_names_in_any_case_and_only_them)
{
    // The field a message's one header line went to.
    const auto field_of = [](const sip_message& m) -> std::string {
        if (!m.via().empty())
            return "via";
        if (!m.route().empty())
            return "route";
        if (!m.record_route().empty())
            return "record-route";
        if (!m.path().empty())
            return "path";
        if (!m.history_info().empty())
            return "history-info";
        if (!m.contact().empty())
            return "contact";
        if (!m.from().text().empty())
            return "from";
        if (!m.to().text().empty())
            return "to";
        if (!m.call_id().empty())
            return "call-id";
        if (!m.cseq_method().empty())
            return "cseq";
        if (!m.expires().empty())
            return "expires";
        if (m.max_forwards() != 70)
            return "max-forwards";
        if (!m.content_type().empty())
            return "content-type";
        if (!m.body().empty())
            return "content-length";
        if (m.other_headers().size() == 1)
            return "other";
        return "none";
    };
    struct case_ {
        const char* name;
        const char* field;
    } const cases[] = {
        {"v", "via"}, {"VIA", "via"}, {"f", "from"}, {"FROM", "from"}, {"t", "to"}, {"tO", "to"},
        {"i", "call-id"}, {"CALL-id", "call-id"}, {"m", "contact"}, {"CONTACT", "contact"},
        {"c", "content-type"}, {"Content-TYPE", "content-type"}, {"L", "content-length"},
        {"CONTENT-LENGTH", "content-length"}, {"cseq", "cseq"}, {"PATH", "path"}, {"ROUTE", "route"},
        {"Record-ROUTE", "record-route"}, {"max-FORWARDS", "max-forwards"}, {"HISTORY-info", "history-info"},
        {"EXPIRES", "expires"},
        // Near misses: other headers.
        {"x", "other"}, {"vi", "other"}, {"Vias", "other"}, {"Fro", "other"}, {"Call_ID", "other"},
        {"Contacts", "other"}, {"Content-Typ", "other"}, {"Content-Lengths", "other"}, {"CSeq2", "other"},
        {"Pat", "other"}, {"Routes", "other"}, {"Record-Rout", "other"}, {"Max-Forward", "other"},
        {"History-Inf0", "other"}, {"Expire", "other"}, {"Tp", "other"},
    };
    for (const case_& c : cases) {
        SCOPED_TRACE(c.name);
        // The value reads as a number for Max-Forwards and Content-Length
        // and as a text of each of the others.
        const std::string text =
            std::string("MESSAGE sip:a@b SIP/2.0\r\n") + c.name + ": 5 <sip:x@y>\r\n\r\nhello";
        const sip_message m = sip_message::from_text(ss(text));
        EXPECT_EQ(field_of(m), c.field);
    }
}

} // namespace sip_message_test_cpp

/*
 * Checks what the SIP writer produces, mostly as a sequence of tagged elements and not as finished
 * wire text. A message is built from parts or parsed, write gets a transport name, and elements_of
 * decodes the packet into pairs that are compared by position or searched for. Writing also
 * changes the message: a session description becomes text, and a multipart body gets a boundary
 * that is kept. The writer depends on settings held outside the message, so the tests open with a
 * scope that empties them at both ends.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "bus/tlv.h"
#include "core/logging.h"
#include "sip/packet_assembly.h"
#include "sip/sip_message.h"
#include "sip_support.h"
#include "support/log_capture.h"

namespace sip_writer_test_cpp {

using namespace pbx;
using sip_test::element;
using sip_test::elements_of;
using sip_test::server_setting;
using sip_test::ss;
using sip_test::str;

namespace {

// The offer uses the secure profile and carries a key line, so a write that withholds keys has
// both a line to remove and a profile to change.
const char* const offer = "v=0\r\n"
                          "o=- 7 7 IN IP4 192.0.2.1\r\n"
                          "s=-\r\n"
                          "c=IN IP4 192.0.2.1\r\n"
                          "t=0 0\r\n"
                          "m=audio 4000 RTP/SAVP 0\r\n"
                          "a=crypto:1 AES_CM_128_HMAC_SHA1_80 inline:WVNfX19zZW1jdGwgKCkgewkyMjA7fQp9CnVubGVz|2^20|1:32\r\n";

// A request with every kind of header the writer knows.
sip_message full_request()
{
    sip_message m = sip_message::make_request("INVITE", name_addr::from_text("\"Ann\" <sip:ann@h>;tag=1"),
                                              name_addr::from_text("<sip:bob@h>"), "cid", "");
    // The names in braces are placeholders that the writer passes through as they are; the
    // expected lines below still contain them.
    m.request_uri() = sip_uri::from_text("sip:bob@{x-pre-adr}");
    m.cseq() = 5;
    m.via().push_back("SIP/2.0/{x-pre-trans} {x-pre-adr}:{x-pre-port};branch=z9hG4bK-1");
    m.route().push_back(name_addr::from_text("<sip:p;lr>"));
    m.record_route().push_back(name_addr::from_text("<sip:rr;lr>"));
    m.path().push_back(name_addr::from_text("<sip:path>"));
    m.contact().push_back(name_addr::from_text("<sip:ann@{x-pre-adr}:{x-pre-port}>"));
    m.history_info().push_back(name_addr::from_text("<sip:hi>;index=1"));
    m.add_header("Supported", "timer");
    m.expires() = "60";
    // Set to show that the type comes from the body part: the expected line says application/sdp,
    // not this value.
    m.content_type() = "ignored/by-the-writer";
    // The body goes in as a parsed session description, so the writer has to turn it into text
    // itself.
    m.body().emplace_back(sdp_session::from_text(offer));
    return m;
}

TEST(sip_writer, fixed_order_and_tags)
{
    // A named local, so the settings stay reset for the whole test and are cleared again on the
    // way out, even after a failed ASSERT.
    sip_test::server_settings_scope settings;
    sip_message m = full_request();
    const std::vector<element> got = elements_of(m.write("udp"));
    // Indexes 0 to 16 are read below, so a shorter list has to stop the test here.
    ASSERT_GE(got.size(), 17u);
    // The order is fixed by the writer, not by the order in which full_request fills the fields.
    // Max-Forwards appears with 70 although full_request never sets it. Content-Length is the bare
    // name, with no colon, value or line end.
    const std::vector<element> head = {
        {54, "INVITE sip:bob@{x-pre-adr} SIP/2.0\r\n"},
        {61, "Via: SIP/2.0/{x-pre-trans} {x-pre-adr}:{x-pre-port};branch=z9hG4bK-1\r\n"},
        {61, "Route: <sip:p;lr>\r\n"},
        {61, "Record-Route: <sip:rr;lr>\r\n"},
        {61, "Path: <sip:path>\r\n"},
        {59, "From: \"Ann\" <sip:ann@h>;tag=1\r\n"},
        {59, "To: <sip:bob@h>\r\n"},
        {59, "Call-ID: cid\r\n"},
        {59, "CSeq: 5 INVITE\r\n"},
        {59, "Max-Forwards: 70\r\n"},
        {61, "Contact: <sip:ann@{x-pre-adr}:{x-pre-port}>\r\n"},
        {59, "History-Info: <sip:hi>;index=1\r\n"},
        {61, "Supported: timer\r\n"},
        {59, "Expires: 60\r\n"},
        {59, "Content-Type: application/sdp\r\n"},
        {60, "Content-Length"},
    };
    for (size_t i = 0; i < head.size(); ++i)
        EXPECT_EQ(got[i], head[i]) << i;
    EXPECT_EQ(got[16].first, 15);
    // Over udp the key line is withheld, and the profile changes with it from RTP/SAVP to RTP/AVP.
    EXPECT_NE(got[16].second.find("m=audio 4000 RTP/AVP 0\r\n"), std::string::npos) << got[16].second;
    EXPECT_EQ(got.back(), element(88, "INVITE"));
    // Sixteen elements in head, then the body and the method, make 18.
    EXPECT_EQ(got.size(), 18u);
}

TEST(sip_writer, compact_names_and_responses)
{
    sip_test::server_settings_scope settings;
    // Upper case on purpose: the switch must work for "TRUE" as well.
    server_setting("short_header", "TRUE");
    sip_message m = full_request();
    std::string names;
    // Each header line is cut at its colon to leave the name. Element 60 has no colon and is put
    // in brackets whole, so Content-Length shows up as "[l]". Names such as Route, CSeq and
    // Supported stay long in this mode.
    for (const element& e : elements_of(m.write("udp")))
        if (e.first == 59 || e.first == 61)
            names += e.second.substr(0, e.second.find(':')) + " ";
        else if (e.first == 60)
            names += "[" + e.second + "]";
    EXPECT_EQ(names, "v Route Record-Route Path f t i CSeq Max-Forwards m History-Info Supported Expires c [l]");

    // A response never carries Max-Forwards, whatever the field holds.
    server_setting("short_header", "false");
    sip_message response = sip_message::make_response(200, "OK", m);
    response.max_forwards() = 70;
    for (const element& e : elements_of(response.write("udp")))
        EXPECT_EQ(e.second.find("Max-Forwards"), std::string::npos) << e.second;
    // A status line travels under the same tag, 54, as a request line.
    EXPECT_EQ(elements_of(response.write("udp")).front(), element(54, "SIP/2.0 200 OK\r\n"));
}

// The start line and the CSeq of a response, and a header line, each
// written in one step from its parts: the status and the CSeq in decimal as
// std::to_string writes them, an empty reason or value as nothing.
TEST(sip_writer, response_lines_are_their_parts_end_to_end)
{
    sip_test::server_settings_scope settings;
    struct case_ {
        int status;
        const char* reason;
        uint32_t cseq;
        const char* start_line;
        const char* cseq_line;
    };
    // The rows sit at the ends of the number ranges. 4294967295 is the largest uint32_t and would
    // appear as -1 if it were written as signed. The lowest int is spelled as a subtraction
    // because 2147483648 does not fit an int. With an empty reason the space behind the status
    // remains: "SIP/2.0 0 ".
    const case_ cases[] = {
        {200, "OK", 1, "SIP/2.0 200 OK\r\n", "CSeq: 1 REGISTER\r\n"},
        {401, "Authentication Required", 4294967295u, "SIP/2.0 401 Authentication Required\r\n",
         "CSeq: 4294967295 REGISTER\r\n"},
        {0, "", 0, "SIP/2.0 0 \r\n", "CSeq: 0 REGISTER\r\n"},
        {-2147483647 - 1, "odd", 10, "SIP/2.0 -2147483648 odd\r\n", "CSeq: 10 REGISTER\r\n"},
    };
    for (const case_& c : cases) {
        SCOPED_TRACE(c.start_line);
        sip_message request = sip_message::from_text(
            ss("REGISTER sip:h SIP/2.0\r\nVia: SIP/2.0/UDP a;branch=1\r\nFrom: <sip:a@h>;tag=1\r\n"
               "To: <sip:a@h>\r\nCall-ID: c\r\nCSeq: 1 REGISTER\r\n\r\n"));
        // Replaces the parsed number while the method from the text stays, so the response line
        // reads, for example, "CSeq: 4294967295 REGISTER".
        request.cseq() = c.cseq;
        sip_message r = sip_message::make_response(c.status, ss(c.reason), request);
        // A header with an empty value is still written, with the space behind its colon.
        r.add_header("X-Empty", "");
        r.add_header("Server", "telmond");
        const std::vector<element> got = elements_of(r.write("udp"));
        // The list ends at Content-Length; the elements behind it are not compared, which is why
        // the size check below asks for at least this many.
        const std::vector<element> expected = {
            {54, c.start_line},
            {61, "Via: SIP/2.0/UDP a;branch=1\r\n"},
            {59, "From: <sip:a@h>;tag=1\r\n"},
            {59, "To: <sip:a@h>\r\n"},
            {59, "Call-ID: c\r\n"},
            {59, c.cseq_line},
            {61, "X-Empty: \r\n"},
            {61, "Server: telmond\r\n"},
            {60, "Content-Length"},
        };
        ASSERT_GE(got.size(), expected.size());
        for (size_t i = 0; i < expected.size(); ++i)
            EXPECT_EQ(got[i], expected[i]) << i;
    }
}

TEST(sip_writer, crypto_lines_only_for_responses_and_tls_requests)
{
    sip_test::server_settings_scope settings;
    struct case_ {
        bool request;
        const char* transport;
        bool keys;
    };
    // The transport name is matched with its case: a request sent over "TLS" is treated like udp
    // and loses its keys, while "tls" keeps them. Responses keep them on either transport.
    const case_ cases[] = {
        {true, "udp", false}, {true, "tcp", false}, {true, "TLS", false}, {true, "tls", true},
        {false, "udp", true}, {false, "tls", true},
    };
    for (const case_& c : cases) {
        sip_message request = full_request();
        sip_message m = c.request ? request : sip_message::make_response(200, "OK", request);
        // make_response does not take over the request's body, so the response needs an offer of
        // its own to have keys to write.
        if (!c.request)
            m.body().emplace_back(sdp_session::from_text(offer));
        std::string body;
        for (const element& e : elements_of(m.write(c.transport)))
            if (e.first == 15)
                body = e.second;
        EXPECT_EQ(body.find("a=crypto:") != std::string::npos, c.keys) << c.request << c.transport;
        // The profile has to follow the key line, otherwise the body would announce secure media
        // without a key, or a key under the plain profile.
        EXPECT_EQ(body.find("RTP/SAVP") != std::string::npos, c.keys) << c.request << c.transport;
        // The part is text now: a later write gives the same body.
        ASSERT_EQ(m.body().size(), 1u);
        // The first write settles the form of the description. Since the parsed form is gone
        // afterwards, a message to be sent over several transports needs a separate copy for each.
        EXPECT_TRUE(m.body()[0].sdp.empty());
        EXPECT_EQ(str(m.body()[0].content_type), "application/sdp");
    }
}

TEST(sip_writer, unsigned_cseq)
{
    sip_test::server_settings_scope settings;
    // 2147483653 is 2^31 + 5, so a signed 32-bit number would turn it into -2147483643.
    sip_message m = sip_message::from_text("SIP/2.0 200 OK\r\nCSeq: 2147483653 BYE\r\n\r\n");
    const std::vector<element> got = elements_of(m.write("udp"));
    EXPECT_NE(std::find(got.begin(), got.end(), element(59, "CSeq: 2147483653 BYE\r\n")), got.end());
}

TEST(sip_writer, two_parts_make_a_multipart_body_that_keeps_its_boundary)
{
    sip_test::server_settings_scope settings;
    sip_message m = full_request();
    // A part whose bytes mail would change: a leading dot, a lone LF, a NUL.
    const std::string binary(".leading dot\nlone LF\0NUL\r\n.\r\n", 30);
    // These bytes must arrive unchanged: nothing may be stuffed, converted or cut off at the zero
    // byte.
    sip_body_part xml(ss(binary), "application/octet-stream");
    xml.content_id = "<part2@h>";
    xml.disposition = "render;handling=optional";
    m.body().push_back(xml);

    const std::vector<element> first = elements_of(m.write("tls"));
    // Read after the write, because the writer chooses the boundary and stores it in the message.
    const std::string boundary = str(m.boundary);
    ASSERT_EQ(boundary.size(), 28u);
    EXPECT_EQ(boundary.substr(0, 2), "b-");
    // The search starts at index 2 because the dash of the "b-" prefix is not in the allowed set.
    // The 26 characters behind it must be digits or lower-case letters.
    EXPECT_EQ(boundary.find_first_not_of("0123456789abcdefghijklmnopqrstuvwxyz", 2), std::string::npos) << boundary;
    EXPECT_NE(std::find(first.begin(), first.end(), element(59, "MIME-Version: 1.0\r\n")), first.end());
    EXPECT_NE(std::find(first.begin(), first.end(),
                        element(59, "Content-Type: multipart/mixed; boundary=" + boundary + "\r\n")),
              first.end());
    std::string body;
    for (const element& e : first)
        if (e.first == 15)
            body = e.second;
    // rfind with position 0 tests for a prefix: the body must start with the first boundary line,
    // with no text before it.
    EXPECT_EQ(body.rfind("--" + boundary + "\r\nContent-Type: application/sdp\r\n\r\nv=0\r\n", 0), 0u) << body;
    EXPECT_NE(body.find("--" + boundary + "\r\nContent-Disposition: render;handling=optional\r\n"
                        "Content-ID: <part2@h>\r\nContent-Type: application/octet-stream\r\n\r\n" +
                        binary + "\r\n--" + boundary + "--\r\n"),
              std::string::npos);

    // Written again: the same boundary and the same body.
    EXPECT_EQ(elements_of(m.write("tls")), first);
    EXPECT_EQ(str(m.boundary), boundary);

    // The parser reads the parts back.
    shared_string method;
    // The address is four raw bytes, 192.0.2.1. Its length is given because the second byte is
    // zero and would end a plain literal.
    const shared_string wire = assemble_sip_packet(m.write("tls"), address_port(shared_string("\xc0\0\2\1", 4), 5060),
                                                   shared_string(), "tls", method);
    const sip_message back = sip_message::from_text(wire);
    ASSERT_EQ(back.body().size(), 2u);
    EXPECT_EQ(back.body()[0].sdp.size(), 1u);
    // The line break that the writer puts before the closing boundary is read back as part of the
    // last text, hence the extra "\r\n".
    EXPECT_EQ(str(back.body()[1].texts.at(0)), binary + "\r\n");
}

// The packet is its elements framed end to end and nothing else: the bus's
// element builder gives the same bytes from the decoded elements, whatever
// bytes a line holds (a zero byte, 8-bit bytes) and whatever the body.
TEST(sip_writer, packets_are_their_elements_framed_end_to_end)
{
    sip_test::server_settings_scope settings;
    // make is a function and not a stored message because write changes what it is called on;
    // calling it again gives a fresh one.
    struct case_ {
        const char* what;
        sip_message (*make)();
        size_t elements;
    };
    const case_ cases[] = {
        {"full request", [] { return full_request(); }, 18},
        {"response without body",
         [] {
             sip_message r = sip_message::make_response(401, "Authentication Required", full_request());
             r.to().set_tag("77");
             r.add_header("WWW-Authenticate", "Digest realm=\"h\",nonce=\"n\",algorithm=MD5");
             return r;
         },
         13},
        {"header with a zero byte and 8-bit bytes",
         [] {
             // No Via is added here, so the count is 11: start line, From, To, Call-ID, CSeq,
             // Max-Forwards, X-Odd, Content-Type, Content-Length, body and method.
             sip_message m = sip_message::make_request("MESSAGE", name_addr::from_text("<sip:a@h>;tag=1"),
                                                       name_addr::from_text("<sip:b@h>"), "c", "");
             m.add_header("X-Odd", shared_string("a\0b\xff", 4));
             m.body().emplace_back(ss("hello"), "text/plain");
             return m;
         },
         11},
    };
    for (const case_& c : cases) {
        SCOPED_TRACE(c.what);
        sip_message m = c.make();
        const shared_string packet = m.write("udp");
        // Rebuilding from the decoded pairs exposes stray bytes between elements or a wrong
        // length, which a look at the decoded values alone could miss.
        tlv_builder again;
        size_t count = 0;
        tlv_each(packet, [&](int tag, const shared_string& value) {
            again.add(tag, value);
            ++count;
        });
        EXPECT_EQ(str(again.body()), str(packet));
        EXPECT_EQ(count, c.elements);
        const std::vector<element> got = elements_of(packet);
        // The indexes below subtract from an unsigned size, which would wrap around on a shorter
        // list.
        ASSERT_GE(got.size(), 3u);
        // The tail is the same for the three rows: the response without a body still has a body
        // element between Content-Length and the method.
        EXPECT_EQ(got[got.size() - 3].first, 60);
        EXPECT_EQ(got[got.size() - 2].first, 15);
        EXPECT_EQ(got.back().first, 88);
    }
    // The zero byte stays inside its line.
    sip_message m = cases[2].make();
    // The expected line is 13 bytes: 7 for "X-Odd: ", 4 for the value and 2 for the line end.
    bool found = false;
    for (const element& e : elements_of(m.write("udp")))
        found = found || e == element(61, std::string("X-Odd: a\0b\xff\r\n", 13));
    EXPECT_TRUE(found);
}

TEST(sip_writer, lines_and_bodies_too_large_for_one_element_are_refused)
{
    sip_test::server_settings_scope settings;
    test_support::log_capture log(log_category_sip, 1);
    struct case_ {
        bool in_body;
        int size;
        bool refused;
    };
    // The limit is a 24-bit length: 16777215 bytes still fit in one element and 16777216 do not.
    // For the header row the name and the line end are added to that size.
    const case_ cases[] = {{true, (1 << 24) - 1, false}, {true, 1 << 24, true}, {false, 1 << 24, true}};
    for (const case_& c : cases) {
        // The capture outlives the rows, so a line left by the previous one would spoil the count.
        log.clear();
        sip_message m = sip_message::make_request("MESSAGE", name_addr::from_text("<sip:a@h>"),
                                                  name_addr::from_text("<sip:b@h>"), "c", "");
        const std::string big(size_t(c.size), 'x');
        if (c.in_body)
            m.body().emplace_back(ss(big), "text/plain");
        else
            m.add_header("X-Big", ss(big));
        const shared_string packet = m.write("udp");
        // A refused message yields an empty packet, not a shortened one, together with exactly one
        // log line.
        EXPECT_EQ(packet.empty(), c.refused) << c.size;
        EXPECT_EQ(log.stored().size(), c.refused ? 1u : 0u) << log.all();
        if (c.refused) {
            // The first 32 characters are the level and the fixed words; the rest of the line is
            // left open.
            EXPECT_EQ(log.lines().at(0).substr(0, 32), "1 SIP message too large to send ") << log.all();
        }
    }
}

} // namespace

} // namespace sip_writer_test_cpp

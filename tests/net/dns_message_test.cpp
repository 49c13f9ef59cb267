#include "net/dns_message.h"

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "dns_builder.h"
#include "support/run_peer.h"

namespace dns_message_test_cpp {

using namespace pbx;

namespace {

std::string str(const shared_string& s) { return std::string(s.data(), size_t(s.length())); }
shared_string sh(const std::string& s) { return shared_string(s.data(), int(s.size())); }

using dns_test::msg;

std::string read_name(const std::string& m, int offset, int* next = nullptr)
{
    shared_string name;
    int n = 0;
    dns_read_name(sh(m), offset, name, n);
    if (next)
        *next = n;
    return str(name);
}

} // namespace

TEST(dns_message, query_layout_and_name_encoding)
{
    struct case_ {
        const char* name;
        int type;
        std::string qname;
        unsigned qtype;
    } cases[] = {
        {"Host", dns_type_a, std::string("\4host\0", 6), 1},
        {"host.", dns_type_a, std::string("\4host\0", 6), 1},
        {"..Sip.Example..COM.", dns_type_srv, std::string("\3sip\7example\3com\0", 17), 33},
        {" a \t.b\r\n", dns_type_naptr, std::string("\1a\1b\0", 5), 35},
        {"a. .b", dns_type_aaaa, std::string("\1a\0", 3), 28},  // a blank label ends the name
        {"alias.org", dns_type_cname, std::string("\5alias\3org\0", 11), 1},
        {"x", 99, std::string("\1x\0", 3), 1},
        {"", dns_type_a, std::string("\0", 1), 1},
    };
    for (const case_& c : cases) {
        std::string q = str(dns_build_query(c.name, 0xBEEF, c.type));
        SCOPED_TRACE(c.name);
        ASSERT_EQ(q.size(), 12 + c.qname.size() + 4);
        EXPECT_EQ(q.substr(0, 12), std::string("\xBE\xEF\x01\x00\x00\x01\x00\x00\x00\x00\x00\x00", 12));
        EXPECT_EQ(q.substr(12, c.qname.size()), c.qname);
        std::string tail = q.substr(12 + c.qname.size());
        EXPECT_EQ(tail, std::string({char(c.qtype >> 8), char(c.qtype & 0xFF), 0, 1}));
    }
    EXPECT_EQ(str(dns_type_name(dns_type_naptr)), "NAPTR");
    EXPECT_EQ(str(dns_type_name(7)), "");
}

TEST(dns_message, tshark_dissects_our_queries)
{
    struct case_ {
        const char* name;
        int type;
        const char* shown;
    } cases[] = {
        {"Sip.Example.com.", dns_type_a, "sip.example.com\t1"},
        {"_sip._udp.example.com", dns_type_srv, "_sip._udp.example.com\t33"},
        {"4.3.2.1.e164.arpa", dns_type_naptr, "4.3.2.1.e164.arpa\t35"},
        {"v6.example.net", dns_type_aaaa, "v6.example.net\t28"},
    };
    std::string hex;
    int id = 4711;
    for (const case_& c : cases) {
        std::string q = str(dns_build_query(c.name, id++, c.type));
        hex += "0000";
        for (unsigned char ch : q) {
            char b[4];
            snprintf(b, sizeof b, " %02x", ch);
            hex += b;
        }
        hex += "\n";
    }
    char dir[] = "/tmp/pbx_dns_XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::string pcap = std::string(dir) + "/q.pcap";
    peer::result made = peer::run("text2pcap -q -u 40000,53 - " + pcap, hex);
    ASSERT_TRUE(made.ok);
    peer::result r = peer::run("tshark -r " + pcap +
                                   " -T fields -e dns.qry.name -e dns.qry.type -e dns.flags -e dns.id"
                                   " -e _ws.malformed -e _ws.expert 2>/dev/null",
                               "");
    unlink(pcap.c_str());
    rmdir(dir);
    ASSERT_TRUE(r.ok);
    std::string expected;
    id = 4711;
    for (const case_& c : cases) {
        char hex_id[16];
        snprintf(hex_id, sizeof hex_id, "0x%04x", id++);
        expected += std::string(c.shown) + "\t0x0100\t" + hex_id + "\t\t\n";
    }
    EXPECT_EQ(r.out, expected);
}

TEST(dns_message, python_built_names_with_compression)
{
    // An independent encoder: python3 packs a response with pointers.
    const char* script = R"(
import struct, sys
def name(n):
    return b''.join(bytes([len(l)]) + l.encode() for l in n.split('.')) + b'\0'
m = struct.pack('>HHHHHH', 7, 0x8180, 1, 2, 0, 0)
m += name('www.Example.com') + struct.pack('>HH', 1, 1)
m += b'\xc0\x0c' + struct.pack('>HHIH', 5, 1, 300, 6) + b'\x03cdn\xc0\x10'
m += b'\xc0\x2d' + struct.pack('>HHIH', 1, 1, 60, 4) + bytes([192, 0, 2, 7])
sys.stdout.write(m.hex())
)";
    peer::result r = peer::run("python3 -", script);
    ASSERT_TRUE(r.ok);
    std::string m;
    for (size_t i = 0; i + 1 < r.out.size(); i += 2)
        m.push_back(char(std::stoi(r.out.substr(i, 2), nullptr, 16)));
    dns_response resp;
    ASSERT_TRUE(dns_parse_response(sh(m), resp));
    EXPECT_EQ(resp.id, 7);
    EXPECT_EQ(str(resp.question_name), "www.Example.com");
    EXPECT_EQ(resp.question_type, 1);
    ASSERT_EQ(resp.answers.size(), 2u);
    shared_string text, target;
    EXPECT_EQ(str(resp.answers[0].owner), "www.Example.com");
    EXPECT_EQ(dns_record_text(sh(m), resp.answers[0], text, target), dns_record_status::usable);
    EXPECT_EQ(str(text), "cdn.Example.com");
    EXPECT_EQ(str(resp.answers[1].owner), "cdn.Example.com");
    EXPECT_EQ(resp.answers[1].ttl, 60);
    EXPECT_EQ(dns_record_text(sh(m), resp.answers[1], text, target), dns_record_status::usable);
    EXPECT_EQ(str(text), "192.0.2.7");
    EXPECT_FALSE(resp.has_authority);
    EXPECT_EQ(resp.negative_ttl, 60);
}

TEST(dns_message, hostile_names_end)
{
    // Pointer to itself, forward pointer, two pointers to each other.
    std::string self = std::string(12, '\0') + "\x01" "a" "\xC0\x0C";
    EXPECT_EQ(read_name(self, 12), "a");
    std::string forward = std::string(12, '\0') + "\xC0\x0E" "\x01" "b" + std::string(1, '\0');
    int next = 0;
    EXPECT_EQ(read_name(forward, 12, &next), "");
    EXPECT_EQ(next, 14);
    std::string mutual = std::string(12, '\0') + "\x01x\xC0\x10" "\x01y\xC0\x0C";
    EXPECT_LE(read_name(mutual, 16).size(), 300u);
    // Chains of backward pointers stop after the jump bound.
    std::string chain = std::string(12, '\0') + "\x01z" + std::string(1, '\0');
    for (int i = 0; i < 40; i++) {
        int here = int(chain.size());
        int to = i == 0 ? 12 : here - 2;
        chain += char(0xC0 | (to >> 8));
        chain += char(to & 0xFF);
    }
    EXPECT_EQ(read_name(chain, 12 + 3 + 2 * 10), "z");
    EXPECT_EQ(read_name(chain, int(chain.size()) - 2), "");
    // A pointer octet as the last byte reads a low octet of 0.
    std::string last = std::string("\x01q", 2) + std::string(1, '\0') + "\xC0";
    EXPECT_EQ(read_name(last, 3, &next), "q");
    EXPECT_EQ(next, 5);
    // 255 one-character labels: the name stops growing at 256 characters.
    std::string many;
    for (int i = 0; i < 255; i++)
        many += std::string("\x01") + char('a' + i % 26);
    many += std::string(1, '\0');
    std::string n = read_name(many, 0);
    EXPECT_GE(n.size(), 256u);
    EXPECT_LT(n.size(), 256u + 64u);
    // A label running past the end reads zeros; the name ends at the end.
    EXPECT_EQ(read_name(std::string("\x05" "ab", 3), 0), std::string("ab\0\0\0", 5));
    EXPECT_EQ(read_name("", 0, &next), "");
    EXPECT_EQ(next, 1);
}

TEST(dns_message, headers_that_are_not_usable_responses)
{
    struct case_ {
        unsigned flags;
        bool usable;
    } cases[] = {
        {0x0100, false},  // a query
        {0x8900, false},  // inverse query opcode
        {0x8181, false},  // format error
        {0x8184, false},  // not implemented
        {0x8186, false},
        {0x818F, false},
        {0x8180, true},
        {0x8182, true},
        {0x8183, true},
        {0x8185, true},
        {0x8780, true},  // AA, TC and RD are not looked at
    };
    for (const case_& c : cases) {
        msg m;
        m.header(1, c.flags, 1, 0, 0).name("a.b").u16(1).u16(1);
        dns_response r;
        EXPECT_EQ(dns_parse_response(m.s(), r), c.usable) << std::hex << c.flags;
    }
    dns_response r;
    EXPECT_FALSE(dns_parse_response(shared_string(), r));
    msg tc;
    tc.header(2, 0x8380, 1, 0, 0).name("x.y").u16(1).u16(1);
    ASSERT_TRUE(dns_parse_response(tc.s(), r));
    EXPECT_TRUE(r.truncated);
}

TEST(dns_message, srv_naptr_aaaa_texts)
{
    const unsigned q = 12;  // the question name
    msg n;
    n.header(9, 0x8180, 1, 5, 0).name("_sip._udp.ex.com").u16(33).u16(1);
    auto add = [&](unsigned type, uint32_t ttl, const std::string& rdata) {
        n.pointer(q).rr(type, ttl, unsigned(rdata.size())).raw(rdata);
    };
    auto rdata = [](const std::function<void(msg&)>& f) {
        msg r;
        f(r);
        return r.b;
    };
    add(33, 120, rdata([](msg& r) { r.u16(10).u16(60).u16(5060).name("pbx1.ex.com"); }));
    add(33, 30, rdata([](msg& r) { r.u16(20).u16(0).u16(0).name("pbx2.ex.com"); }));
    add(33, 30, rdata([](msg& r) { r.u16(20).u16(0).u16(5061).u8(0); }));
    add(35, 300, rdata([](msg& r) { r.u16(100).u16(10).u8(1).raw("u").u8(7).raw("E2U+sip").u8(0).u8(0); }));
    add(28, 50, std::string("\x20\x01\x0d\xb8", 4) + std::string(11, '\0') + "\x01");

    dns_response r;
    ASSERT_TRUE(dns_parse_response(n.s(), r));
    ASSERT_EQ(r.answers.size(), 5u);
    struct expect_ {
        dns_record_status status;
        const char* text;
        const char* target;
    } expected[] = {
        {dns_record_status::usable, "10 60 pbx1.ex.com 5060\r\n", "pbx1.ex.com"},
        {dns_record_status::zero_port, "", "pbx2.ex.com"},
        {dns_record_status::invalid_target, "", ""},
        {dns_record_status::usable, "100 10 u E2U+sip - \r\n", ""},  // root replacement
        {dns_record_status::usable, "[2001:db8::1]", ""},
    };
    for (size_t i = 0; i < 5; i++) {
        shared_string text, target;
        EXPECT_EQ(dns_record_text(n.s(), r.answers[i], text, target), expected[i].status) << i;
        EXPECT_EQ(str(text), expected[i].text) << i;
        EXPECT_EQ(str(target), expected[i].target) << i;
        EXPECT_EQ(str(r.answers[i].owner), "_sip._udp.ex.com");
    }
}

TEST(dns_message, negative_ttl_from_soa_and_truncation)
{
    struct case_ {
        uint32_t record_ttl;
        uint32_t minimum;
        int32_t expected;
    } cases[] = {{3600, 300, 300}, {120, 900, 120}, {0, 900, 0}};
    for (const case_& c : cases) {
        msg soa;
        soa.name("ns.ex.com").name("admin.ex.com").u32(1).u32(86400).u32(600).u32(9999).u32(c.minimum);
        msg m;
        m.header(3, 0x8183, 1, 0, 1).name("nope.ex.com").u16(1).u16(1);
        m.name("ex.com").rr(6, c.record_ttl, unsigned(soa.size())).raw(soa.b);
        dns_response r;
        ASSERT_TRUE(dns_parse_response(m.s(), r));
        EXPECT_EQ(r.rcode, 3);
        EXPECT_TRUE(r.has_authority);
        EXPECT_EQ(r.negative_ttl, c.expected);
    }
    // RDLENGTH past the end and counts larger than the message: every prefix
    // of a response parses without reading outside it.
    msg m;
    m.header(4, 0x8180, 3, 200, 100).name("a.b").u16(1).u16(1);
    m.pointer(12).rr(1, 5, 0xFFFF).u32(0x01020304);
    for (int cut = 0; cut <= m.size(); cut++) {
        std::string part = m.b.substr(0, size_t(cut));
        dns_response r;
        if (dns_parse_response(sh(part), r))
            for (const dns_record& rec : r.answers) {
                shared_string text, target;
                dns_record_text(sh(part), rec, text, target);
            }
    }
}

} // namespace dns_message_test_cpp

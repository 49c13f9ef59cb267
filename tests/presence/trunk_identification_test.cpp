// Which trunk sent a request: the line token, then the kinds of match in
// their order of strength.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "core/logging.h"
#include "crypto/hash.h"
#include "presence/trunk_identification.h"
#include "support/log_capture.h"
#include "trunk_fixture.h"

namespace trunk_identification_test_cpp {

using namespace pbx;
using namespace trunk_test;

namespace {

struct trunk_spec {
    const char* key;
    std::set<std::string> trusted;
    const char* account = "";
    const char* registrar = "";
    std::set<std::string> domain_names = {};
    std::set<std::string> dids = {};
    const char* dial_extension = "";
    const char* aadr = "";
    std::set<std::string> inbound = {};
    const char* outbound_proxy = "";
    const char* dir = "";
    bool disabled = false;
};

struct request_spec {
    std::string ruri = "sip:4930555@pbx.example";
    std::string from = "<sip:caller@provider.example>;tag=1";
    std::string to = "<sip:4930555@pbx.example>";
    const char* source = "192.0.2.1";
    int port = 5060;
    int transport = 1;
};

class trunk_identification : public trunk_fixture {
protected:
    static void make(const trunk_spec& s)
    {
        trunk& t = trunk_map_find_or_add(s.key);
        t.name = ss(std::string("T") + s.key);
        for (const std::string& e : s.trusted)
            t.trusted.insert(ss(e));
        t.reg_account = s.account;
        t.reg_registrar = s.registrar;
        for (const std::string& e : s.domain_names)
            t.domain_names.insert(ss(e));
        for (const std::string& e : s.dids)
            t.numbers.insert(ss(e));
        t.dial_extension = s.dial_extension;
        t.aadr = s.aadr;
        for (const std::string& e : s.inbound)
            t.inbound.insert(ss(e));
        t.outbound_proxy = s.outbound_proxy;
        t.dir = s.dir;
        t.disabled = s.disabled;
    }

    static sip_message request(const request_spec& r)
    {
        const std::string text = "INVITE " + r.ruri + " SIP/2.0\r\nVia: SIP/2.0/UDP 192.0.2.1;branch=z9hG4bK1\r\n"
                                 "From: " + r.from + "\r\nTo: " + r.to + "\r\nCall-ID: c1\r\nCSeq: 1 INVITE\r\n"
                                 "Content-Length: 0\r\n\r\n";
        sip_message m = sip_message::from_text(ss(text));
        m.source = sip_test::ap(r.source, r.port);
        m.transport = r.transport;
        return m;
    }
};

TEST_F(trunk_identification, kinds_of_match_in_their_order_of_strength)
{
    const char* any_ip = "udp:192.0.2.1:5060";
    request_spec tcp;
    tcp.transport = 2;
    request_spec other_port;
    other_port.port = 40000;
    request_spec stranger;
    stranger.source = "203.0.113.5";
    request_spec anywhere = stranger;
    anywhere.ruri = "sip:1@elsewhere.example";
    request_spec did;
    did.ruri = "sip:+4930123456@pbx.example";
    request_spec to_number;
    to_number.to = "<sip:4930777@pbx.example>";
    request_spec from_provider;
    from_provider.from = "<sip:acc@sip.provider.example>;tag=2";
    request_spec v6;
    v6.source = "2001:db8::1";

    const struct case_ {
        const char* name;
        std::vector<trunk_spec> trunks;
        request_spec request;
        bool without_domain;
        const char* expected;
    } cases[] = {
        {"user before IP", {{"1", {any_ip}, "4930555"}, {"2", {any_ip}}}, {}, true, "1"},
        {"DID before from",
         {{"1", {any_ip}, "", "", {}, {"+4930123456"}}, {"2", {any_ip}, "acc", "sip.provider.example"}},
         [&] {
             request_spec r = did;
             r.from = from_provider.from;
             return r;
         }(),
         true, "1"},
        {"from before user",
         {{"1", {any_ip}, "acc", "sip.provider.example"}, {"2", {any_ip}, "4930555"}},
         from_provider, true, "1"},
        {"port and domain before IP and domain",
         {{"1", {any_ip}, "", "", {"pbx.example"}}, {"2", {"udp:192.0.2.1:9999"}, "", "", {"pbx.example"}}}, {},
         true, "1"},
        {"port before IP", {{"1", {any_ip}}, {"2", {"udp:192.0.2.1:9999"}}}, {}, true, "1"},
        {"last in key order wins", {{"1", {any_ip}}, {"2", {any_ip}}}, {}, true, "2"},
        {"domain alone for the INVITE handling", {{"1", {}, "", "", {"pbx.example"}}}, stranger, false, "1"},
        {"domain alone never for the receive filter", {{"1", {}, "", "", {"pbx.example"}}}, stranger, true, ""},
        {"domain alone not with an outbound proxy",
         {{"1", {}, "", "", {"pbx.example"}, {}, "", "", {}, "sip:proxy.example"}}, stranger, false, ""},
        {"localhost matches every domain", {{"1", {}, "", "", {"localhost"}}}, anywhere, false, "1"},
        {"UDP port 0 matches any port", {{"1", {"udp:192.0.2.1:0"}}}, other_port, true, "1"},
        {"UDP entry does not match TCP", {{"1", {"udp:192.0.2.1:0"}}}, tcp, true, ""},
        {"expression on the To number",
         {{"1", {any_ip}, "", "", {}, {}, "!4930([0-9]+)$!\\1!t"}, {"2", {any_ip}}}, to_number, true, "1"},
        {"expression without '!' leaves the DIDs",
         {{"1", {any_ip}, "", "", {}, {}, "4930([0-9]+)$!\\1!t"}, {"2", {any_ip}}}, to_number, true, "2"},
        {"outbound-only trunk is skipped", {{"1", {any_ip}, "", "", {}, {}, "", "", {}, "", "o"}}, {}, true, ""},
        {"disabled trunk is skipped", {{"1", {any_ip}, "", "", {}, {}, "", "", {}, "", "", true}}, {}, true, ""},
        {"inbound with port before inbound IP",
         {{"1", {}, "", "", {}, {}, "", "x", {"192.0.2.1:5060"}}, {"2", {}, "", "", {}, {}, "", "x", {"192.0.2.1"}}},
         {}, true, "1"},
        {"IPv6 source in brackets", {{"1", {"udp:[2001:db8::1]:5060"}}}, v6, true, "1"},
        {"no match", {{"1", {any_ip}}}, stranger, true, ""},
    };
    test_support::log_capture log(log_category_trunk, 9);
    for (const case_& c : cases) {
        SCOPED_TRACE(c.name);
        trunk_clear_all();
        for (const trunk_spec& t : c.trunks)
            make(t);
        EXPECT_EQ(str(find_trunk(request(c.request), c.without_domain)), c.expected);
    }
    EXPECT_TRUE(log.has("8 Could not find a trunk (1 trunks)")) << log.all();
    EXPECT_TRUE(log.has("8 Identify trunk (IP address and user match) T1 (1)")) << log.all();
    EXPECT_TRUE(log.has("8 Identify trunk (IP address and DID +4930123456 match) T1 (1)")) << log.all();
}

TEST_F(trunk_identification, a_line_parameter_alone_decides)
{
    test_support::log_capture log(log_category_trunk, 9);
    setup("7", {});
    setup("8", {{f_dis, "true"}});
    setup("9", {{f_type, "wrtc"}, {f_uuid, "u-9"}}, false);
    // A trunk at the source address that would match without the token.
    make({"5", {"udp:192.0.2.1:0"}});
    trunk_ensure_call_id(record("8"));
    const std::string line7 = str(md5_hex("7").left(8));
    const std::string line8 = str(md5_hex("8").left(8));
    const std::string line9 = str(md5_hex("u-9").left(8));
    const struct case_ {
        std::string line;
        const char* expected;
        const char* logged;
    } cases[] = {
        {line7, "7", "9 Identify trunk (line match) 7"},
        {line9, "9", "9 Identify trunk (line match) 9"},
        {line8, "", "8 Trunk 8 is disabled."},
        {"0badf00d", "", "8 Trunk with line 0badf00d was not found on this system."},
    };
    for (const case_& c : cases) {
        log.clear();
        request_spec r;
        r.ruri = "sip:x@pbx.example;line=" + c.line;
        EXPECT_EQ(str(find_trunk(request(r), true)), c.expected) << c.line;
        EXPECT_TRUE(log.has(c.logged)) << log.all();
    }
}

} // namespace

} // namespace trunk_identification_test_cpp

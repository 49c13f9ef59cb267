/*
 * Renders short template texts through get_pnp_parameter and compares the result, for words about
 * addresses, SIP ports, URLs, the backup server, the outbound proxy and global settings. The
 * fixture builds one domain with one extension, fixes the route lookup to a constant address and
 * turns IPv6 off, so expected strings can be written out literally. The usual path is render(),
 * which fills the phone's attributes, clears the secret spans and passes both to the engine; the
 * spans it leaves behind are what the encryption test reads. Settings and domain columns are
 * changed between calls, so within a test their order decides what a later render sees.
 */
#include "prov/template/network_words.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "accounts/account_fixture.h"
#include "accounts/account_settings.h"
#include "core/encoding.h"
#include "core/mutex.h"
#include "db/schema.h"
#include "db/settings_store.h"
#include "net/ip_utils.h"
#include "net/listen_ports.h"
#include "prov/template/template_engine.h"
#include "sip/packet_assembly.h"
#include "support/log_capture.h"

namespace network_words_test_cpp {

using namespace pbx;
using accounts_test::ss;
using accounts_test::str;

namespace {

// Every peer is reached through 10.0.0.5.
int fake_route(const uint8_t*, std::size_t, uint8_t out[16], std::size_t& out_length)
{
    // Four bytes together with a length of 4 make the answer an IPv4 address; the rest of the
    // 16-byte buffer stays unwritten.
    const shared_string bytes = ip_text_to_bytes("10.0.0.5");
    std::memcpy(out, bytes.data(), 4);
    out_length = 4;
    return 0;
}

// Extension 201 of domain d.example; its phone at 10.1.2.3.
class network_words : public accounts_test::account_fixture {
protected:
    void SetUp() override
    {
        account_fixture::SetUp();
        host_queries.source_address_toward = fake_route;
        // An address cached by an earlier test could hide fake_route, so the cache is emptied once
        // the route function is in place. The cache is shared state and is touched under
        // utils_mutex.
        utils_mutex.lock("test", 1);
        local_address_cache.clear();
        utils_mutex.unlock("test", 2);
        reset_sip_ip_representations();
        ipv4_enabled = true;
        ipv6_enabled = false;
        register_network_words();
        domain_ = add_domain("d.example");
        account_ = add_account(domain_, "extensions", "201");
    }
    // The cache, the listen ports and the IPv6 flag are globals that outlive the fixture object,
    // so they are put back by hand before the base fixture goes down.
    void TearDown() override
    {
        utils_mutex.lock("test", 1);
        local_address_cache.clear();
        utils_mutex.unlock("test", 2);
        listen_ports_reset();
        ipv6_enabled = true;
        account_fixture::TearDown();
    }
    // Without an account the engine gets an empty account list, which is how words that depend on
    // an account are tried without one.
    std::string render(const std::string& text, bool with_account = true)
    {
        std::vector<int32_t> accounts;
        if (with_account)
            accounts.push_back(account_);
        attributes_ = {{"ip", ip_text_to_bytes("10.1.2.3")}, {"http_scheme", "http://"}, {"http_host", "h:8080"}};
        spans_.clear();
        return str(get_pnp_parameter(0, ss(text), "t", "", accounts, attributes_, 1, spans_));
    }
    static void set(const char* name, const char* value) { ctrl_write_setting(ctrl_find_setting(name), value); }
    void transport(const char* value) { set_account_setting(account_, "siptrans", value); }

    test_support::seam_override<host_query_functions> queries_{host_queries};
    int32_t domain_ = 0;
    int32_t account_ = 0;
    pnp_attribute_map attributes_;
    pnp_secret_spans spans_;
};

TEST_F(network_words, addresses_ports_and_urls)
{
    set("ip_sip_udp_port", "5060");
    set("ip_sip_tcp_port", "5070");
    set("ip_sip_tls_port", "5061");
    struct case_ {
        const char* text;
        const char* expected;
    };
    // A bare sip-port means the UDP port, and the transport argument is matched in either case. A
    // bare http-url ends in /prov, while an argument replaces that path after a single slash. With
    // "int" a service class becomes its byte value: ef is code point 46, shifted left by two bits
    // gives 184. Setting names ignore case, and an unknown name yields empty text.
    const case_ cases[] = {
        {"{ip-adr}|{ip-adr-raw}", "10.0.0.5|10.0.0.5"},
        {"{sip-port TLS}|{sip-port}|{sip-port tcp}|{sip-udp-port}|{sip-tls-port}", "5061|5060|5070|5060|5061"},
        {"{http-url}|{http-url /}|{http-url cfg/x.xml}", "http://h:8080/prov|http://h:8080/|http://h:8080/cfg/x.xml"},
        {"{rtp-port-begin}-{rtp-port-end}|{syslog-port}", "49152-64512|514"},
        {"{global tos_rtp int}|{global TOS_RTP}|{global no_such_setting}|{global tos_sip int}", "184|ef||160"},
    };
    for (const case_& c : cases)
        EXPECT_EQ(render(c.text), c.expected) << c.text;
}

TEST_F(network_words, backup_and_outbound)
{
    struct case_ {
        const char* backup;
        const char* transport;
        const char* text;
        const char* expected;
    };
    // A port inside the backup address wins over the transport, hence 5070 despite tls. Otherwise
    // the transport chooses: tls gives 5061, tcp 5060. The word's first argument stands in for an
    // empty transport, and "tcp=tls" maps one transport to another before the choice. In
    // "udp:udp/tcp" the part after the colon lists the accepted transports; tls is not among them,
    // so the answer falls back to udp.
    const case_ cases[] = {
        {"10.0.0.9:5070", "tls", "{backup-ip} {backup-port udp}", "10.0.0.9 5070"},
        {"10.0.0.9", "tls", "{backup-port udp}", "5061"},
        {"10.0.0.9", "tcp", "{backup-port udp}", "5060"},
        {"10.0.0.9", "tcp", "{backup-port udp tcp=tls}", "5061"},
        {"10.0.0.9", "", "{backup-port TLS}", "5061"},
        {"", "tls", "{backup-ip}{backup-port udp}", ""},
        {"", "tls", "{outbound-layer udp tls=TLS}", "TLS"},
        {"", "", "{outbound-layer udp tls=TLS}", "udp"},
        {"", "tls", "{outbound-secure udp yes no}", "yes"},
        {"", "tcp", "{outbound-secure udp yes no}", "no"},
        {"", "tls", "{outbound-layer udp:udp/tcp}", "udp"},
        {"", "", "{outbound-ip}:{outbound-port udp}", "10.0.0.5:5060"},
    };
    set("ip_sip_udp_port", "5060");
    for (const case_& c : cases) {
        set("backup_server", c.backup);
        transport(c.transport);
        EXPECT_EQ(render(c.text), c.expected) << c.text << " " << c.transport;
        // Without an account these words must come out exactly as the plain placeholder pass with
        // an empty map leaves them.
        EXPECT_EQ(render(c.text, false), str(replace_placeholders(c.text, {}))) << "no account: " << c.text;
    }
}

TEST_F(network_words, outbound_proxy)
{
    set("ip_sip_udp_port", "5060");
    transport("");
    set("provision_domain_name", "true");
    EXPECT_EQ(render("{outbound-proxy udp}"), "sip:d.example:5060;transport=udp");
    set("provision_domain_name", "false");
    EXPECT_EQ(render("{outbound-proxy udp}"), "sip:10.0.0.5:5060;transport=udp");
    tables::domains.set(domain_, "prov_proxy", "10.0.0.0/8/p:5080/TCP", true, false);
    EXPECT_EQ(render("{outbound-proxy udp}|{outbound-ip}|{outbound-port udp}"), "sip:p:5080;transport=tcp|p|5080");
    // With no transport in the proxy entry the transport part is dropped, although the word itself
    // says udp.
    tables::domains.set(domain_, "prov_proxy", "10.0.0.0/8/p:5080", true, false);
    EXPECT_EQ(render("{outbound-proxy udp}"), "sip:p:5080");
}

// A setting stored encrypted is a secret of the file; the key of the
// stored secrets and the main administrator's digest are written into no
// file, nor into a domain's copy any of the system's secrets.
TEST_F(network_words, encrypted_settings_are_secret)
{
    set("email_pass", "hidden");
    set("sys_name", "open");
    set("pw_pass", "0123456789abcdef0123456789abcdef");
    set("random", "c2VjcmV0a2V5c2VjcmV0a2V5");
    EXPECT_EQ(render("a={global email_pass};b={global sys_name}"), "a=hidden;b=open");
    // A span is offset and length: "a=" fills bytes 0 and 1, so "hidden" starts at 2 and runs for
    // 6. The setting sys_name adds no span.
    EXPECT_EQ(spans_, (pnp_secret_spans{{2, 6}}));
    test_support::log_capture log(log_category_prov, 4);
    // The empty brackets show that the words vanish instead of staying as text, also when the name
    // is given in upper case.
    EXPECT_EQ(render("[{global pw_pass}][{global RANDOM}]"), "[][]");
    EXPECT_TRUE(spans_.empty());
    EXPECT_TRUE(log.has("4 PnP: Setting pw_pass is never written into t")) << log.all();
    EXPECT_TRUE(log.has("4 PnP: Setting random is never written into t")) << log.all();
    std::vector<int32_t> accounts{account_};
    // Called directly because render() has no parameter for the text's owner. With a domain as
    // owner the encrypted setting comes out empty while the open one is still written.
    const shared_string in_domain = get_pnp_parameter(0, ss("a={global email_pass};b={global sys_name}"), "t", "",
                                                      accounts, attributes_, 1, spans_, pnp_text_owner::domain);
    EXPECT_EQ(str(in_domain), "a=;b=open");
    EXPECT_TRUE(log.has("4 PnP: Setting email_pass is not written into a domain's t")) << log.all();
    set("email_pass", "");
    set("pw_pass", "");
    set("random", "");
}

} // namespace

} // namespace network_words_test_cpp

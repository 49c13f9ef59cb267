#include "prov/delivery/network_values.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>

#include "accounts/account_fixture.h"
#include "accounts/account_settings.h"
#include "core/encoding.h"
#include "core/mutex.h"
#include "db/schema.h"
#include "db/settings_store.h"
#include "net/address.h"
#include "net/ip_utils.h"
#include "net/listen_ports.h"
#include "prov/neighbours.h"
#include "prov/wire.h"
#include "bus/neighbours.h"
#include "call/neighbours.h"
#include "callport/neighbours.h"
#include "mail/neighbours.h"
#include "presence/neighbours.h"
#include "web/neighbours.h"
#include "sip/packet_assembly.h"
#include "support/log_capture.h"
#include "prov_seams.h"

namespace network_values_test_cpp {

using namespace pbx;
using accounts_test::ss;
using accounts_test::str;

namespace {

shared_string ip(const char* text) { return ip_text_to_bytes(shared_string(text)); }

// The host routes 10/8 through 10.0.0.5, other IPv4 peers through
// 192.168.1.1 and IPv6 peers through 2001:db8::5.
int fake_route(const uint8_t* destination, std::size_t length, uint8_t out[16], std::size_t& out_length)
{
    const char* local = length == 16 ? "2001:db8::5" : destination[0] == 10 ? "10.0.0.5" : "192.168.1.1";
    const shared_string bytes = ip(local);
    std::memcpy(out, bytes.data(), size_t(bytes.length()));
    out_length = size_t(bytes.length());
    return 0;
}

class network_values : public accounts_test::account_fixture {
protected:
    void SetUp() override
    {
        account_fixture::SetUp();
        host_queries.source_address_toward = fake_route;
        forget_routes();
        ipv4_enabled = ipv6_enabled = true;
        reset_sip_ip_representations();
        domain_ = add_domain("pbx.example");
    }
    void TearDown() override
    {
        forget_routes();
        listen_ports_reset();
        reset_sip_ip_representations();
        account_fixture::TearDown();
    }
    static void forget_routes()
    {
        utils_mutex.lock("test", 1);
        local_address_cache.clear();
        utils_mutex.unlock("test", 2);
    }
    static std::string entry(const server_entry& e)
    {
        return str(ip_to_string(e.address, true)) + " " + std::to_string(e.port);
    }
    // A web listener on loopback that answers as port.
    static void listener(bool tls, const char* address, int port)
    {
        listener_list.emplace_back();
        listen_port_entry& e = listener_list.back();
        e.kind = listen_kind_web;
        e.tls = tls;
        ASSERT_TRUE(e.listener.open(0, ip(address)));
        e.listener.record->port = port;
    }

    test_support::seam_override<host_query_functions> queries_{host_queries};
    test_support::seam_override<prov_neighbour_services> prov_{prov_neighbours};
    int32_t domain_ = 0;
};

TEST_F(network_values, pbx_address)
{
    struct case_ {
        const char* domain_name_setting;
        const char* provaddress;
        const char* provredirect;
        bool own_domain;
        const char* peer;
        const char* expected;
    };
    const case_ cases[] = {
        {"true", "prov.example", "", true, "10.1.2.3", "prov.example"},
        {"true", "", "", true, "10.1.2.3", "pbx.example"},
        {"true", "", "https://host:8443/path", false, "10.1.2.3", "host:8443/path"},
        {"true", "", "no-colon", false, "10.1.2.3", "10.0.0.5"},
        {"true", "", "https://", false, "10.1.2.3", "10.0.0.5"},
        {"TRUE", "prov.example", "", true, "10.1.2.3", "10.0.0.5"},
        {"false", "prov.example", "", true, "192.0.2.7", "192.168.1.1"},
        {"false", "", "", true, "2001:db8::9", "[2001:db8::5]"},
    };
    for (const case_& c : cases) {
        ctrl_write_setting(258, shared_string(c.domain_name_setting));
        ctrl_write_setting(353, shared_string(c.provaddress));
        ctrl_write_setting(352, shared_string(c.provredirect));
        EXPECT_EQ(str(get_pbx_address(c.own_domain ? domain_ : 0, ip(c.peer))), c.expected)
            << c.domain_name_setting << " " << c.provaddress << " " << c.provredirect << " " << c.peer;
    }
    // A configured text for the local address takes its place.
    ctrl_write_setting(258, shared_string("false"));
    load_sip_ip_representations(shared_string("10.0.0.5/pbx.outside.example"));
    EXPECT_EQ(str(get_pbx_address(domain_, ip("10.1.2.3"))), "pbx.outside.example");
}

TEST_F(network_values, server_lists)
{
    struct case_ {
        const char* setting;
        bool v4, v6;
        const char* peer;
        const char* expected;
    };
    const case_ cases[] = {
        {"5060", true, true, "10.1.2.3", "10.0.0.5 5060"},
        {"5060", true, true, "2001:db8::9", "[2001:db8::5] 5060"},
        {"0.0.0.0:5070", true, true, "10.1.2.3", "0.0.0.0 5070"},
        {"host.example:5070", true, true, "10.1.2.3", "0.0.0.0 5070"},
        {"10.0.0.5:5061 0.0.0.0:5062", true, true, "10.1.2.3", "10.0.0.5 5061"},
        {"10.0.0.5:5061 0.0.0.0:5062", true, true, "192.0.2.7", "192.168.1.1 5062"},
        {"10.0.0.5:5061  0.0.0.0:5062", true, true, "2001:db8::9", "10.0.0.5 5061"},
        {"5060", false, true, "10.1.2.3", "[::] 5060"},
        {"", true, true, "10.1.2.3", "0.0.0.0 0"},
        {"   ", true, true, "10.1.2.3", "0.0.0.0 0"},
    };
    for (const case_& c : cases) {
        ipv4_enabled = c.v4;
        ipv6_enabled = c.v6;
        ctrl_write_setting(79, shared_string(c.setting));
        const server_entry e = pnp_server_list_for_transport("tls", ip(c.peer));
        EXPECT_EQ(entry(e), c.expected) << c.setting << " " << c.peer;
    }
    ctrl_write_setting(79, shared_string(""));
    EXPECT_TRUE(pnp_server_list(79, ip("10.1.2.3")).address.empty());
    ctrl_write_setting(77, shared_string("5080"));
    ctrl_write_setting(78, shared_string("5090"));
    EXPECT_EQ(pnp_server_list_for_transport("udp", ip("10.1.2.3")).port, 5080);
    EXPECT_EQ(pnp_server_list_for_transport("TCP", ip("10.1.2.3")).port, 5080) << "names are compared exactly";
    EXPECT_EQ(pnp_server_list_for_transport("tcp", ip("10.1.2.3")).port, 5090);
}

TEST_F(network_values, transport_layer)
{
    test_support::log_capture log(log_category_prov, 9);
    const int32_t account = add_account(domain_, "extensions", "201");
    tables::domains.set(domain_, "prov_proxy", " 10.0.0.0/8 192.168.0.0/16/p2 10.0.0.0/8/proxy:5080/TCP \r\n", true,
                        false);
    ctrl_write_setting(98, shared_string("TLS"));
    struct case_ {
        const char* peer;
        const char* account_trans;
        const char* domain_trans;
        const char* expected;
    };
    const case_ cases[] = {
        {"10.1.2.3", "udp", "udp", "proxy|5080|tcp"},
        {"192.168.7.7", "UDP", "tcp", "p2||"},
        {"192.0.2.7", "UDP", "tcp", "||udp"},
        {"192.0.2.7", "", "TCP", "||tcp"},
        {"192.0.2.7", "", "", "||tls"},
    };
    for (const case_& c : cases) {
        set_account_setting(account, "siptrans", shared_string(c.account_trans));
        tables::domains.set(domain_, "siptrans", shared_string(c.domain_trans), true, false);
        shared_string host, port, transport;
        get_transport_layer(domain_, account, ip(c.peer), host, port, transport);
        EXPECT_EQ(str(host) + "|" + str(port) + "|" + str(transport), c.expected) << c.peer;
    }
    EXPECT_TRUE(log.has("9 Setting transport layer to tcp")) << log.all();
    EXPECT_TRUE(log.has("9 Setting user transport layer to udp")) << log.all();
    EXPECT_TRUE(log.has("9 Setting domain transport layer to tcp")) << log.all();
    EXPECT_TRUE(log.has("9 Setting system transport layer to tls")) << log.all();

    // Without an account only the domain and the system apply.
    shared_string host, port, transport;
    get_transport_layer(domain_, 0, ip("192.0.2.7"), host, port, transport);
    EXPECT_EQ(str(transport), "tls");
}

TEST_F(network_values, provisioning_url)
{
    listener(false, "127.0.0.1", 80);
    listener(true, "127.0.0.1", 443);
    listener(false, "::1", 8080);
    listener(true, "::1", 8443);
    ctrl_write_setting(258, shared_string("false"));
    struct case_ {
        const char* scheme;  // nullptr: no attribute (TFTP, FTP)
        const char* http_host;
        const char* host;
        const char* phone;
        bool secure;
        const char* expected;
    };
    const case_ cases[] = {
        {"https://", "pbx.example:8443", "pbx.example", "10.1.2.3", false, "https://pbx.example:8443/a/b.cfg"},
        {"http://", "pbx.example:8080", "pbx.example", "10.1.2.3", false, "http://pbx.example:8080/a/b.cfg"},
        {"http://", "pbx.example", "pbx.example", "10.1.2.3", true, "https://pbx.example/a/b.cfg"},
        {"http://", "10.9.9.9", "10.9.9.9", "10.1.2.3", true, "https://10.0.0.5/a/b.cfg"},
        {"http://", "0.0.0.0", "0.0.0.0", "10.1.2.3", true, "https://0.0.0.0/a/b.cfg"},
        {"http://", "pbx.example", "pbx.example", "2001:db8::9", true, "https://pbx.example:8443/a/b.cfg"},
        {nullptr, "", "", "10.1.2.3", false, "http://10.0.0.5:80/a/b.cfg"},
        {nullptr, "", "", "10.1.2.3", true, "https://10.0.0.5:443/a/b.cfg"},
        {nullptr, "", "", "2001:db8::9", false, "http://[2001:db8::5]:8080/a/b.cfg"},
    };
    for (const case_& c : cases) {
        std::map<shared_string, shared_string> attributes;
        if (c.scheme)
            attributes[shared_string("http_scheme")] = shared_string(c.scheme);
        attributes[shared_string("http_host")] = shared_string(c.http_host);
        attributes[shared_string("host")] = shared_string(c.host);
        attributes[shared_string("ip")] = ip(c.phone);
        EXPECT_EQ(str(get_provisioning_url(domain_, attributes, "a/b.cfg", c.secure)), c.expected)
            << (c.scheme ? c.scheme : "tftp") << " " << c.host << " " << c.secure;
    }
}

TEST_F(network_values, multicast_groups)
{
    const int32_t phone = add_account(domain_, "extensions", "201");
    auto group = [&](const char* name, const char* mode, const char* ext, const char* address) {
        const int32_t g = add_account(domain_, "hoots", name);
        const int32_t row = tables::hoots.create(false);
        tables::hoots.set(row, "mode", shared_string(mode), false, false);
        tables::hoots.set(row, "ext", shared_string(ext), false, false);
        tables::hoots.set(row, "ip", shared_string(address), false, false);
        tables::hoots.set(row, "display", ss(std::string("Paging ") + name), true, false);
        tables::users.set(g, "id", shared_string(row), true, false);
        return g;
    };
    group("800", "multicast", "", "239.1.1.1:5000");
    group("801", "unicast", "", "239.1.1.9:5000");
    group("802", "multicast", "202 203", "239.1.1.2:5002");
    group("803", "multicast", "*", "239.1.1.3:5003");
    ctrl_write_setting(158, shared_string("30"));
    struct case_ {
        int index;
        int kind;
        const char* expected;
    };
    const case_ cases[] = {
        {0, 0, "239.1.1.1"}, {0, 1, "5000"}, {0, 2, "239.1.1.1:5000"}, {0, 3, "30"},
        {0, 4, "Paging 800"}, {0, 5, "800"}, {1, 0, "none"},  // names other accounts only
        {2, 5, "803"},       {3, 0, "none"},
    };
    for (const case_& c : cases)
        EXPECT_EQ(str(pnp_multicast_groups(phone, c.index, c.kind, "none")), c.expected)
            << c.index << " " << c.kind;

    // The first group naming only others ends the search.
    const int32_t other_domain = add_domain("other.example");
    const int32_t lone = add_account(other_domain, "extensions", "301");
    const int32_t g1 = add_account(other_domain, "hoots", "900");
    const int32_t g2 = add_account(other_domain, "hoots", "901");
    for (auto [g, ext] : {std::pair{g1, "302"}, std::pair{g2, "301"}}) {
        const int32_t row = tables::hoots.create(false);
        tables::hoots.set(row, "mode", "multicast", false, false);
        tables::hoots.set(row, "ext", shared_string(ext), false, false);
        tables::hoots.set(row, "ip", "239.2.2.2:6000", true, false);
        tables::users.set(g, "id", shared_string(row), true, false);
    }
    EXPECT_EQ(str(pnp_multicast_groups(lone, 0, 0, "none")), "none");
    EXPECT_EQ(str(pnp_multicast_groups(lone, 1, 0, "none")), "239.2.2.2");
}

// The ringing of an account asks this address for its melody URLs once
// provisioning is wired.
TEST_F(network_values, ringing_asks_the_wired_address)
{
    prov_test::saved_prov_seams saved;
    wire_prov();
    EXPECT_EQ(call_control.get_pbx_address, &get_pbx_address);
    ctrl_write_setting(258, shared_string("true"));
    EXPECT_EQ(str(call_control.get_pbx_address(domain_, ip("10.1.2.3"))), "pbx.example");
}

} // namespace

} // namespace network_values_test_cpp

// A carrier's call into the running exchange, on loopback: the program of
// this build runs on a data root with one domain and a trunk for the
// carrier, and sipp (package sip-tester) sends the carrier's INVITE to a
// number that has no account. The call is refused before it is handed on:
// 404 "Not Found". tshark, capturing on the loopback interface, decodes
// what was exchanged without a malformed packet.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <string>
#include <thread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include "accounts/account_accessors.h"
#include "db/settings_store.h"
#include "net/client_loop.h"
#include "routing_fixture.h"
#include "sip/send_fixture.h"
#include "support/run_peer.h"

using namespace pbx;
using call_test::ss;
using net_test::free_port;

namespace {

class incoming_sipp : public call_test::routing_fixture {};

} // namespace

TEST_F(incoming_sipp, sipp_trunk_call_to_an_unknown_number_gets_404_real_peer)
{
    const std::string root = std::filesystem::current_path().string();
    const int http = free_port(SOCK_STREAM), https = free_port(SOCK_STREAM), ldap = free_port(SOCK_STREAM),
              ldaps = free_port(SOCK_STREAM), sip_tcp = free_port(SOCK_STREAM), sip_tls = free_port(SOCK_STREAM),
              sip_udp = free_port(SOCK_DGRAM), carrier = free_port(SOCK_DGRAM);
    const std::pair<const char*, std::string> settings[] = {
        {"ip_http_port", std::to_string(http)},       {"ip_https_port", std::to_string(https)},
        {"ip_ldap_port", std::to_string(ldap)},       {"ip_ldaps_port", std::to_string(ldaps)},
        {"ip_sip_tcp_port", std::to_string(sip_tcp)}, {"ip_sip_tls_port", std::to_string(sip_tls)},
        {"ip_sip_udp_port", std::to_string(sip_udp)}, {"ip_snmp_port", ""},
        {"ip_syslog_port", ""},                       {"ip_dhcp_monitor", "0"},
        {"log_filename", "telmond.log"},              {"log_event_trunk", "9"},
        {"log_event_general", "9"},                   {"log_event_app", "9"},
        {"log_event_sip", "9"},                       {"log_sip_dialog", "true"},
    };
    for (const auto& [name, value] : settings)
        if (const int index = ctrl_find_setting(ss(name)); index >= 0)
            ctrl_write_setting(index, ss(value));
    ctrl_save_settings();

    // The domain and the carrier's trunk, as files of the data root.
    const int32_t d = domain("a.example.com", {{"country_code", "1"}, {"area_code", "415"}});
    const int32_t t = trunk(d, {{"name", "carrier"},
                                {"dir", "i"},
                                {"aadr", "127.0.0.1:" + std::to_string(carrier)},
                                {"registrar", "127.0.0.1:" + std::to_string(carrier)}});
    tables::domains.write_row(d, false);
    for (int32_t alias = 1; alias < 10; ++alias)
        if (tables::domain_alias.exists(alias))
            tables::domain_alias.write_row(alias, false);
    tables::trunks.write_row(t, false);

    const std::string err = root + "/telmond.err";
    const std::string binary = std::string(PBX_BINARY_DIR) + "/telmond";
    peer::process telmond(binary + " --dir " + root + " --no-daemon --ipv6 false 2>" + err);
    bool up = false;
    for (int i = 0; i < 1200 && !up; ++i) {
        up = sip_test::udp_port_bound(sip_udp);
        if (!up)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ASSERT_TRUE(up) << telmond.output();

    // The capture ends with its block, after sipp has ended.
    // Capturing on lo needs capture rights; without them tshark writes no
    // file, and only sipp's side of the exchange is checked.
    const std::string pcap = root + "/call.pcap";
    bool captured = false;
    {
        peer::process capture("tshark -n -i lo -f 'udp port " + std::to_string(sip_udp) + "' -w " + pcap);
        for (int i = 0; i < 200 && !std::filesystem::exists(pcap); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        captured = std::filesystem::exists(pcap);
        std::this_thread::sleep_for(std::chrono::milliseconds(300));

        peer::process sipp("sipp 127.0.0.1:" + std::to_string(sip_udp) + " -sf " PBX_SOURCE_DIR
                           "/tests/call/sipp_trunk_unknown.xml -s 555 -t u1 -i 127.0.0.1 -p " +
                           std::to_string(carrier) + " -m 1 -timeout 20s -nostdin");
        ASSERT_TRUE(sipp.wait(30000)) << sipp.output() << "\n---\n" << db_test::read_file(root + "/telmond.log");
        EXPECT_TRUE(sipp.exited_cleanly()) << sipp.output() << "\n---\n" << telmond.output();
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
    }

    if (!captured)
        GTEST_SKIP() << "no capture rights on lo: sipp got its 404, tshark's decoding not checked";
    const peer::result lines = peer::run("tshark -n -r " + pcap + " -Y sip -T fields -e sip.Request-Line"
                                         " -e sip.Status-Line 2>/dev/null", "");
    EXPECT_TRUE(lines.ok);
    EXPECT_NE(lines.out.find("INVITE sip:555@a.example.com SIP/2.0"), std::string::npos) << lines.out;
    EXPECT_NE(lines.out.find("SIP/2.0 404 Not Found"), std::string::npos) << lines.out;
    const peer::result errors = peer::run(
        "tshark -n -r " + pcap + " -Y '_ws.malformed || _ws.expert.severity >= error' 2>/dev/null", "");
    EXPECT_TRUE(errors.ok);
    EXPECT_EQ(errors.out, "");
}

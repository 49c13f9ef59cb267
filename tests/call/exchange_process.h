#pragma once
// The program of this build running on a test's data root (the current
// directory), for the call tests against real SIP peers: its listeners on
// free loopback ports, SIP on the given UDP port, every log at level 9 in
// telmond.log; dumpcap recording the exchange on lo.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <utility>

#include <sys/socket.h>

#include "core/shared_string.h"
#include "db/settings_store.h"
#include "net/client_loop.h"
#include "sip/send_fixture.h"
#include "support/free_ports.h"
#include "support/run_peer.h"

namespace call_test {

// Writes the settings the program reads at its start: SIP on sip_udp, the
// other listeners on free ports or off.
inline void write_exchange_settings(int sip_udp)
{
    using net_test::free_port;
    const int http = free_port(SOCK_STREAM), https = free_port(SOCK_STREAM), ldap = free_port(SOCK_STREAM),
              ldaps = free_port(SOCK_STREAM), sip_tcp = free_port(SOCK_STREAM), sip_tls = free_port(SOCK_STREAM);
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
        if (const int index = pbx::ctrl_find_setting(pbx::shared_string(name)); index >= 0)
            pbx::ctrl_write_setting(index, pbx::shared_string(value.c_str()));
    pbx::ctrl_save_settings();
}

// Starts the program on the data root, its errors in telmond.err; up is
// set once its SIP port is bound (at most 60 s). The shell execs the
// program, so that the process is the program itself.
inline std::unique_ptr<peer::process> start_exchange(const std::string& root, int sip_udp, bool& up)
{
    auto program = std::make_unique<peer::process>("exec " + std::string(PBX_BINARY_DIR) + "/telmond --dir " + root +
                                                   " --no-daemon --ipv6 false 2>" + root + "/telmond.err");
    up = net_test::wait_udp_bound(sip_udp, 60000);
    return program;
}

// Ends the program at once (its orderly stop waits two seconds, which no
// case tests here) and waits for it, so that nothing writes into the data
// root while the fixture removes it.
inline void end_exchange(std::unique_ptr<peer::process>& program)
{
    if (program)
        program->signal(SIGKILL);
    program.reset();
}

// dumpcap (the capture engine under tshark, without its dissectors, so it is
// ready in a fraction of tshark's start-up) recording the loopback traffic
// that the capture filter selects into the file pcap, from its start until
// the capture is destroyed. captured is set when the file appeared: capturing
// on lo needs capture rights, and without them dumpcap writes nothing.
class lo_capture {
public:
    lo_capture(const std::string& pcap, const std::string& filter)
        : pcap_(pcap), dumpcap_("dumpcap -q -n -i lo -f '" + filter + "' -w " + pcap)
    {
    }
    lo_capture(const lo_capture&) = delete;
    lo_capture& operator=(const lo_capture&) = delete;
    // dumpcap writes what it took from the kernel in batches, and what it
    // has not written yet is lost when it is stopped: the file must stop
    // growing first. Under load dumpcap may wait long for a core, so the
    // file has to stay the same size for half a second (at most 10 s).
    ~lo_capture()
    {
        std::error_code error;
        uintmax_t size = std::filesystem::file_size(pcap_, error);
        for (int waited = 0, still = 0; !error && still < 500 && waited < 10000; waited += 50) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            const uintmax_t now = std::filesystem::file_size(pcap_, error);
            still = now == size ? still + 50 : 0;
            size = now;
        }
    }

private:
    std::string pcap_;
    peer::process dumpcap_;
};

inline std::unique_ptr<lo_capture> capture_on_lo(const std::string& pcap, const std::string& filter, bool& captured)
{
    auto capture = std::make_unique<lo_capture>(pcap, filter);
    for (int i = 0; i < 200 && !std::filesystem::exists(pcap); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    captured = std::filesystem::exists(pcap);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    return capture;
}

// tshark decodes the recorded traffic without a malformed packet or an
// error.
inline void expect_clean_capture(const std::string& pcap)
{
    const peer::result errors =
        peer::run("tshark -n -r " + pcap + " -Y '_ws.malformed || _ws.expert.severity >= error' 2>/dev/null", "");
    EXPECT_TRUE(errors.ok);
    EXPECT_EQ(errors.out, "");
}

} // namespace call_test

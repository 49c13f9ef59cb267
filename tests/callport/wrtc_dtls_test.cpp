// The call ports' side of a browser call's DTLS handshake: message 26 sends
// a record from the port's RTP socket, sets its SRTP keys, and resets it.
#include "callport/wrtc_dtls.h"

#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>

#include <string>

#include "bus/neighbours.h"
#include "bus/tlv.h"
#include "callport/call_port.h"
#include "callport/port_table.h"
#include "core/run_mutexes.h"
#include "core/encoding.h"
#include "core/text_of.h"
#include "net/address.h"
#include "net/ip_utils.h"
#include "net/udp_socket.h"
#include "support/seam_override.h"

namespace wrtc_dtls_test_cpp {

using namespace pbx;

namespace {

shared_string str(const std::string& s) { return shared_string(s.data(), int(s.size())); }

TEST(wrtc_dtls_port, the_server_half_sends_keys_and_resets)
{
    create_port_table();
    srv_run_mutex.lock("wrtc_dtls_port test", 1);
    test_support::seam_override<message_bus_neighbours> saved_bus(bus_neighbours);
    bus_neighbours.port_in_use = [](int32_t p) { return port_callid_map.lists_index(p); };
    bus_neighbours.call_id_port = [](const shared_string& call_id) {
        const auto range = port_callid_map.equal_range(call_id);
        return range.first == range.second ? -1 : range.first->second;
    };
    const int32_t index = allocate_call_port(str("browser"), str("tag"));
    call_port& port = *port_at(index);
    port.port_index = index;
    port.call_id = str("browser");
    udp_socket browser;
    ASSERT_TRUE(browser.open(0, ip_text_to_bytes(str("127.0.0.1")), true));
    ASSERT_TRUE(port.rtp_socket4.open(0, ip_text_to_bytes(str("127.0.0.1")), true));
    sockaddr_in a{};
    socklen_t n = sizeof a;
    getsockname(browser.handle, reinterpret_cast<sockaddr*>(&a), &n);
    port.rtp_socket4.destination = address_port(ip_text_to_bytes(str("127.0.0.1")), ntohs(a.sin_port));

    auto command = [](const char* kind, const shared_string& data, const char* role) {
        tlv_builder b;
        b.add(19, "browser");
        b.add(74, kind);
        b.add(73, data);
        b.add(104, str(std::string("\0\1", 2)));
        b.add(78, "");
        b.add(33, role);
        soap_wrtc_dtls_output(b.body());
    };
    command("send", str("\x16\xfe\xfd record"), "");
    shared_string got;
    address_port from;
    EXPECT_TRUE(browser.receive(got, from));
    EXPECT_EQ(text_of(got), "\x16\xfe\xfd record");

    std::string material;
    for (int i = 0; i < 60; ++i)
        material.push_back(char(i));
    command("keys", str(material), "client");
    EXPECT_EQ(text_of(port.srtp_local_key), material.substr(0, 16) + material.substr(32, 14));
    EXPECT_EQ(text_of(port.srtp_remote_key), material.substr(16, 16) + material.substr(46, 14));
    EXPECT_EQ(text_of(port.srtp_suite), "AES_CM_128_HMAC_SHA1_80");
    command("keys", str(material), "server");
    EXPECT_EQ(text_of(port.srtp_local_key), material.substr(16, 16) + material.substr(46, 14));

    port.dtls_started = true;
    command("reset", shared_string(), "");
    EXPECT_FALSE(port.dtls_started);

    port_table.clear();
    port_callid_map.clear();
    srv_run_mutex.unlock("wrtc_dtls_port test", 2);
}

} // namespace

} // namespace wrtc_dtls_test_cpp

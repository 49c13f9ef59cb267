// Calls from sipp (package sip-tester) as UAC into call ports, on loopback.
// The test stands in for the receive path (it parses each datagram and
// hands it to travel_forward or travel_backward with the call port
// reference the receive filter would find), for the control half (it sends
// every posted message 57 from its socket, answers message 31 with 62 and
// message 32 by taking the dialog over and ringing and answering it), and
// for the BYE handler of the call-end unit (a 200).
#include <gtest/gtest.h>

#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include "bus/tlv.h"
#include "callport/call_setup.h"
#include "callport/wiring.h"
#include "core/time_ms.h"
#include "net/udp_socket.h"
#include "sip/neighbours.h"
#include "sip/packet_assembly.h"
#include "sip/receive_filter.h"
#include "support/run_peer.h"
#include "travel_fixture.h"

namespace travel_sipp_test_cpp {

using namespace pbx;
using callport_test::posted_message;
using callport_test::ss;
using callport_test::str;
using callport_test::travel_fixture;
using callport_test::tlog;
using callport_test::travel_now;

namespace {

class travel_sipp : public travel_fixture {
protected:
    udp_socket socket;
    address_port local;
    address_port peer;
    bool answer_calls = true;
    // Datagrams go through the SIP core's receive filter and the wired
    // hooks instead of straight to the ports.
    bool through_filter = false;
    int refused = 0;
    std::vector<int> control_types;

    void SetUp() override
    {
        travel_fixture::SetUp();
        socket.open(0, ip_text_to_bytes("127.0.0.1"), true);
        local = socket.bound;
    }

    // What the control half does with the server half's messages.
    void act_on_posted()
    {
        for (const posted_message& m : take_posted()) {
            control_types.push_back(m.type);
            if (m.type == 57) {
                refused += m.start_line() == "SIP/2.0 503 Service Unavailable";
                shared_string method;
                const shared_string text = assemble_sip_packet(ss(m.get(73)), local, "20000", "udp", method);
                socket.destination = m.has(4) ? address_port(ss(m.get(4)), std::stoi(m.get(101))) : peer;
                socket.send(text.data(), text.length());
            } else if (m.type == 31) {
                tlv_builder b;
                b.add(19, ss(m.get(19)));
                b.add(55, "true");
                b.add(148, "127.0.0.1");
                soap_call_authenticated(b.body());
            } else if (m.type == 32) {
                call_port* port = port_at(std::stoi(m.get(19)));
                if (!port)
                    continue;
                port->dialog_taken = true;
                port->set_state(180, "Ringing");
                if (answer_calls)
                    port->set_state(200, "OK");
            }
        }
    }

    // Receives and hands over datagrams until sipp ends (or the guard).
    void serve(peer::process& sipp, int guard_ms = 20000)
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(guard_ms);
        while (std::chrono::steady_clock::now() < end) {
            act_on_posted();
            pollfd p{socket.handle, POLLIN, 0};
            if (poll(&p, 1, 20) != 1) {
                if (sipp.wait(0))
                    return;
                continue;
            }
            shared_string data;
            address_port sender;
            if (!socket.receive(data, sender))
                continue;
            peer = sender;
            if (through_filter) {
                sip_receive_filter(shared_string("udp:1"), data, sender, local, shared_string("udp"));
                continue;
            }
            sip_message m = sip_message::from_text(data);
            m.source = sender;
            m.local = local;
            m.transport = 1;
            m.connection = "udp:1";
            if (m.is_request) {
                m.port = find_port(m.call_id(), m.to().tag(), m.from().tag());
                travel_forward(m);
            } else {
                m.port = find_port(m.call_id(), m.from().tag(), m.to().tag());
                travel_backward(m);
            }
        }
    }

    std::string sipp_command(const std::string& scenario, int calls = 1, const std::string& extra = "")
    {
        udp_socket probe;
        probe.open(0, ip_text_to_bytes("127.0.0.1"), true);
        const int port = probe.bound.port;
        probe.close();
        return "sipp " + scenario + " 127.0.0.1:" + std::to_string(local.port) + " -s 201 -t u1 -i 127.0.0.1 -p " +
               std::to_string(port) + " -m " + std::to_string(calls) + " -timeout 15s -nostdin " + extra;
    }
};

// sipp's own UAC call: INVITE, 100, 180, 200, ACK, BYE, 200; the port is
// freed at the end.
TEST_F(travel_sipp, sipp_uac_completes_a_call_and_the_port_is_freed)
{
    peer::process sipp(sipp_command("-sn uac"));
    serve(sipp);
    EXPECT_TRUE(sipp.exited_cleanly()) << "sipp reports a failed call: " << sipp.output();
    EXPECT_EQ(port_callid_map.size(), 0);
    EXPECT_EQ(std::count(control_types.begin(), control_types.end(), 31), 1);
    EXPECT_EQ(std::count(control_types.begin(), control_types.end(), 32), 1);
    EXPECT_EQ(std::count(control_types.begin(), control_types.end(), 18), 1);
}

// The same call with the process's wiring: the receive filter hands the
// requests and answers to the ports.
TEST_F(travel_sipp, sipp_uac_call_passes_the_receive_filter_into_a_port)
{
    wire_callport();
    through_filter = true;
    peer::process sipp(sipp_command("-sn uac"));
    serve(sipp);
    EXPECT_TRUE(sipp.exited_cleanly()) << "sipp reports a failed call: " << sipp.output();
    EXPECT_EQ(port_callid_map.size(), 0);
    EXPECT_EQ(std::count(control_types.begin(), control_types.end(), 32), 1);
    // The BYE handler reports "bye" with the quality report; the end of the
    // port tells the control half no second time.
    EXPECT_EQ(std::count(control_types.begin(), control_types.end(), 18), 1);
}

// A cancelled call: 200 for the CANCEL and 487 for the INVITE, then the ACK.
TEST_F(travel_sipp, sipp_uac_cancel_gets_200_and_487)
{
    answer_calls = false;
    peer::process sipp(sipp_command("-sf " PBX_SOURCE_DIR "/tests/callport/sipp_uac_cancel.xml"));
    serve(sipp);
    EXPECT_TRUE(sipp.exited_cleanly()) << sipp.output();
    EXPECT_EQ(port_callid_map.size(), 0) << "the ACK of the 487 frees the port";
}

// A REFER in the dialog reaches the control half as message 21.
TEST_F(travel_sipp, sipp_uac_refer_reaches_the_control_half)
{
    peer::process sipp(sipp_command("-sf " PBX_SOURCE_DIR "/tests/callport/sipp_uac_refer.xml"));
    serve(sipp);
    EXPECT_TRUE(sipp.exited_cleanly()) << sipp.output();
    EXPECT_EQ(std::count(control_types.begin(), control_types.end(), 21), 1);
}

// Twelve INVITEs within a second from one address with max_udp_invite 10:
// the last one is refused with 503.
TEST_F(travel_sipp, sipp_uac_twelfth_invite_of_a_second_gets_503)
{
    sip_test::server_setting("max_udp_invite", "10");
    answer_calls = false;
    invite_window_clock = ticks_now;
    peer::process sipp(sipp_command("-sf " PBX_SOURCE_DIR "/tests/callport/sipp_uac_flood.xml", 12, "-r 24 -rp 1000"));
    serve(sipp);
    EXPECT_TRUE(sipp.exited_cleanly()) << sipp.output();
    EXPECT_EQ(port_callid_map.size(), 11);
    EXPECT_EQ(refused, 1);
}

} // namespace

} // namespace travel_sipp_test_cpp

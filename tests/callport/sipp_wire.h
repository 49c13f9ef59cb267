#pragma once
// The control half's side of the SIP sockets for tests against sipp: the
// packets a port posts as message 57 leave from a UDP socket of the test,
// and what sipp sends back is read from it; sipp itself runs a scenario of
// tests/callport/ as a UAS on a free loopback port.
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include "callport/call_port.h"
#include "callport/neighbours.h"
#include "core/encoding.h"
#include "media/codec_registry.h"
#include "callport/local_sdp.h"
#include "net/udp_socket.h"
#include "sip/packet_assembly.h"
#include "sip/send_fixture.h"
#include "sip/sip_message.h"
#include "support/free_ports.h"
#include "support/run_peer.h"

namespace callport_test {

struct sipp_wire {
    pbx::udp_socket socket;
    pbx::address_port local;

    sipp_wire()
    {
        socket.open(0, pbx::ip_text_to_bytes("127.0.0.1"), true);
        local = socket.bound;
    }

    // Sends each packet of message 57 to its destination; the other
    // messages are returned.
    std::vector<sip_test::posted_message> relay(const std::vector<sip_test::posted_message>& posted)
    {
        std::vector<sip_test::posted_message> rest;
        for (const sip_test::posted_message& m : posted) {
            if (m.type != 57) {
                rest.push_back(m);
                continue;
            }
            const std::string packet = m.get(73);
            const std::string host = m.get(4);
            pbx::shared_string method;
            const pbx::shared_string text = pbx::assemble_sip_packet(
                pbx::shared_string(packet.data(), int(packet.size())), local, "20000", "udp", method);
            socket.destination = pbx::address_port(pbx::shared_string(host.data(), int(host.size())),
                                                   std::stoi(m.get(101)));
            socket.send(text.data(), text.length());
        }
        return rest;
    }

    // The next message received within the hang guard, with its source
    // and our end as the receive path would set them; false when none.
    bool receive(pbx::sip_message& out, int guard_ms = 10000)
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(guard_ms);
        while (std::chrono::steady_clock::now() < end) {
            pollfd p{socket.handle, POLLIN, 0};
            if (poll(&p, 1, 20) != 1)
                continue;
            pbx::shared_string data;
            pbx::address_port sender;
            if (socket.receive(data, sender)) {
                out = pbx::sip_message::from_text(data);
                out.source = sender;
                out.local = local;
                out.transport = 1;
                out.connection = "udp:1";
                return true;
            }
        }
        return false;
    }
};

// sipp running one call of a scenario of tests/callport/ as a UAS on
// address; extra is added to its command line.
struct sipp_uas {
    int port = net_test::free_port(SOCK_DGRAM);
    std::string host;
    peer::background run;

    explicit sipp_uas(const char* scenario, const std::string& address = "127.0.0.1", const std::string& extra = "")
        : host(address),
          run("sipp -sf " PBX_SOURCE_DIR "/tests/callport/" + std::string(scenario) + " -t u1 -i " + address +
              " -p " + std::to_string(port) + " " + extra + " -m 1 -timeout 15s -nostdin >/dev/null 2>&1; echo rc=$?")
    {
        net_test::wait_udp_bound(port);
    }
    std::string uri() const { return "sip:service@" + host + ":" + std::to_string(port); }
    std::string target() const { return "<" + uri() + ">"; }
};

// The well-known codecs, which the port's own offer/answer of the SDP sipp
// sends reads.
inline void use_well_known_codecs()
{
    using namespace pbx;
    reset_codec_registry();
    init_codec_ids();
}

} // namespace callport_test

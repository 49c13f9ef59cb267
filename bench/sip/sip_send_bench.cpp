// Sending SIP packets from the control half.
//
// BM_SendSipPacketUdp: a message 57 for "udp:0" decoded by send_sip_packet,
// routed to the SIP UDP socket and sent to a loopback receiver by the real
// UDP sender: the packet's elements assembled into wire text (no
// placeholders in it), one sendto, and the packet log's look-up of whether
// the packet is logged (it belongs to no call port, so no capture copy is
// posted). Baseline: BM_SendSipPacketUdp_RawSendto, one sendto of the same
// finished bytes from the same socket. Target: no more than 2x the
// baseline.
#include <benchmark/benchmark.h>

#include <string>

#include "bus/tlv.h"
#include "core/encoding.h"
#include "net/address.h"
#include "net/listen_ports.h"
#include "net/udp_socket.h"
#include "sip/packet_assembly.h"
#include "sip/sip_send.h"

#include "sample_invite.h"

using namespace pbx;

namespace {

using bench_sip::invite_body;
using bench_sip::invite_head;

volatile int sink;

struct sockets {
    udp_socket receiver;
    address_port to;
    sockets()
    {
        receiver.open(0, ip_text_to_bytes(shared_string("127.0.0.1")), true);
        to = receiver.bound;
        udp_socket& out = sip_udp_sockets[0];
        out.open(0, ip_text_to_bytes(shared_string("127.0.0.1")), true);
    }
    // Reads what arrived so the receive buffer never fills.
    void drain()
    {
        shared_string data;
        address_port from;
        while (receiver.receive(data, from))
            sink = sink + data.length();
    }
};

sockets& the_sockets()
{
    static sockets s;
    return s;
}

// The packet as the server half hands it over: start line and headers, the
// name of the length header, the body.
shared_string packet_elements()
{
    tlv_builder p(1024);
    p.add(packet_tag_start_line, shared_string(invite_head));
    p.add(packet_tag_length_name, shared_string("Content-Length"));
    p.add(packet_tag_body, shared_string(invite_body));
    return p.body();
}

// The wire text the sender puts on the socket.
shared_string finished_bytes()
{
    std::string text = invite_head;
    text += "Content-Length: " + std::to_string(sizeof(invite_body) - 1) + "\r\n\r\n" + invite_body;
    return shared_string(text.data(), int(text.size()));
}

void BM_SendSipPacketUdp(benchmark::State& state)
{
    sockets& s = the_sockets();
    tlv_builder b(1024);
    b.add_int(43, 1);
    b.add(66, shared_string("udp:0"));
    b.add(4, s.to.address);
    b.add_int(101, s.to.port);
    b.add(73, packet_elements());
    b.add(88, shared_string("INVITE"));
    const shared_string body = b.body();
    int n = 0;
    for (auto _ : state) {
        send_sip_packet(body);
        if (++n % 64 == 0) {
            state.PauseTiming();
            s.drain();
            state.ResumeTiming();
        }
    }
    s.drain();
}
BENCHMARK(BM_SendSipPacketUdp);

void BM_SendSipPacketUdp_RawSendto(benchmark::State& state)
{
    sockets& s = the_sockets();
    udp_socket& out = sip_udp_sockets[0];
    const shared_string wire = finished_bytes();
    int n = 0;
    for (auto _ : state) {
        out.destination = s.to;
        out.send(wire.data(), wire.length());
        if (++n % 64 == 0) {
            state.PauseTiming();
            s.drain();
            state.ResumeTiming();
        }
    }
    s.drain();
}
BENCHMARK(BM_SendSipPacketUdp_RawSendto);

} // namespace

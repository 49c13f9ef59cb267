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

using namespace pbx;

namespace {

const char invite_head[] =
    "INVITE sip:200@192.0.2.20:5060 SIP/2.0\r\n"
    "Via: SIP/2.0/UDP 127.0.0.1:5060;branch=z9hG4bK-524287-1---abcdef0123456789;rport\r\n"
    "Max-Forwards: 70\r\n"
    "Contact: <sip:100@127.0.0.1:5060>\r\n"
    "To: <sip:200@pbx.example.com>\r\n"
    "From: \"Desk 100\" <sip:100@pbx.example.com>;tag=1928301774\r\n"
    "Call-ID: a84b4c76e66710@pc33.example.com\r\n"
    "CSeq: 1 INVITE\r\n"
    "User-Agent: Desk phone 7.1.2\r\n"
    "Content-Type: application/sdp\r\n";
const char invite_body[] = "v=0\r\no=- 1 1 IN IP4 127.0.0.1\r\ns=-\r\nc=IN IP4 127.0.0.1\r\nt=0 0\r\n"
                           "m=audio 50000 RTP/AVP 0 8 101\r\na=rtpmap:101 telephone-event/8000\r\n";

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

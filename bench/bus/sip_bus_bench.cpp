// SIP packets across the bus.
//
// BM_SendSipPacketUdp: a message 57 for "udp:0" decoded by send_sip_packet,
// routed to the SIP UDP socket and sent to a loopback receiver. The sender
// behind the socket seam is the bench's own: the packet's wire text (the
// finished bytes, placeholders already filled) goes out with one sendto.
// Baseline: BM_SendSipPacketUdp_RawSendto, one sendto of the same finished
// bytes from the same socket. Target: no more than 2x the baseline.
#include <benchmark/benchmark.h>

#include <string>

#include "bus/dispatch.h"
#include "bus/neighbours.h"
#include "bus/sip_packets.h"
#include "bus/sip_send.h"
#include "bus/tlv.h"
#include "bus/wire_bus.h"
#include "core/encoding.h"
#include "net/address.h"
#include "net/listen_ports.h"
#include "net/udp_socket.h"

using namespace pbx;

namespace {

const char invite_text[] =
    "INVITE sip:200@192.0.2.20:5060 SIP/2.0\r\n"
    "Via: SIP/2.0/UDP 127.0.0.1:5060;branch=z9hG4bK-524287-1---abcdef0123456789;rport\r\n"
    "Max-Forwards: 70\r\n"
    "Contact: <sip:100@127.0.0.1:5060>\r\n"
    "To: <sip:200@pbx.example.com>\r\n"
    "From: \"Desk 100\" <sip:100@pbx.example.com>;tag=1928301774\r\n"
    "Call-ID: a84b4c76e66710@pc33.example.com\r\n"
    "CSeq: 1 INVITE\r\n"
    "User-Agent: Desk phone 7.1.2\r\n"
    "Content-Type: application/sdp\r\n"
    "Content-Length: 129\r\n\r\n"
    "v=0\r\no=- 1 1 IN IP4 127.0.0.1\r\ns=-\r\nc=IN IP4 127.0.0.1\r\nt=0 0\r\n"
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

// The wire text the bench's sender puts on the socket.
shared_string finished_bytes() { return shared_string(invite_text); }

void send_finished(int32_t, int32_t, udp_socket& socket, const address_port& destination, const shared_string& packet,
                   const shared_string&)
{
    socket.destination = destination;
    const shared_string wire = packet; // the bench's packet element is the finished text
    socket.send(wire.data(), wire.length());
}

void BM_SendSipPacketUdp(benchmark::State& state)
{
    sockets& s = the_sockets();
    wire_bus();
    bus_neighbours.send_sip_udp = send_finished;
    tlv_builder b(1024);
    b.add_int(64, 7);
    b.add_int(43, 1);
    b.add_int(126, 50000);
    b.add(66, shared_string("udp:0"));
    b.add(4, s.to.address);
    b.add_int(101, s.to.port);
    b.add(73, finished_bytes());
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

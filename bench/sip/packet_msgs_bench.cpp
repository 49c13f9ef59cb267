// Received SIP packets crossing the bus into the server half.
//
// BM_ReceivePacket38: building message 38 for a received INVITE,
// dispatching it to soap_receive_packet, decoding it and handing it to the
// real receive filter, which drops it at its first check: the source is
// blocked in the access list. What is measured is the message's way in, up
// to the filter's access-list look-up; parsing and what follows are
// BM_ReceiveFilterRegister's (receive_filter_bench.cpp).
// Target: at most 1 us.
#include <benchmark/benchmark.h>

#include "bus/dispatch.h"
#include "bus/queues.h"
#include "bus/sip_packets.h"
#include "core/encoding.h"
#include "core/mutex.h"
#include "net/access_list.h"
#include "net/address.h"
#include "sip/packet_msgs.h"
#include "sip/receive_filter.h"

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

void BM_ReceivePacket38(benchmark::State& state)
{
    const auto saved = bus_handlers.to_server;
    register_packet_handlers();
    const shared_string packet(invite_text);
    const shared_string connection("udp:0");
    const shared_string transport("udp");
    const address_port source(ip_text_to_bytes(shared_string("192.0.2.7")), 5062);
    const address_port local(ip_text_to_bytes(shared_string("198.51.100.1")), 5060);
    access_list_clear();
    access_list_add_temporary(source, 48, false, access_udp, 3600, shared_string());
    const uint64_t received = sip_packets_received;
    srv_run_mutex.lock("BM_ReceivePacket38", 1);
    for (auto _ : state) {
        const shared_string message = incoming_packet_message(connection, packet, source, local, transport);
        pbxsrv_dispatch(message);
    }
    srv_run_mutex.unlock("BM_ReceivePacket38", 2);
    if (sip_packets_received != received)
        state.SkipWithError("a packet of the blocked source went past the access list");
    access_list_clear();
    bus_handlers.to_server = saved;
    state.SetItemsProcessed(int64_t(state.iterations()));
}
BENCHMARK(BM_ReceivePacket38);

} // namespace

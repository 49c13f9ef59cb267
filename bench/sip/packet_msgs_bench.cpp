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

#include <string>

#include "sample_invite.h"

using namespace pbx;

namespace {

// The whole INVITE as it came off the wire.
const std::string invite_text = std::string(bench_sip::invite_head) + "Content-Length: " +
                                std::to_string(sizeof(bench_sip::invite_body) - 1) + "\r\n\r\n" +
                                bench_sip::invite_body;

void BM_ReceivePacket38(benchmark::State& state)
{
    const auto saved = bus_handlers.to_server;
    register_packet_handlers();
    const shared_string packet(invite_text.data(), int(invite_text.size()));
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

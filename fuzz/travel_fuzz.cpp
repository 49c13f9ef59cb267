// Received SIP messages through the call ports' entry. The input is cut at
// NUL bytes into at most six pieces, each a message from 127.0.0.1:5080
// (the first byte of a piece chooses UDP or TLS); requests go to
// travel_forward, responses to travel_backward, in order, so that a piece
// can reach the port an earlier one made. Nothing is answered from outside:
// held calls stay held, ports stay until the end of the input, when every
// port, registration, profile subscription, pending packet and DNS wait is
// dropped again.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "bus/neighbours.h"
#include "bus/queues.h"
#include "callport/call_port.h"
#include "callport/pnp_subscribe.h"
#include "callport/port_table.h"
#include "callport/requests.h"
#include "callport/travel.h"
#include "core/neighbours.h"
#include "callport/rtp_clock.h"
#include "net/dns_resolver.h"
#include "presence/reg_in.h"
#include "sip/dialog_keys.h"
#include "sip/neighbours.h"
#include "sip/pending_packets.h"
#include "callport_fuzz_support.h"

namespace travel_fuzz_cpp {

using namespace pbx;

namespace {

int setup()
{
    callport_fuzz::set_up_port_table("travel_fuzz");
    return 0;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static int ready = setup();
    (void)ready;
    std::vector<shared_string> pieces;
    size_t from = 0;
    for (size_t i = 0; i <= size && pieces.size() < 6; ++i)
        if (i == size || data[i] == 0) {
            pieces.emplace_back(reinterpret_cast<const char*>(data) + from, int(i - from));
            from = i + 1;
        }

    for (const shared_string& piece : pieces) {
        if (piece.empty())
            continue;
        const bool tls = (piece.at(0) & 1) != 0;
        sip_message m = sip_message::from_text(piece.substr_from(1));
        m.source = address_port(shared_string("\x7f\0\0\1", 4), 5080);
        m.local = address_port(shared_string("\x7f\0\0\1", 4), 5060);
        m.transport = tls ? 3 : 1;
        m.connection = tls ? "tls:7" : "udp:1";
        if (m.is_request) {
            m.port = find_port(m.call_id(), m.to().tag(), m.from().tag());
            travel_forward(m);
        } else {
            m.port = find_port(m.call_id(), m.from().tag(), m.to().tag());
            travel_backward(m);
        }
    }

    for (int32_t i = 0; i < port_table_size; ++i)
        if (port_table[size_t(i)].port_index == i)
            call_port::erase_call_port(i);
    if (port_callid_map.size() != 0)
        __builtin_trap();
    registration_map.clear();
    pnp_subscription_map.clear();
    invite_window.clear();
    stop_rtp_clock();
    callport_fuzz::give_up_dns_waits();
    clear_pending_packets();
    callport_fuzz::drain_out_queue("travel_fuzz");
    dialog_ids.clear();
    return 0;
}

} // namespace travel_fuzz_cpp

// Datagrams of a SIP UDP port through the receiver and the receive filter,
// as the control half posts them to the server half, and the same bytes as
// the input of an accepted SIP connection and as a STUN message. The call
// ports, registrar and trunks behind the filter are the seams' defaults;
// the filter's settings ask for every check.
#include <cstddef>
#include <cstdint>

#include "bus/dispatch.h"
#include "bus/neighbours.h"
#include "bus/queues.h"
#include "bus/settings_copy.h"
#include "bus/tlv.h"
#include "core/mutex.h"
#include "net/access_list.h"
#include "net/neighbours.h"
#include "net/udp_socket.h"
#include "sip/receive_filter.h"
#include "sip/sip_sockets.h"
#include "sip/stun_message.h"
#include "web/http_request.h"

namespace receive_filter_fuzz_cpp {

using namespace pbx;

namespace {

void to_filter(const shared_string& connection, const shared_string& packet, const address_port& local,
               const address_port& remote, const shared_string& transport)
{
    srv_run_mutex.lock("receive_filter_fuzz", 1);
    sip_receive_filter(connection, packet, remote, local, transport);
    srv_run_mutex.unlock("receive_filter_fuzz", 2);
}

void setting(const char* name, const char* value)
{
    tlv_builder b;
    b.add(85, shared_string(name));
    b.add(159, shared_string(value));
    soap_setting(b.body());
}

bool prepared = false;

void prepare()
{
    prepared = true;
    net_neighbours.post_incoming_packet = to_filter;
    srv_run_mutex.lock("receive_filter_fuzz", 3);
    setting("ignore_wrong_domain", "true");
    setting("blacklist_user_agent", "sipvicious \"Evil Phone\" friendly-scanner");
    srv_run_mutex.unlock("receive_filter_fuzz", 4);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    if (!prepared)
        prepare();
    const shared_string bytes(reinterpret_cast<const char*>(data + 1), int(size - 1));
    const int mode = data[0] & 3;
    static const char* const transports[] = {"udp", "tcp", "tls", "ws"};
    const address_port source(shared_string("\x7f\x00\x00\x02", 4), 5070);
    const address_port local(shared_string("\x7f\x00\x00\x01", 4), 5060);

    // Every input starts unlisted: a blacklisted source would shut the
    // receivers for the rest of the run.
    access_list_clear();
    failure_records_clear();
    ctrl_run_mutex.lock("receive_filter_fuzz", 5);
    if (mode == 0) {
        udp_socket closed;
        sip_udp_receive(0, closed, bytes, source, local);
    } else {
        http_request r;
        r.tls = mode == 2;
        r.input = bytes;
        on_sip_input(r);
    }
    ctrl_run_mutex.unlock("receive_filter_fuzz", 6);

    // The filter also takes what the web server posts, WebSocket included.
    to_filter(shared_string("tcp:1"), bytes, local, source, shared_string(transports[data[0] >> 2 & 3]));

    const stun_message m = stun_message::from_bytes(bytes, (data[0] & 0x10) != 0);
    m.check_integrity(shared_string("key"));
    m.check_fingerprint();

    // The keep-alive answers and registrar notices the filter posted.
    const auto saved = bus_handlers.to_control;
    bus_handlers.to_control = {};
    ctrl_run_mutex.lock("receive_filter_fuzz", 7);
    telmond_soap();
    ctrl_run_mutex.unlock("receive_filter_fuzz", 8);
    bus_handlers.to_control = saved;
    return 0;
}

} // namespace receive_filter_fuzz_cpp

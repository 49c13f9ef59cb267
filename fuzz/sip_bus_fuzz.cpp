// The signalling message families: message bodies built from what peers
// sent (SIP packets, REGISTERs, MESSAGEs, trunk answers) into the real
// handlers of both halves. The neighbours beyond the bus are fakes that
// read what they are given; SIP UDP sockets are open on loopback (the
// real UDP sender cannot reach beyond it from there), one
// accepted WebSocket connection exists, and trunk, binding and port tables
// hold a few entries.
//
// Input: byte 0 picks the handler; the rest is the message body. A message
// 57 that would open an outbound client connection is not sent (that would
// connect to whatever address the input names); its connection name is
// still read.
#include <cstddef>
#include <cstdint>
#include <iterator>

#include "accounts/instant_messages.h"
#include "accounts/trunk_status.h"
#include "bus/neighbours.h"
#include "bus/notice_msgs.h"
#include "bus/queues.h"
#include "bus/registration_msgs.h"
#include "bus/sip_packets.h"
#include "sip/sip_send.h"
#include "bus/tlv.h"
#include "bus/trunk_msgs.h"
#include "bus/wire_bus.h"
#include "callport/dialog_msgs.h"
#include "callport/pcap_capture.h"
#include "core/encoding.h"
#include "core/settings_reader.h"
#include "net/access_list.h"
#include "net/address.h"
#include "net/client_connection.h"
#include "net/listen_ports.h"
#include "presence/notice_msgs.h"
#include "presence/registration_msgs.h"
#include "sip/neighbours.h"
#include "sip/packet_msgs.h"
#include "sip/trunk_table.h"
#include "web/connection_table.h"
#include "web/http_request.h"

namespace sip_bus_fuzz_cpp {

using namespace pbx;

namespace {

volatile unsigned sink;

void touch(const shared_string& s)
{
    unsigned sum = 0;
    for (int i = 0; i < s.length(); ++i)
        sum += static_cast<unsigned char>(s.at(i));
    sink = sink + sum;
}

void touch(const address_port& a)
{
    touch(a.address);
    sink = sink + unsigned(a.port);
}

shared_string read_setting(int index)
{
    switch (index) {
    case 202: return shared_string("7200");
    case 397: return shared_string(); // no push relay: nothing leaves
    default: return shared_string();
    }
}

void set_up()
{
    wire_bus();
    ctrl_read_registry = read_setting;
    message_bus_neighbours& n = bus_neighbours;
    n.port_in_use = [](int32_t p) { return p == 3 || p == 7; };
    sip_neighbours.send_on_accepted = [](int32_t, bool, bool, int32_t, int32_t, const shared_string& p,
                                         const shared_string& m) { touch(p), touch(m); };
    sip_neighbours.tunnel_send_sip = [](int32_t, const shared_string& p, const address_port& s,
                                        const address_port& d, const shared_string&, int32_t,
                                        int32_t) { touch(p), touch(s), touch(d); };
    sip_udp_sockets[0].open(0, ip_text_to_bytes(shared_string("127.0.0.1")), false);
    sip_udp_sockets[2].open(0, ip_text_to_bytes(shared_string("::1")), false);
    http_request& ws = create_connection();
    ws.kind = connection_websocket;
}

// Whether send_sip_packet would open a client connection for this body.
bool opens_client(const shared_string& body)
{
    shared_string connection, transport;
    tlv_each(body, [&](int tag, const shared_string& v) {
        if (tag == tag_packet_connection)
            connection = v;
        else if (tag == tag_packet_transport)
            transport = v;
    });
    if (connection.empty())
        return !transport.equals("udp");
    return connection.left(4).equals("ctcp") || connection.left(4).equals("ctls");
}

using handler = void (*)(const shared_string& body);

const handler handlers[] = {
    soap_receive_packet, soap_capture_packet, soap_set_pcap, soap_sip_filter,
    soap_register_response, soap_register_policy_set, soap_set_password, soap_set_dialog_credentials,
    soap_setup_trunk, soap_delete_trunk, soap_replicate_domains, soap_send_message,
    soap_send_notify, soap_send_notify_talk, on_register_authorize, on_register_request,
    on_registration_update, on_instant_message, on_trunk_status, soap_admin_email,
    send_sip_packet,
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const bool ready = (set_up(), true);
    (void)ready;
    if (size < 1)
        return 0;
    const shared_string body(reinterpret_cast<const char*>(data) + 1, int(size - 1));
    const handler h = handlers[data[0] % std::size(handlers)];
    if (h == send_sip_packet && opens_client(body))
        return 0;
    h(body);
    // Nothing piles up between inputs.
    fcm_calls.clear();
    client_connections.clear();
    access_list_clear();
    if (trunk_map.size() > 64)
        trunk_map_clear();
    pbxsrv_soap();
    telmond_soap();
    return 0;
}

} // namespace sip_bus_fuzz_cpp

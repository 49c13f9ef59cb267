#include "sip/packet_msgs.h"

#include <charconv>

#include "bus/catalogue.h"
#include "bus/dispatch.h"
#include "bus/queues.h"
#include "bus/sip_packets.h"
#include "bus/tlv.h"
#include "net/address.h"
#include "sip/packet_log.h"
#include "sip/receive_filter.h"
#include "sip/sip_send.h"

namespace pbx {

void register_packet_handlers()
{
    register_bus_handler(bus_direction::to_server, to_server::receive_packet, soap_receive_packet);
    register_bus_handler(bus_direction::to_server, to_server::sip_filter, soap_sip_filter);
    register_bus_handler(bus_direction::to_control, to_control::packet_send, send_sip_packet);
}

void soap_receive_packet(const shared_string& body)
{
    srv_run_mutex.must_own("soap_receive_packet", 0);
    shared_string connection, packet, transport;
    address_port source, destination;
    int64_t arrived = 0;
    // Read where the fields stand: each text kept is made a view of the
    // body in place, the arrival time is read as it stands.
    const char* const bytes = body.data();
    tlv_each_place(body, bytes, [&](int tag, int from, int length) {
        switch (tag) {
        case tag_packet_connection: connection.assign_substr(body, from, length); break;
        case tag_packet_text: packet.assign_substr(body, from, length); break;
        case tag_packet_source: source = tlv_address_group(body.substr(from, length)); break;
        case tag_packet_destination: destination = tlv_address_group(body.substr(from, length)); break;
        case tag_packet_transport: transport.assign_substr(body, from, length); break;
        case tag_packet_arrived: std::from_chars(bytes + from, bytes + from + length, arrived); break;
        default: break;
        }
    });
    sip_receive_filter(connection, packet, source, destination, transport, arrived);
}

void soap_sip_filter(const shared_string& body)
{
    srv_run_mutex.must_own("soap_sip_filter", 0);
    int32_t domain = 0;
    shared_string text;
    tlv_each(body, [&](int tag, const shared_string& v) {
        if (tag == tag_filter_domain)
            domain = tlv_int(v);
        else if (tag == tag_filter_text)
            text = v;
    });
    // The filter outlives the message: its own copy of the text.
    text.isolate();
    srv_set_sip_log_filter(domain, text);
}

} // namespace pbx

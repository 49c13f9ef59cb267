#include "sip/wire.h"

#include "bus/neighbours.h"
#include "bus/sip_packets.h"
#include "db/neighbours.h"
#include "net/neighbours.h"
#include "sip/neighbours.h"
#include "sip/name_addr.h"
#include "sip/packet_assembly.h"
#include "sip/packet_log.h"
#include "sip/sip_message.h"
#include "web/neighbours.h"

namespace pbx {

bool name_addr_number(const shared_string& text, shared_string& display, shared_string& number)
{
    const name_addr value = name_addr::from_text(text);
    const sip_uri& uri = value.uri();
    if (uri.to_string().empty())
        return false;
    display = value.display_name();
    number = uri.number();
    return true;
}

shared_string name_addr_with_number(const shared_string& text, const shared_string& display,
                                    const shared_string& number)
{
    name_addr value = name_addr::from_text(text);
    value.set_display_name(display);
    sip_uri& uri = value.uri();
    if (uri.scheme().equals("tel"))
        uri.set_host(number);
    else
        uri.set_user(number);
    value.mark_changed();
    return value.text();
}

bool read_sip_packet(const shared_string& packet, sip_packet_summary& out)
{
    const sip_message message = sip_message::from_text(packet);
    if (message.method.empty())
        return false;
    const sip_uri& from = message.from().uri();
    if (from.to_string().empty())
        return false;
    out.first_word = message.is_request ? message.method : shared_string(int(message.status));
    out.from_scheme = from.scheme();
    out.from_user = from.user();
    out.from_host = from.host();
    return true;
}

void wire_sip()
{
    db_neighbours.name_addr_number = name_addr_number;
    db_neighbours.name_addr_with_number = name_addr_with_number;
    net_neighbours.read_sip_packet = read_sip_packet;
    net_neighbours.assemble_sip_packet = assemble_sip_packet;
    net_neighbours.log_sip_packet = log_sip_packet;
    bus_neighbours.reload_sip_ip_representations = srv_reload_sip_ip_representations;
    bus_neighbours.set_sip_log_filter = srv_set_sip_log_filter;
    sip_neighbours.post_packet_capture = post_packet_capture;
    web_dispatch.in_sip_watchlist = in_sip_watchlist;
}

} // namespace pbx

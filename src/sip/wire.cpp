#include "sip/wire.h"

#include "bus/neighbours.h"
#include "bus/sip_packets.h"
#include "core/neighbours.h"
#include "db/neighbours.h"
#include "net/neighbours.h"
#include "sip/neighbours.h"
#include "sip/name_addr.h"
#include "sip/packet_assembly.h"
#include "sip/dialog_keys.h"
#include "sip/digest_auth.h"
#include "sip/packet_log.h"
#include "sip/packet_msgs.h"
#include "sip/pending_packets.h"
#include "sip/receive_filter.h"
#include "sip/sip_sockets.h"
#include "sip/stun_message.h"
#include "sip/sip_message.h"
#include "sip/transactions.h"
#include "sip/trunk_table.h"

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
    // The send path: the whole pending packet record goes with its last
    // reference; a server reset empties the pending packet table; the
    // dialog keys are entered and removed by their owners.
    neighbours.destroy_pending_packet = destroy_sip_pending_packet;
    bus_neighbours.clear_pending_transactions = clear_pending_packets;
    // The SIP sockets: datagrams of the SIP UDP ports and input of accepted
    // SIP connections are framed here and posted to the receive filter
    // (message 38, registered below); outbound client connections come up
    // and send their queue here; STUN through a tunnel is answered
    // with the same Binding response as on the SIP ports.
    net_neighbours.check_connected = sip_check_connected;
    // The server half's trunks and domain names: messages 59, 13, 45, 47
    // and 40.
    register_trunk_handlers();
    // Received packets (message 38), the domains' SIP log filters
    // (message 75) and the packets to send (message 57).
    register_packet_handlers();
}

} // namespace pbx

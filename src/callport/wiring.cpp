#include "callport/wiring.h"

#include <vector>

#include "bus/call_setup.h"
#include "bus/catalogue.h"
#include "bus/dispatch.h"
#include "bus/neighbours.h"
#include "callport/call_setup.h"
#include "callport/dialog_msgs.h"
#include "callport/incall_msgs.h"
#include "callport/media_cmds.h"
#include "callport/media_conn_msgs.h"
#include "callport/neighbours.h"
#include "callport/pnp_subscribe.h"
#include "callport/port_table.h"
#include "callport/relay_sdp.h"
#include "callport/requests.h"
#include "callport/srv_commands.h"
#include "callport/travel.h"
#include "callport/wrtc_dtls.h"
#include "sip/neighbours.h"
#include "sip/receive_filter.h"

namespace pbx {

namespace {

bool wiring_port_in_use(int32_t index)
{
    const call_port* port = port_at(index);
    return port && port->port_index == index;
}

int32_t call_id_port(const shared_string& call_id)
{
    const auto [first, last] = port_callid_map.equal_range(call_id);
    return first == last ? -1 : first->second;
}

void call_id_ports(std::vector<int32_t>& out)
{
    out.clear();
    for (const auto& [call_id, index] : port_callid_map)
        out.push_back(index);
}

void clear_call_id_map() { port_callid_map.clear(); }

bool port_sending_rtp(int32_t index)
{
    const call_port* port = port_at(index);
    return port && port->port_index == index && port->sending;
}

// The SIP side's hangup and INFO of a port in use.
void hangup_port(int32_t index, const shared_string& reason)
{
    call_port* port = port_at(index);
    if (port && port->port_index == index)
        port->hangup(reason);
}

// The stored digest challenge of a port in use, which the SIP core answers
// and keeps up to date.
sip_auth_challenge* port_challenge(int32_t index)
{
    call_port* port = port_at(index);
    return port && port->port_index == index ? &port->digest : nullptr;
}

// The SIP core ends a port whose final answer was never acknowledged.
shared_string port_end_report(int32_t index, const shared_string& hangup, const shared_string& release)
{
    call_port* port = port_at(index);
    if (!port || port->port_index != index)
        return shared_string();
    return port->end_report(hangup, release);
}

// The server commands of the bus that change call ports.
void register_bus_commands()
{
    const auto command = [](int type, bus_handler handler) {
        register_bus_handler(bus_direction::to_server, type, handler);
    };
    namespace t = to_server;
    // A call's set-up: the decision on a new caller, the start of a dialog.
    command(t::call_authenticated, soap_call_authenticated);
    command(t::start_dialog_set, soap_start_dialog_set);
    // In a call: the dialog state a port shows, REFERs and re-INVITEs.
    register_incall_commands();
    // What a browser call's DTLS handshake sends or sets up (message 26).
    register_wrtc_dtls_output();
    // Media paths between ports, listeners and codec preferences.
    register_media_connections();
    // The small port commands: connection, caller id, mute, fax tone
    // detection, playback speed, moving state, advice of charge, erasing a
    // port, ending a profile subscription.
    register_server_commands();
    // Prompts, music on hold, recordings, announcements and fax reception.
    register_media_commands();
    // New credentials for the requests of a port's dialog, and the
    // talk/hold NOTIFY in it.
    register_dialog_msg_handlers();
}

} // namespace

void wire_callport()
{
    // The bus's commands that the call ports carry out.
    register_bus_commands();

    sip_neighbours.call_port_challenge = port_challenge;
    // The bus resolves call port references and resets the server half
    // through the table and its Call-ID map.
    bus_neighbours.port_in_use = wiring_port_in_use;
    bus_neighbours.call_id_port = call_id_port;
    bus_neighbours.call_id_ports = call_id_ports;
    bus_neighbours.clear_call_id_map = clear_call_id_map;
    bus_neighbours.erase_call_port = call_port::erase_call_port;
    // The media CPU meter counts the ports that send RTP.
    bus_neighbours.port_sending_rtp = port_sending_rtp;
    // The bus's commands end calls through the ports' SIP side; an erased
    // port's listeners are hung up through it.
    bus_neighbours.hangup = hangup_port;

    // The answers the SIP core makes up itself and the answers it receives
    // come back to the ports.
    sip_neighbours.travel_backward = travel_backward;
    // The receive filter hands on each request it passes; the ports read
    // the parsed message, not its text.
    sip_neighbours.travel_forward = [](sip_message& request, const shared_string&) { travel_forward(request); };
    // One User-Agent text for every answer of the system.
    sip_neighbours.user_agent = user_agent;
    // The SIP core's end of an unacknowledged answer reports through the
    // ports and the bus.
    sip_neighbours.vq_session_report = port_end_report;
    // The SIP core's send path and transaction layer read the port table:
    // a port's Call-ID, domain and RTP port, its connect time, and the
    // hangup or removal of the port whose answer was never acknowledged.
    sip_neighbours.call_port_info = call_port_info;
    // The receive filter notes the port of each packet's dialog and lets a
    // request of an unknown domain pass when a port has its Call-ID.
    sip_neighbours.has_call_port = has_call_id_port;
    sip_neighbours.find_call_port = find_port;
    sip_neighbours.call_port_connected_at = call_port_connected_at;
    sip_neighbours.hangup_call_port = hangup_call_port;
    sip_neighbours.erase_call_port = call_port::erase_call_port;
}

} // namespace pbx

#include "callport/wiring.h"

#include <vector>

#include "bus/neighbours.h"
#include "callport/neighbours.h"
#include "callport/port_table.h"
#include "media/neighbours.h"
#include "sip/neighbours.h"

namespace pbx {

namespace {

bool port_in_use(int32_t index)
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

void send_port_info(int32_t index, const shared_string& body)
{
    call_port* port = port_at(index);
    if (port && port->port_index == index)
        port->send_info(body);
}

// The stored digest challenge of a port in use, which the SIP core answers
// and keeps up to date.
sip_auth_challenge* port_challenge(int32_t index)
{
    call_port* port = port_at(index);
    return port && port->port_index == index ? &port->digest : nullptr;
}

// The media side's calls into the port's dialog.
void send_dialog_request(call_port& port, sip_message& request) { port.send_request(request); }
void expand_own_route(call_port& port) { port.expand_route(); }

void hangup_listener(call_port& port, const shared_string& reason) { port.hangup(reason); }

} // namespace

void wire_callport()
{
    sip_neighbours.call_port_challenge = port_challenge;
    media_neighbours.send_request = send_dialog_request;
    media_neighbours.expand_route = expand_own_route;
    // The bus resolves call port references and resets the server half
    // through the table and its Call-ID map.
    bus_neighbours.port_in_use = port_in_use;
    bus_neighbours.call_id_port = call_id_port;
    bus_neighbours.call_id_ports = call_id_ports;
    bus_neighbours.clear_call_id_map = clear_call_id_map;
    bus_neighbours.erase_call_port = call_port::erase_call_port;
    // The media CPU meter counts the ports that send RTP.
    bus_neighbours.port_sending_rtp = port_sending_rtp;
    // The bus's commands end calls and send advice of charge through the
    // ports' SIP side; an erased port's listeners are hung up through it.
    bus_neighbours.hangup = hangup_port;
    bus_neighbours.send_info = send_port_info;
    callport_neighbours.hangup = hangup_listener;
}

} // namespace pbx

#pragma once
// Start-up: assigns the SIP core's services to the seams of the subsystems
// below that call them.
#include <cstdint>

#include "core/shared_string.h"

namespace pbx {

struct sip_packet_summary;

// The number masking of the table database (db_neighbours.name_addr_number
// and name_addr_with_number); the network base's reading of received SIP
// (read_sip_packet), assembly of queued packets (assemble_sip_packet) and
// packet log (log_sip_packet); the settings copy's reload of the
// server-side IP-representation table; the server half's domain log
// filters (message 75). The send path's hooks: the core's destroy hook of
// pending packets, the server reset's emptying of the pending packet table,
// the dialog keys of the call port table. The SIP sockets: the main
// loop's datagrams of the SIP UDP ports, the web server's SIP connections
// (on_sip_input) and STUN through a tunnel, the handlers of message 57 (sending)
// and message 38 (the receive filter), the outbound client connections'
// check_connected, and the count of received packets for the reports. The
// trunk table's handlers of messages 59, 13, 45, 47 and 40.
void wire_sip();

// The adapters wire_sip assigns. name_addr_number reads text as a
// name-address: its display name and its number (the host of a "tel" URI,
// else the user); false when the text holds no URI. name_addr_with_number
// reads text again, sets the display name, puts number back where it was
// read from and writes the value out from its parts.
bool name_addr_number(const shared_string& text, shared_string& display, shared_string& number);
shared_string name_addr_with_number(const shared_string& text, const shared_string& display,
                                    const shared_string& number);
// Reads any bytes as a SIP message: true, with the method (or the status
// code) and the From URI's scheme, user and host, when they form a message
// with a method and a From URI.
bool read_sip_packet(const shared_string& packet, sip_packet_summary& out);

} // namespace pbx

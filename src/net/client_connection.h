#pragma once
// Outbound SIP client connections: when the SIP core sends over TCP or TLS
// to an address to which no accepted connection leads, the system opens a
// client_connection of its own (transport labels "ctcp" and "ctls"). It
// carries SIP both ways: queued packets go out on it, and every complete
// message that arrives is handed to the SIP core (post_incoming_packet).
//
// TLS client connections verify the server: without a server name (the
// trunk's host name) every handshake fails with alert 46, so trunks reached
// over TLS must be configured with a name.
//
// Control half only, under ctrl_run_mutex: the main loop's duties
// (client_connections_add_to_set, client_connections_handle) and the
// handler of bus message 57.
#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include "core/shared_string.h"
#include "crypto/tls/tls_connection.h"
#include "net/address.h"
#include "net/address_order.h"
#include "net/tcp_socket.h"

namespace pbx {

namespace plat {
class poll_set;
}

// A packet waiting to be sent, in the SIP core's internal form.
struct client_pending_packet {
    int number1 = 0; // the domain id (0: none), for the domain's SIP log
    int number2 = 0; // the call port reference, for the port's capture
    shared_string message; // the bus-encoded packet
    shared_string extra;   // the media port text, empty for none
};

class client_connection {
public:
    address_port remote;
    tcp_connection tcp;
    tls_connection tls;
    uint8_t tls_flag = 0;
    uint8_t connected = 0;
    uint8_t closed = 0;
    shared_string server_name;
    shared_string certificate_domain;
    shared_string input;
    std::vector<client_pending_packet> pending;

    // Appends a pending packet; on an established connection the queue goes
    // out at once (check_connected).
    void queue_packet(int number1, int number2, const shared_string& message, const shared_string& extra);
    void on_readable();
    // Splits the input into messages and posts each to the SIP core.
    void process_input();
    // "tls" or "tcp".
    shared_string transport() const { return shared_string(tls_flag ? "tls" : "tcp"); }
};

extern std::map<address_port, std::unique_ptr<client_connection>, address_port_less> client_connections;

// The connection for remote, created when missing.
client_connection& client_connection_get(const address_port& remote);
// Creates the connection and starts its TCP connection.
client_connection& client_connect(const address_port& remote, bool tls, const shared_string& server_name,
                                   const shared_string& certificate_domain);

// The steps that check_connected shares with its owner in the SIP core.
// client_connection_start brings a connection that is not yet connected
// up: without a socket it logs "Connection error to %s:%s", sets the closed
// flag and returns false; else it logs "Connected to %s:%s", sets the
// connected flag and, on TLS, prepares the engine as a client (system TLS
// settings, log prefix "SIP <remote>: ", server name and certificate domain)
// and starts the handshake. True for a connected connection.
bool client_connection_start(client_connection& connection);
// Sends the pending packets with local as the local end in order
// (assemble_sip_packet for the connection's transport, encrypted on TLS,
// each logged with log_sip_packet as "Tx") and empties the queue; with none
// pending, pushes out what the socket (and the TLS engine) still holds.
void client_connection_send_pending(client_connection& connection, const address_port& local);

// The default of net_neighbours.check_connected: on the first writability
// logs "Connected to %s:%s", sets the connected flag, prepares TLS as a
// client and sends the pending packets (or logs "Connection error to %s:%s"
// and sets the closed flag without a socket); on an established connection
// sends the pending packets (assemble_sip_packet, encrypted on TLS, logged
// with log_sip_packet) or flushes output.
void client_connection_check_connected(client_connection& connection);

// The main loop's duties.
void client_connections_add_to_set(plat::poll_set& set);
void client_connections_handle(const plat::poll_set& set);

} // namespace pbx

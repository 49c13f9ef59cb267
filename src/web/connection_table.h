#pragma once
// The connection table: every connection object of the web server, owned by
// one ordered map keyed by a running connection id that starts at 1 and is
// never reused. A connection object stays in its map node and never moves
// while it exists. Code that keeps a connection beyond one call keeps its
// id; a lookup that finds nothing means the connection is gone.
//
// Control half only, under ctrl_run_mutex; the table has no lock of its own.
#include <cstdint>
#include <map>
#include <vector>

#include "core/shared_string.h"
#include "net/address.h"
#include "net/address_order.h"
#include "presence/neighbours.h"
#include "sip/sip_settings.h"
#include "web/http_request.h"

namespace pbx {

// Setting indexes read by the connection code.
constexpr int setting_allowed_origins = 185;   // blank-separated origins, default empty
constexpr int setting_max_tcp_length = 295;
constexpr int setting_tunnel_peers = 396;      // network list, default empty

// Connection id -> connection, in ascending id order. Never destroyed.
extern std::map<int32_t, http_request>& connection_table;
// The id of the next connection; 0 never names one.
extern int32_t next_connection_id;
// Remote address and port of a connection that arrived through an accepted
// tunnel connection -> its id.
extern std::map<address_port, int32_t, address_port_less> tunnel_keys;

// A new connection in the table under next_connection_id, which is then
// incremented; its id field is set.
http_request& create_connection();
// The connection with that id, or null.
http_request* find_connection(int32_t id);
// Logs, detaches and destroys the connection with that id; an id that is
// not in the table does nothing. Also the callback of every idle timer.
void delete_connection(int32_t id);

// Bus message 65: the TCP or TLS connection ("tcp:<id>", "tls:<id>") that a
// call's SIP uses keeps open at least that many seconds. Other names do
// nothing. Control half, under ctrl_run_mutex.
void on_connection_timeout(const shared_string& body);
// The number of open connections.
int open_connection_count();

// Calls fn(http_request&) for every WebSocket connection, in id order.
// Sending may close a connection: the walk finds each next id again, so
// fn may end the connection it was given.
template <class Fn>
void for_each_websocket(Fn fn)
{
    for (auto it = connection_table.begin(); it != connection_table.end();) {
        const int32_t id = it->first;
        if (it->second.kind == connection_websocket)
            fn(it->second);
        it = connection_table.upper_bound(id);
    }
}

// The WebSocket connections as the presence pushes see them, in id order
// (presence_neighbours.web_clients).
std::vector<web_client> websocket_clients();
// Sends the text as a WebSocket text message on the connection with that
// id; an id that names no connection does nothing.
void send_websocket_text(int32_t id, const shared_string& text);
// The account of the connection with that id; 0 when there is none.
int32_t connection_account(int32_t id);

// The score a refused client is reported with: 4 for the name of a domain
// other than the one "localhost" resolves to, 16 otherwise.
int get_dos_score(const shared_string& host);

// A new connection that travels inside a tunnel: a socket record of its
// own without a socket, with both ends, the TLS flag and the kind, and its
// TLS engine in the server role. The caller names the carrying tunnel in
// the record (tunnel or tunnel_name).
http_request& create_tunnelled_connection(const address_port& remote, const address_port& local, bool tls,
                                          int kind);

// Creates the connection object of a connection that the outbound tunnel
// forwards (tunnel key, remote and local ends, TLS flag): kind undetermined,
// its socket record carried by the tunnel. Returns its id.
int accept_tunnelled_connection(const shared_string& tunnel_key, const address_port& remote,
                                const address_port& local, bool tls);

// Whether the connection reference ("tcp:" or "tls:" and a connection id)
// names an open WebSocket connection.
bool is_connection_of_kind6(const shared_string& connection);

} // namespace pbx

#pragma once
// Plain outbound TCP connections, one per target host and port: one-way
// deliveries of text (CDR lines, plain_connect) and the tunnel client. The
// tunnel client connects the system to the tunnel server of the setting
// tunnel_server, which forwards to it the TCP connections of its own
// clients; each forwarded connection becomes a connection object of the web
// server, and what the system sends on it goes back through the tunnel.
//
// A delivery connection drops its queued data when the name does not
// resolve or the connection is lost; callers that need delivery retry.
//
// The tunnel connection survives losses: every 30 seconds its timer sends
// the keep-alive (4 0 0 0) while connected, and otherwise connects anew
// (resolving the name again when needed) and sends the opening request.
//
// Forwarded connections that claim a loopback, unspecified or own-host
// address are refused: the tunnel server is an unauthenticated peer, and
// such an address would inherit local trust.
//
// Control half only, under ctrl_run_mutex; timers on ctrl_timer_queue.
#include <cstdint>
#include <map>
#include <memory>

#include "core/shared_string.h"
#include "core/timeout.h"
#include "net/address.h"
#include "net/address_order.h"
#include "net/tcp_socket.h"

namespace pbx {

namespace plat {
class poll_set;
}

// Setting indexes read here.
constexpr int setting_sys_adr = 71;
constexpr int setting_http_threads = 112;   // default 500
constexpr int setting_web_timeout = 180;    // default 60
constexpr int setting_max_tcp_keep = 296;   // default 1000
constexpr int setting_tunnel_server = 393;

// Seconds between the tunnel timer's runs.
constexpr int tunnel_interval_seconds = 30;

class plain_connection {
public:
    enum state_type { idle = 0, resolving = 1, connecting = 2, connected = 3, failed = 4 };

    shared_string key;
    shared_string host;
    int port = 0;
    int domain = 0;
    shared_string resolved_address;
    tcp_connection tcp;
    shared_string send_buffer;
    shared_string receive_buffer;
    int state = idle;
    uint8_t tunnel = 0;
    timeout timer;

    void send(const shared_string& data);
    void connect();
    void on_dns(const shared_string& type, const shared_string& dns_host, const shared_string& answer);
    void on_lost();
    // Data arrived on the connection.
    void on_receive(const shared_string& data);
};

extern std::map<shared_string, std::unique_ptr<plain_connection>> plain_connections;
// Remote address and port of a forwarded connection -> its connection id.
extern std::map<address_port, int, address_port_less> tunnelled_connections;

// Queues data for host:port.
void plain_connect(int domain, const shared_string& host, int port, const shared_string& data);
// Opens the tunnel client connection; an existing tunnel counts as lost.
void tunnel_connect(const shared_string& host, int port);
// "GET / HTTP/1.1\r\nHost: <tunnel_server>\r\nTunnel-Domain: <domain>\r\n\r\n".
shared_string tunnel_request_text();
// Sends data of a forwarded connection back through the tunnel with that
// key (empty data closes it at the server).
void tunnel_send_data(const shared_string& tunnel_key, const address_port& remote, const shared_string& data);
// One frame of outer type 4 (plain) or 5 (TLS) from the tunnel server.
void accept_tcp_connection(plain_connection& tunnel, int outer_type, const shared_string& payload);
// The tunnel timer's callback.
void tunnel_timer(const shared_string& key);
// The DNS answer for the connection key (the rest of the tag "pc <key>").
void plain_on_dns(const shared_string& key, const shared_string& type, const shared_string& host,
                  const shared_string& answer);

// True for addresses that a forwarded connection may not claim: loopback,
// unspecified, or one of the host's own interface addresses.
bool tunnel_address_refused(const shared_string& address);

// The main loop's duties.
void plain_connections_add_to_set(plat::poll_set& set);
void plain_connections_handle(const plat::poll_set& set);

} // namespace pbx

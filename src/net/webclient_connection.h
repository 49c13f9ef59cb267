#pragma once
// Carries the web client's requests to their servers. Requests for the same
// target (scheme and address) share one webclient_connection, which works
// through its queue one request at a time: it resolves the host through the
// server half's resolver (post_dns_request, answered to webclient_on_dns),
// opens a TCP connection, starts TLS for "https", checks the name in the
// server's certificate, sends the request, collects the response, calls the
// request's callback and goes on with the next request over the same
// connection. Failures become the client's own status codes: 404 (no
// address), 408 (time-out after every try), 500 (closed without a response,
// or a malformed chunked response), 503 (TLS failure or certificate name
// mismatch).
//
// HTTPS and names: the host name goes to the server as SNI and is checked
// against the certificate's names (a "*." name covers exactly one label).
// An IP literal is never sent as SNI; with the check-name flag set such a
// request fails (503), since the handshake cannot verify it without a name.
//
// Control half only, under ctrl_run_mutex: the main loop's duties
// (webclient_add_to_set, webclient_handle) and the timers on
// ctrl_timer_queue.
#include <cstdint>
#include <deque>
#include <map>
#include <memory>

#include "core/shared_string.h"
#include "core/timeout.h"
#include "crypto/tls/tls_connection.h"
#include "net/tcp_socket.h"
#include "net/web_client.h"

namespace pbx {

namespace plat {
class poll_set;
}

// Setting index read here.
constexpr int setting_max_web_requests = 167; // default 500

class webclient_connection {
public:
    enum state_type { idle = 0, resolving = 1, connecting = 2, waiting = 3 };

    shared_string key;
    std::deque<web_request> queue;
    tcp_connection tcp;
    uint8_t tls_flag = 0;
    tls_connection tls;
    shared_string resolved_address;
    int port = 0;
    shared_string receive_buffer;
    shared_string head;
    shared_string body;
    int state = idle;
    uint8_t name_verified = 0;
    // Set once any response byte of the current exchange has arrived.
    uint8_t received = 0;
    timeout timer;

    void start_next();
    void on_dns(const shared_string& type, const shared_string& host, const shared_string& answer);
    void connect();
    void send_request(bool new_connection);
    void on_receive(const shared_string& data);
    void on_disconnect();
    static void on_timeout(const shared_string& key);
    void finish(int status, const shared_string& response_body, const header_list& headers);
    void fail(int status) { finish(status, shared_string(), header_list()); }

    // The domain of the request at the head of the queue (0 when none).
    int domain() const { return queue.empty() ? 0 : queue.front().domain; }

private:
    // Sends what the TLS engine has to send; false when the connection
    // failed on the way (the request is then answered).
    void flush_tls();
    // The response part of on_receive; after the certificate checks.
    void process_buffer();
};

extern std::map<shared_string, std::unique_ptr<webclient_connection>> webclient_connections;
// Address -> requests queued for it since start (dropped ones included).
extern std::map<shared_string, int> webclient_request_counts;

// The connection for key, created when missing.
webclient_connection& webclient_connection_get(const shared_string& key);
// Counts the request, logs the queue and appends it, or drops it when
// max_web_requests requests already wait (then false).
bool webclient_queue(webclient_connection& connection, const web_request& request);
// The DNS answer for the connection key (the rest of the tag "wc <key>").
void webclient_on_dns(const shared_string& key, const shared_string& type, const shared_string& host,
                      const shared_string& answer);
// The total queued over all connections, then " address:count" per address.
shared_string web_requests_size();

// The main loop's duties: read interest for every connection with a socket,
// write interest while connecting or with output pending; then the
// readiness handling and the removal of finished connections.
void webclient_add_to_set(plat::poll_set& set);
void webclient_handle(const plat::poll_set& set);

// Logging of the web client: the global log and, for a domain above 0, the
// domain's log.
bool webclient_log_on(int domain, int level);
void webclient_log(int domain, int level, const shared_string& text, const shared_string& extra = shared_string());

// Sends an upload file after the request head, in blocks (through TLS on
// TLS connections); a file that cannot be opened sends nothing.
void webclient_send_file(webclient_connection& connection, const shared_string& path);

} // namespace pbx

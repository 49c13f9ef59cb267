/*
 * Carries outbound text and tunnel frames over a table of connections keyed by "host:port". Data
 * enters through send, which takes a connection through name resolution to connecting;
 * plain_connections_handle then completes the connect, flushes the queue and feeds received bytes
 * to on_receive. Frames from the tunnel server go on to accept_tcp_connection, which maps a remote
 * end to a web server connection id, and tunnel_send_data wraps the answers. Losses meet in
 * on_lost: a delivery is marked failed for the later sweep, a tunnel waits for its timer.
 */
#include "net/plain_connection.h"

#include <netinet/in.h>
#include <sys/socket.h>

#include "core/encoding.h"
#include "core/format_text.h"
#include "core/logging.h"
#include "core/settings_reader.h"
#include "core/usage.h"
#include "net/access_list.h"
#include "net/ip_utils.h"
#include "net/neighbours.h"
#include "net/tunnel_frame.h"
#include "net/webclient_connection.h"
#include "plat/clock.h"
#include "plat/poll_set.h"

namespace pbx {

std::map<shared_string, std::unique_ptr<plain_connection>> plain_connections;
// An entry is made when a forwarded connection is accepted and goes when empty data passes in
// either direction. Id 0 means not taken and is never stored.
std::map<address_port, int, address_port_less> tunnelled_connections;

namespace {

constexpr int64_t tunnel_interval_ticks = int64_t(tunnel_interval_seconds) * plat::counter_frequency;


void log_webserver(int level, const shared_string& text)
{
    log_add_message_global(0, text, shared_string(), log_category_webserver, level);
}

// Zero and negative values give the fallback too, so the result is positive whenever the fallback
// is; accept_tcp_connection divides by such a number.
int setting_number(int index, int fallback)
{
    const int n = ctrl_read_registry(index).to_int();
    return n > 0 ? n : fallback;
}

// The callback carries the key, not a pointer, so a run that comes after the connection has left
// the table finds nothing and ends.
void arm_tunnel_timer(plain_connection& c)
{
    c.timer.callback(ctrl_timer_queue, tunnel_interval_ticks, callback_argument(&tunnel_timer, c.key));
}

bool is_loopback(const shared_string& a)
{
    static const char mapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, char(0xFF), char(0xFF)};
    if (a.length() == 4)
        return a.at(0) == 127;
    if (a.length() != 16)
        return false;
    if (a.left(12).equals(mapped, 12))
        return a.at(12) == 127 || a.substr(12, 4).equals("\0\0\0\0", 4);
    for (int i = 0; i < 15; ++i)
        if (a.at(i) != 0)
            return false;
    return a.at(15) == 1;
}

} // namespace

bool tunnel_address_refused(const shared_string& address)
{
    if (address.length() != 4 && address.length() != 16)
        return true;
    if (is_unspecified_address(address) || is_loopback(address))
        return true;
    bool own = false;
    utils_mutex.lock("tunnel_address_refused", 1);
    // The loop runs to its end instead of returning at a match, because utils_mutex is released by
    // hand below.
    for (const auto& [index, record] : interface_table)
        if (record.address.equals(address))
            own = true;
    utils_mutex.unlock("tunnel_address_refused", 2);
    return own;
}

// ---- deliveries ----

void plain_connect(int domain, const shared_string& host, int port, const shared_string& data)
{
    if (host.empty()) {
        if (webclient_log_on(domain, 2))
            webclient_log(domain, 2, shared_string("Plain address is empty"));
        return;
    }
    shared_string key;
    format_text(key, "%s:%d", 2, format_arg_string(host), format_arg_int(port));
    auto& slot = plain_connections[key];
    // A failed delivery stays in the table until the next sweep, so new text for the same target
    // gets a fresh object here. Otherwise the text joins the existing connection's queue.
    if (!slot || (slot->state == plain_connection::failed && !slot->tunnel)) {
        slot = std::make_unique<plain_connection>();
        slot->key = key;
        slot->host = host;
        slot->port = port;
    }
    slot->domain = domain;
    slot->send(data);
}

// Text waits in send_buffer only while there is no socket; with an open handle it passes to tcp
// and the buffer is emptied. Empty data is therefore a plain flush, which plain_connections_handle
// uses once the connect completes.
void plain_connection::send(const shared_string& data)
{
    send_buffer.append(data);
    if (!resolved_address.empty()) {
        if (tcp.handle() >= 0) {
            if (!send_buffer.empty())
                tcp.send(send_buffer);
            send_buffer.clear();
        } else if (state != failed) {
            // Never connected, or the connection was lost: connect anew.
            connect();
        }
        return;
    }
    if (is_ip_text(host)) {
        resolved_address = host;
        connect();
        return;
    }
    if (state == resolving)
        return; // the answer to the pending question comes
    state = resolving;
    if (net_neighbours.post_dns_request) {
        shared_string tag("pc ");
        tag.append(key);
        net_neighbours.post_dns_request(host, tag, shared_string("a"));
    }
}

void plain_connection::on_dns(const shared_string& type, const shared_string& dns_host, const shared_string& answer)
{
    if (state != resolving)
        return;
    const shared_string address = answer.field(0, ' ');
    if (type.equals("a")) {
        // With no IPv4 address the same tag asks for IPv6, and the state stays resolving so that
        // the second answer passes the check above. Only an empty AAAA answer gives up.
        if (address.empty()) {
            if (net_neighbours.post_dns_request) {
                shared_string tag("pc ");
                tag.append(key);
                net_neighbours.post_dns_request(dns_host, tag, shared_string("aaaa"));
            }
            return;
        }
        if (webclient_log_on(domain, 7)) {
            shared_string text;
            webclient_log(domain, 7,
                     format_text(text, "%s: DNS %s returned %s", 3, format_arg_string(key),
                                 format_arg_string(type.to_upper()), format_arg_string(address)));
        }
    } else if (type.equals("aaaa")) {
        if (address.empty()) {
            if (webclient_log_on(domain, 3)) {
                shared_string text;
                webclient_log(domain, 3,
                         format_text(text, "%s: DNS %s returned nothing", 2, format_arg_string(key),
                                     format_arg_string(type.to_upper())));
            }
            state = failed;
            send_buffer.clear();
            return;
        }
        if (webclient_log_on(domain, 7)) {
            shared_string text;
            webclient_log(domain, 7,
                     format_text(text, "%s: Connect to %s", 2, format_arg_string(key), format_arg_string(address)));
        }
    } else {
        return;
    }
    resolved_address = address;
    connect();
}

void plain_connection::connect()
{
    if (webclient_log_on(domain, 7)) {
        shared_string text;
        webclient_log(domain, 7,
                 format_text(text, "%s: Connect to %s:%d", 3, format_arg_string(key), format_arg_string(host),
                             format_arg_int(port)));
    }
    // Set before the attempt, because on an immediate failure on_lost replaces it with idle or
    // failed.
    state = connecting;
    tcp.connect(address_port(ip_text_to_bytes(resolved_address), port));
    const int fd = tcp.handle();
    if (fd < 0) {
        on_lost();
        return;
    }
    int one = 1;
    setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &one, sizeof one);
}

// Erases nothing, since callers up the stack still use the object: plain_connect gets here through
// send and connect, plain_connections_handle from inside its loop.
void plain_connection::on_lost()
{
    if (webclient_log_on(domain, 2)) {
        shared_string text;
        webclient_log(domain, 2, format_text(text, "%s: Lost TCP connection", 1, format_arg_string(key)));
    }
    tcp.close();
    if (tunnel) {
        state = idle;
        arm_tunnel_timer(*this);
    } else {
        state = failed;
        send_buffer.clear();
    }
}

void plain_connection::on_receive(const shared_string& data)
{
    if (!tunnel)
        return; // deliveries are one-way
    receive_buffer.append(data);
    int type = 0;
    shared_string payload;
    // TCP may deliver half a frame or several at once. The loop takes whole frames off the buffer
    // and leaves a partial one for the next call; frames of other types are dropped.
    while (read_tunnel_frame(receive_buffer, type, payload))
        if (type == 4 || type == 5)
            accept_tcp_connection(*this, type, payload);
}

void plain_on_dns(const shared_string& key, const shared_string& type, const shared_string& host,
                  const shared_string& answer)
{
    auto it = plain_connections.find(key);
    if (it != plain_connections.end())
        it->second->on_dns(type, host, answer);
}

// ---- the tunnel client ----

shared_string tunnel_request_text()
{
    const shared_string server = ctrl_read_registry(setting_tunnel_server);
    const shared_string sys_adr = ctrl_read_registry(setting_sys_adr);
    shared_string domain =
        net_neighbours.substitute_variables ? net_neighbours.substitute_variables(sys_adr) : sys_adr;
    if (domain.empty())
        domain = server;
    shared_string text;
    return format_text(text, "GET / HTTP/1.1\r\nHost: %s\r\nTunnel-Domain: %s\r\n\r\n", 2,
                       format_arg_string(server), format_arg_string(domain));
}

void tunnel_connect(const shared_string& host, int port)
{
    if (host.empty()) {
        if (log_enabled(log_category_webclient, 2))
            webclient_log(0, 2, shared_string("Tunnel: Address is empty"));
        return;
    }
    shared_string key;
    format_text(key, "%s:%d", 2, format_arg_string(host), format_arg_int(port));
    for (auto& [k, c] : plain_connections) {
        if (!c->tunnel)
            continue;
        // on_lost arms the tunnel's timer, so the clear for a replaced tunnel has to come after
        // it. A tunnel with the same key keeps its object in state idle, and the send below
        // reconnects it.
        c->on_lost();
        if (!k.equals(key)) {
            // Replaced by the new tunnel: it is not opened again.
            c->timer.clear();
            c->tunnel = 0;
            c->state = plain_connection::failed;
        }
    }
    const shared_string request = tunnel_request_text();
    auto& slot = plain_connections[key];
    if (!slot || !slot->tunnel) {
        slot = std::make_unique<plain_connection>();
        slot->key = key;
        slot->host = host;
        slot->port = port;
        slot->tunnel = 1;
    }
    slot->send(request);
    arm_tunnel_timer(*slot);
}

void tunnel_timer(const shared_string& key)
{
    auto it = plain_connections.find(key);
    if (it == plain_connections.end() || !it->second->tunnel)
        return;
    plain_connection& c = *it->second;
    if (c.state == plain_connection::connected) {
        c.send(make_tunnel_frame(4, shared_string()));
    } else {
        // Leftovers would harm the new stream: half a received frame would shift the framing, and
        // queued frames would leave ahead of the opening request.
        c.receive_buffer.clear();
        c.send_buffer.clear();
        if (c.tcp.handle() >= 0 && c.state != plain_connection::connecting)
            c.tcp.close();
        if (c.tcp.handle() < 0) {
            // Connect anew; a name is resolved again.
            if (!is_ip_text(c.host))
                c.resolved_address.clear();
            // send returns early in state resolving, so without this reset a question that was
            // never answered would block every later attempt.
            c.state = plain_connection::idle;
        }
        c.send(tunnel_request_text());
    }
    arm_tunnel_timer(c);
}

void tunnel_send_data(const shared_string& tunnel_key, const address_port& remote, const shared_string& data)
{
    // Empty data closes the stream. Forgetting the remote end lets a later frame from the same
    // address and port start a new connection.
    if (data.empty())
        tunnelled_connections.erase(remote);
    auto it = plain_connections.find(tunnel_key);
    if (it == plain_connections.end())
        return;
    // The result nests as 1(3(remote), 1(data)). The remote end travels as type 3 on this way out,
    // while accept_tcp_connection reads it from type 2.
    shared_string inner = make_tunnel_frame(3, address_record_bytes(remote));
    inner.append(make_tunnel_frame(1, data));
    it->second->send(make_tunnel_frame(1, inner));
}

void accept_tcp_connection(plain_connection& tunnel, int outer_type, const shared_string& payload)
{
    shared_string rest = payload, data, remote_bytes, local_bytes, inner;
    int type = 0;
    // Fields may come in any order, and a repeated one replaces the earlier. A missing data field
    // leaves data empty, which reads as a close.
    while (read_tunnel_frame(rest, type, inner)) {
        if (type == 1)
            data = inner;
        else if (type == 2)
            remote_bytes = inner;
        else if (type == 3)
            local_bytes = inner;
    }
    const address_port remote = address_record_from_bytes(remote_bytes);
    int id = 0;
    auto it = tunnelled_connections.find(remote);
    if (it != tunnelled_connections.end()) {
        id = it->second;
    } else {
        // A close for an unknown remote end, such as one this side has already closed, must not
        // create a connection.
        if (data.empty())
            return;
        if (tunnel_address_refused(remote.address)) {
            if (log_enabled(log_category_webserver, 4)) {
                shared_string text;
                log_webserver(4, format_text(text, "Tunnel: Refused forwarded connection claiming %s", 1,
                                             format_arg_string(ip_to_string(remote.address, true))));
            }
            return;
        }
        // Negative refuses, 0 admits but reports the connection to the access list below, positive
        // admits without a report. A refusal stores no mapping, so the next data from that end is
        // checked again.
        const int check = access_list_check(remote, access_http);
        if (check < 0) {
            if (log_enabled(log_category_webserver, 8)) {
                const int threads = setting_number(setting_http_threads, 500);
                const int keep = setting_number(setting_max_tcp_keep, 1000);
                const int open = net_neighbours.open_connection_count ? net_neighbours.open_connection_count() : 0;
                // With 500 threads, 100 open connections and a limit of 1000 this gives 1000 * 400
                // / 500 = 800. The figure is used in the log line only.
                const int ms = int(int64_t(keep) * (threads - open) / threads);
                shared_string text;
                log_webserver(8, format_text(text, "Accepted connection from blacklisted address %s for %d ms", 2,
                                             format_arg_string(ip_to_string(remote.address, false)),
                                             format_arg_int(ms)));
            }
            return;
        }
        if (!net_neighbours.tunnel_accept)
            return;
        id = net_neighbours.tunnel_accept(tunnel.key, remote, address_record_from_bytes(local_bytes), outer_type == 5);
        if (id == 0)
            return;
        // Stored before the data is handed on, so that an answer which closes the stream at once
        // through tunnel_send_data finds the entry to erase.
        tunnelled_connections[remote] = id;
        if (log_enabled(log_category_webserver, 9)) {
            shared_string text;
            log_webserver(9, format_text(text, "Accept connection %d from %s", 2, format_arg_int(id),
                                         format_arg_string(ip_to_string(remote.address, true))));
        }
        if (check == 0)
            access_list_report_failure(plat::counter_ticks(), remote, 1, access_http, shared_string("accept"),
                                       shared_string());
        if (net_neighbours.http_set_timeout)
            net_neighbours.http_set_timeout(id, setting_number(setting_web_timeout, 60));
    }
    if (data.empty()) {
        tunnelled_connections.erase(remote);
        if (net_neighbours.delete_connection)
            net_neighbours.delete_connection(id);
        return;
    }
    if (net_neighbours.http_set_timeout)
        net_neighbours.http_set_timeout(id, 0);
    if (net_neighbours.http_on_input)
        net_neighbours.http_on_input(id, data);
}

// ---- the main loop's duties ----

void plain_connections_add_to_set(plat::poll_set& set)
{
    for (const auto& [key, c] : plain_connections) {
        const int fd = c->tcp.handle();
        // Write interest is limited to a pending connect, whose completion shows as writable, and
        // to unsent output. An idle socket is nearly always writable and would end every wait at
        // once.
        if (fd >= 0)
            set.add(fd, true, c->state == plain_connection::connecting || c->tcp.wants_write());
    }
}

void plain_connections_handle(const plat::poll_set& set)
{
    usage_enter("Plain client");
    for (auto& [key, cp] : plain_connections) {
        plain_connection& c = *cp;
        const int fd = c.tcp.handle();
        if (fd < 0)
            continue;
        if (fd_is_writable(set, fd)) {
            if (c.state == plain_connection::connecting) {
                c.state = plain_connection::connected;
                c.send(shared_string());
            } else {
                c.tcp.send(shared_string());
            }
            // A send that lost the socket leaves a handle other than fd. The poll result for fd
            // then no longer applies, so the read below is skipped.
            if (c.tcp.handle() != fd) {
                c.on_lost();
                continue;
            }
        }
        if (fd_is_set(set, fd)) {
            const shared_string data = c.tcp.receive();
            // The socket was reported readable, so no data means that the connection ended.
            if (data.empty())
                c.on_lost();
            else
                c.on_receive(data);
        }
    }
    // Failed entries go in a second pass, because erasing the current one inside the loop above
    // would invalidate its iterator and the reference c.
    for (auto it = plain_connections.begin(); it != plain_connections.end();) {
        if (it->second->state == plain_connection::failed)
            it = plain_connections.erase(it);
        else
            ++it;
    }
    usage_leave();
}

} // namespace pbx

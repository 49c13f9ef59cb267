/*
 * Opens and serves outbound SIP connections over TCP or TLS, held in one map by remote address.
 * client_connect starts a connection, and queue_packet collects packets until the main loop finds
 * the socket writable; check_connected then completes the connection and sends the queue. Arriving
 * bytes are decrypted where TLS is on, gathered in input and cut into messages for the SIP core. A
 * failure sets the closed flag, and client_connections_handle removes flagged connections at the
 * end of its round, so a reference to a connection must not be kept beyond that.
 */
#include "net/client_connection.h"

#include <sys/socket.h>

#include "core/encoding.h"
#include "core/format_text.h"
#include "core/logging.h"
#include "core/message_framing.h"
#include "core/usage.h"
#include "crypto/tls/tls_parameters.h"
#include "net/connection_records.h"
#include "net/neighbours.h"
#include "plat/poll_set.h"

namespace pbx {

std::map<address_port, std::unique_ptr<client_connection>, address_port_less> client_connections;

namespace {

void log_sip(int level, const char* format, const char* kind, const address_port& remote)
{
    if (!log_enabled(log_category_sip, level))
        return;
    shared_string text;
    format_text(text, format, 2, format_arg_text(kind), format_arg_string(ip_port_to_string(remote)));
    log_add_message_global(0, text, shared_string(), log_category_sip, level);
}

// The outcome of a non-blocking connect once the socket became writable:
// 0 when it succeeded.
int connect_error(int fd)
{
    // SO_ERROR holds the result of the finished connect. A failing getsockopt gives -1, so that
    // callers can treat every nonzero value as a failed connect.
    int error = 0;
    socklen_t length = sizeof error;
    if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0)
        return -1;
    return error;
}

void check_connected(client_connection& c)
{
    // The SIP core may install its own handler; without one the default in this file does the same
    // duty.
    if (net_neighbours.check_connected)
        net_neighbours.check_connected(c);
    else
        client_connection_check_connected(c);
}

} // namespace

client_connection& client_connection_get(const address_port& remote)
{
    return connection_for(client_connections, remote, &client_connection::remote);
}

client_connection& client_connect(const address_port& remote, bool tls, const shared_string& server_name,
                                   const shared_string& certificate_domain)
{
    const char* kind = tls ? "TLS" : "TCP";
    log_sip(8, "Connect to %s:%s", kind, remote);
    client_connection& c = client_connection_get(remote);
    c.tcp.connect(remote);
    c.tls_flag = tls ? 1 : 0;
    c.server_name = server_name;
    c.certificate_domain = certificate_domain;
    // A connect that fails at once leaves no socket. The record stays in the map, flagged closed,
    // so the returned reference is valid; its packets could no longer be sent and are dropped.
    if (c.tcp.handle() < 0) {
        log_sip(5, "Connect to %s:%s failed", kind, remote);
        c.closed = 1;
        c.pending.clear();
    } else {
        log_sip(8, "Connect to %s:%s done", kind, remote);
    }
    return c;
}

void client_connection::queue_packet(int number1, int number2, const shared_string& message,
                                     const shared_string& extra)
{
    if (closed)
        return;
    // Before the connection is up the packet just waits here; the first writability of the socket
    // sends the queue in order.
    pending.push_back(client_pending_packet{number1, number2, message, extra});
    if (connected)
        check_connected(*this);
}

bool client_connection_start(client_connection& c)
{
    // Runs again at each writability, so an established connection must pass without a second
    // handshake.
    if (c.connected)
        return true;
    if (c.tcp.handle() < 0) {
        log_sip(5, "Connection error to %s:%s", c.tls_flag ? "TLS" : "TCP", c.remote);
        c.closed = 1;
        return false;
    }
    log_sip(8, "Connected to %s:%s", c.tls_flag ? "TLS" : "TCP", c.remote);
    c.connected = 1;
    if (c.tls_flag) {
        // The reset comes first, so that the settings made below apply to the new session.
        c.tls.reset();
        set_tls_parameters(c.tls);
        shared_string label, prefix;
        format_text(label, "SIP %s", 1, format_arg_string(ip_port_to_string(c.remote)));
        c.tls.log_prefix = format_text(prefix, "%s: ", 1, format_arg_string(label));
        // A literal address is not a server name (RFC 6066): the
        // certificate must carry it among its addresses instead.
        const bool literal = is_ip_text(c.server_name);
        c.tls.server_name = literal ? shared_string() : c.server_name;
        c.tls.server_address = literal ? ip_text_to_bytes(c.server_name) : shared_string();
        c.tls.domain = c.certificate_domain;
        c.tls.send_client_hello();
    }
    return true;
}

void client_connection_send_pending(client_connection& c, const address_port& local)
{
    // Sending an empty string queues nothing new but lets the TLS engine and the socket hand over
    // output they still hold.
    if (c.pending.empty()) {
        send_on(c, shared_string());
        return;
    }
    const shared_string transport = c.transport();
    // The peer as the log shows it: none once the socket is gone.
    const address_port remote = c.tcp.handle() < 0 ? address_port() : c.remote;
    for (const client_pending_packet& p : c.pending) {
        shared_string method;
        shared_string wire = net_neighbours.assemble_sip_packet
                                 ? net_neighbours.assemble_sip_packet(p.message, local, p.extra, transport, method)
                                 : p.message;
        // send_on encrypts into a buffer of its own, so wire is still plain text for the log call
        // below.
        send_on(c, wire);
        if (net_neighbours.log_sip_packet)
            net_neighbours.log_sip_packet(p.number1, p.number2, wire, method, "Tx", local, remote);
    }
    c.pending.clear();
}

void client_connection_check_connected(client_connection& c)
{
    if (!client_connection_start(c))
        return;
    // The local end is read after the start, when the socket is known to be connected.
    client_connection_send_pending(c, c.tcp.local_address());
}

void client_connection::on_readable()
{
    const shared_string data = tcp.receive();
    // No data means the connection is over; the record is removed in the sweep of
    // client_connections_handle.
    if (data.empty()) {
        closed = 1;
        return;
    }
    if (tls_flag) {
        shared_string plain, out;
        tls.decrypt(plain, data);
        input.append(plain);
        // Encrypting nothing fetches what decrypt made the engine produce, such as handshake
        // replies. It is sent before failed is tested, so that a last alert can still leave.
        tls.encrypt(out, shared_string());
        if (!out.empty())
            tcp.send(out);
        if (tls.failed) {
            closed = 1;
            return;
        }
    } else {
        input.append(data);
    }
    process_input();
}

void client_connection::process_input()
{
    while (!input.empty()) {
        int skip = 0;
        // Line ends between messages, such as keep-alives, belong to no message: with
        // "\r\n\r\nOPTIONS" skip becomes 4.
        while (skip < input.length() && (input.at(skip) == ' ' || input.at(skip) == '\r' || input.at(skip) == '\n'))
            ++skip;
        input = input.substr_from(skip);
        if (input.empty())
            return;
        // An incomplete message stays in input until on_readable appends more.
        const shared_string message = complete_message(input);
        if (message.empty())
            return;
        input = input.substr_from(message.length());
        if (!net_neighbours.post_incoming_packet)
            continue;
        // The label names the connection by its remote end: an answer sent
        // back by that name leaves on this very connection.
        const address_port local = tcp.local_address();
        shared_string label;
        format_text(label, "%s:%s", 2, format_arg_text(tls_flag ? "ctls" : "ctcp"),
                    format_arg_string(ip_port_to_string(remote)));
        net_neighbours.post_incoming_packet(label, message, local, remote, transport());
    }
}

// ---- the main loop's duties ----

void client_connections_add_to_set(plat::poll_set& set)
{
    for (const auto& [remote, c] : client_connections) {
        const int fd = c->tcp.handle();
        if (c->closed || fd < 0)
            continue;
        // Writability is asked for only during the connect or with output waiting; an idle
        // connected socket is nearly always writable and would keep waking the loop.
        set.add(fd, true, !c->connected || c->tcp.wants_write());
    }
}

void client_connections_handle(const plat::poll_set& set)
{
    usage_enter("SIP client");
    // This pass only sets flags; erasing here would invalidate the iterator the loop stands on.
    for (auto& [remote, cp] : client_connections) {
        client_connection& c = *cp;
        const int fd = c.tcp.handle();
        if (c.closed || fd < 0)
            continue;
        if (fd_is_writable(set, fd)) {
            if (!c.connected && connect_error(fd) != 0) {
                log_sip(5, "Connect to %s:%s failed", c.tls_flag ? "TLS" : "TCP", c.remote);
                c.closed = 1;
                c.pending.clear();
                c.tcp.close();
                continue;
            }
            check_connected(c);
        }
        // check_connected may have closed or exchanged the socket, and the set's readiness counts
        // for the old descriptor alone.
        if (!c.closed && c.tcp.handle() == fd && fd_is_set(set, fd))
            c.on_readable();
    }
    for (auto it = client_connections.begin(); it != client_connections.end();) {
        if (it->second->closed)
            it = client_connections.erase(it);
        else
            ++it;
    }
    usage_leave();
}

} // namespace pbx

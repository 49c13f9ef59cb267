// Tunnel frames on an accepted tunnel connection: the loop over its input,
// the streams and datagrams that the peer forwards, and their answers.
#include "web/tunnel.h"

#include "core/encoding.h"
#include "core/format_text.h"
#include "core/logging.h"
#include "core/message_framing.h"
#include "core/settings_reader.h"
#include "core/time_ms.h"
#include "core/usage.h"
#include "net/access_list.h"
#include "net/neighbours.h"
#include "net/plain_connection.h"
#include "net/tunnel_frame.h"
#include "sip/packet_assembly.h"
#include "sip/packet_log.h"
#include "sip/sip_sockets.h"
#include "web/connection_table.h"
#include "web/http_request.h"
#include "web/neighbours.h"
#include "web/server_log.h"

namespace pbx {

namespace {

// Idle time-out of a tunnel-borne SIP stream, in seconds.
constexpr int tunnel_sip_idle_seconds = 8;

// What a stream frame type says of the port the peer accepted it on.
struct stream_port {
    int kind;
    bool tls;
    int access_type;
};

// Frame types 2 to 7.
constexpr stream_port stream_ports[] = {
    {connection_sip, false, access_tcp},           // SIP over TCP
    {connection_sip, true, access_tcp},            // SIP over TLS
    {connection_undetermined, false, access_http}, // HTTP
    {connection_undetermined, true, access_http},  // HTTPS
    {connection_ldap, false, access_http},         // LDAP
    {connection_ldap, true, access_http},          // LDAPS
};

// The nested frames of a stream or datagram frame: 1 data, 2 remote (or
// source) address, 3 local (or receiving) address. A later frame of a type
// replaces an earlier one; other types are skipped.
struct nested_frames {
    shared_string data;
    address_port remote;
    address_port local;
};

nested_frames read_nested(const shared_string& payload)
{
    nested_frames out;
    shared_string rest = payload, inner, remote_bytes, local_bytes;
    int type = 0;
    while (read_tunnel_frame(rest, type, inner)) {
        if (type == 1)
            out.data = inner;
        else if (type == 2)
            remote_bytes = inner;
        else if (type == 3)
            local_bytes = inner;
    }
    out.remote = address_record_from_bytes(remote_bytes);
    out.local = address_record_from_bytes(local_bytes);
    return out;
}

void tunnel_log_line(int category, int level, const shared_string& text)
{
    log_add_message_global(0, text, shared_string(), category, level);
}

// A listed peer still may not speak for this host or for nobody: a
// loopback, unspecified or own address as source would pass every
// address-based trust of the system.
bool refused_source(const address_port& source)
{
    if (!tunnel_address_refused(source.address))
        return false;
    if (log_enabled(log_category_webserver, 4)) {
        shared_string text;
        tunnel_log_line(log_category_webserver, 4,
                 format_text(text, "Tunnel: Refused forwarded connection claiming %s", 1,
                             format_arg_string(ip_to_string(source.address, true))));
    }
    return true;
}

// Sends frame on the tunnel connection with that id; false when it is gone.
bool send_on_tunnel(int32_t tunnel, const shared_string& frame)
{
    http_request* t = find_connection(tunnel);
    if (!t || t->kind != connection_tunnel)
        return false;
    t->send(frame);
    t->schedule_output();
    return true;
}

// The frame of type with the nested address of the far end, then the bytes.
shared_string addressed_frame(int type, const address_port& address, const shared_string& bytes)
{
    shared_string inner = make_tunnel_frame(3, address_record_bytes(address));
    inner.append(make_tunnel_frame(1, bytes));
    return make_tunnel_frame(type, inner);
}

} // namespace

void tunnel_input(http_request& tunnel, int64_t arrival)
{
    const int32_t id = tunnel.id;
    int type = 0;
    shared_string payload;
    while (read_tunnel_frame(tunnel.input, type, payload)) {
        if (type == 1)
            tunnel.handle_sip_udp(payload);
        else if (type >= 2 && type <= 7)
            tunnel.accept(type, payload, arrival);
        // Nothing that a frame starts deletes the tunnel; an object outside
        // the table (id 0) is the caller's.
        if (id != 0 && find_connection(id) != &tunnel)
            return;
    }
}

void http_request::accept(int type, const shared_string& payload, int64_t arrival)
{
    if (type < 2 || type > 7)
        return;
    const stream_port& port = stream_ports[type - 2];
    const nested_frames frames = read_nested(payload);
    const address_port& remote = frames.remote;

    if (tunnel_keys.find(remote) == tunnel_keys.end()) {
        // An unknown stream that closes: nothing to open.
        if (frames.data.empty())
            return;
        if (refused_source(remote))
            return;
        const int check = access_list_check(remote, port.access_type);
        if (check < 0) {
            if (log_enabled(log_category_webserver, 8)) {
                const int threads = ctrl_read_registry(setting_http_threads).to_int();
                const int keep = ctrl_read_registry(setting_max_tcp_keep).to_int();
                const int hold = threads > 0 ? int(int64_t(keep) * (threads - open_connection_count()) / threads)
                                             : 0;
                shared_string text;
                tunnel_log_line(log_category_webserver, 8,
                         format_text(text, "Accepted connection from blacklisted address %s for %d ms", 2,
                                     format_arg_string(ip_to_string(remote.address, false)),
                                     format_arg_int(hold)));
            }
            return;
        }
        http_request& c = create_tunnelled_connection(remote, frames.local, port.tls, port.kind);
        c.socket.record->tunnel = id;
        tunnel_keys[remote] = c.id;
        const bool watched = port.kind == connection_sip && in_sip_watchlist(remote);
        const int category = watched ? log_category_packets : log_category_webserver;
        const int level = watched ? 5 : 9;
        if (log_enabled(category, level)) {
            shared_string text;
            tunnel_log_line(category, level,
                     format_text(text, "Accept connection %d from %s", 2, format_arg_int(c.id),
                                 format_arg_string(ip_to_string(remote.address, true))));
        }
        if (check == 0)
            access_list_report_failure(ticks_now(), remote, 2, port.access_type, shared_string("accept"),
                                       shared_string());
        // The first time-out replaces the default of a new object.
        c.idle_timeout_ms = 0;
        c.set_timeout(port.kind == connection_sip ? tunnel_sip_idle_seconds
                                                  : ctrl_read_registry(setting_web_timeout).to_int());
    }

    auto it = tunnel_keys.find(remote);
    if (it == tunnel_keys.end())
        return;
    const int32_t borne = it->second;
    // The far end closed the stream.
    if (frames.data.empty()) {
        delete_connection(borne);
        return;
    }
    http_request* c = find_connection(borne);
    if (!c) {
        tunnel_keys.erase(it);
        return;
    }
    c->set_timeout(0);
    if (c->kind == connection_sip && (type == 2 || type == 3)) {
        // Straight to the SIP engine: the peer has taken off any TLS.
        if (!net_neighbours.post_incoming_packet)
            return;
        shared_string reference;
        format_text(reference, "t%s:%d:%d:%x:%d", 5, format_arg_text(type == 2 ? "tc" : "tl"), format_arg_int(id),
                    format_arg_int(borne), format_arg_string(remote.address), format_arg_int(remote.port));
        net_neighbours.post_incoming_packet(reference, frames.data, c->socket.local_address(), remote,
                                            shared_string(type == 2 ? "tcp" : "tls"));
        return;
    }
    c->on_input(frames.data, arrival);
}

void http_request::handle_sip_udp(const shared_string& payload)
{
    const nested_frames frames = read_nested(payload);
    const shared_string& datagram = frames.data;
    const address_port& source = frames.remote;
    usage_scope scope("SIP UDP");
    if (refused_source(source))
        return;
    shared_string answer;
    const int check = take_sip_datagram(datagram, source, answer);
    if (check < 0) {
        if (!answer.empty()) {
            send(addressed_frame(2, source, answer));
            schedule_output();
        }
        return;
    }
    if (net_neighbours.post_incoming_packet) {
        shared_string reference;
        format_text(reference, "tud:%d:%x:%d", 3, format_arg_int(id), format_arg_string(frames.local.address),
                    format_arg_int(frames.local.port));
        net_neighbours.post_incoming_packet(reference, datagram, frames.local, source, shared_string("udp"));
    }
    if (check == 0)
        weigh_sip_request(source, datagram, access_udp);
}

void tunnel_send_packet(int tunnel, const address_port& remote, const shared_string& bytes)
{
    send_on_tunnel(tunnel, addressed_frame(1, remote, bytes));
}

void tunnel_send_sip(int32_t tunnel, const shared_string& packet, const address_port& source,
                     const address_port& destination, const shared_string& media_port, int32_t domain, int32_t port)
{
    shared_string method;
    const shared_string text = assemble_sip_packet(packet, source, media_port, shared_string("udp"), method);
    if (!send_on_tunnel(tunnel, addressed_frame(2, destination, text)))
        return;
    log_sip_packet(domain, port, text, method, "Tx", source, destination);
}

} // namespace pbx

/*
 * Takes one encoded message 57 apart and sends the SIP packet in it by the way its connection name
 * selects. send_sip_packet reads the fields once into a packet_to_send and branches on the name:
 * UDP sockets, client connections, accepted connections, the REST and tunnel calls of
 * sip_neighbours, or a wakeup of a mobile app. In the app case the packet itself is not sent: an
 * INVITE is kept in fcm_calls under its call port while a push request goes out over HTTP. A
 * CANCEL or the expiry timer takes that entry out again. Packets that find no usable way out are
 * dropped without a result to the caller.
 */
#include "sip/sip_send.h"

#include <algorithm>
#include <string_view>
#include <vector>

#include "bus/dns_bus.h"
#include "bus/sip_packets.h"
#include "bus/tlv.h"
#include "core/callback.h"
#include "core/encoding.h"
#include "core/format_text.h"
#include "core/logging.h"
#include "core/settings_reader.h"
#include "core/text_utils.h"
#include "db/schema.h"
#include "net/access_list.h"
#include "net/address.h"
#include "net/client_connection.h"
#include "net/listen_ports.h"
#include "net/web_client.h"
#include "sip/neighbours.h"
#include "sip/sip_sockets.h"

namespace pbx {

// Keyed by call port, so a port has at most one waiting INVITE. wake_app enters it; a CANCEL in
// wake_app and fcm_call_expiry erase it.
std::map<int32_t, fcm_call> fcm_calls;

namespace {

constexpr int sip_send_setting_max_call_duration = 202;
constexpr int setting_push_url = 397;

// Call port number of a message 57 without field 64.
constexpr int32_t packet_without_port = 65536;

// Characters of a push token that may reach the log.
constexpr int token_log_length = 8;

// Message 57 as send_sip_packet reads it.
struct packet_to_send {
    // The default lies outside the call port range 0..1023, so a message without the field cannot
    // be taken for one of call port 0.
    int32_t port = packet_without_port;
    int32_t domain = 0;
    // When empty, transport and destination decide the way; otherwise the part before the first
    // ':' does.
    shared_string connection;
    shared_string packet;
    address_port destination;
    shared_string transport;
    shared_string media_port;
    bool admit = false;
    shared_string host;
    shared_string call_id;
    shared_string number;
    shared_string display;
};

// Each field its tag's last element, one view of the body (tlv_spans).
packet_to_send read_packet(const shared_string& body)
{
    const tlv_spans f(body);
    packet_to_send p{
        .port = tlv_plain_decimal(f.value(tag_packet_port), packet_without_port),
        .domain = f.to_int(tag_packet_domain),
        .connection = f.value(tag_packet_connection),
        .packet = f.value(tag_packet_text),
        .destination = {},
        .transport = f.value(tag_packet_transport),
        .media_port = f.value(tag_packet_media_port),
        .admit = f.has(tag_packet_admit),
        .host = f.value(tag_packet_host),
        .call_id = f.value(tag_packet_call_id),
        .number = f.value(tag_packet_number),
        .display = f.value(tag_packet_display),
    };
    p.destination.address = f.value(tag_address);
    p.destination.port = f.to_int(tag_port);
    return p;
}

// The fields of a connection name, split at every ':'.
std::vector<shared_string> name_fields(const shared_string& name)
{
    std::vector<shared_string> out;
    int from = 0;
    // The loop runs one step past the last character so that the final field, which no ':' ends,
    // is pushed too. The length test stands first so that at() is not asked for that position.
    for (int i = 0; i <= name.length(); ++i) {
        if (i == name.length() || name.at(i) == ':') {
            out.push_back(name.substr(from, i - from));
            from = i + 1;
        }
    }
    return out;
}

void admit(const packet_to_send& p, const address_port& peer, int type)
{
    if (p.admit)
        admit_sip_peer(peer, type);
}

// The result is comparable with the length of an address_port's address bytes, 4 for IPv4 and 16
// for IPv6.
int family_bytes(const udp_socket& socket) { return socket.is_ipv6 ? 16 : 4; }

// The first SIP UDP socket of the destination's family, preferring one
// bound to local_port (0: any port).
udp_socket* udp_socket_for(const address_port& destination, int32_t local_port)
{
    // A destination whose address is neither 4 nor 16 bytes long, an empty one included, matches
    // no socket and gives null.
    const int bytes = destination.address.length();
    udp_socket* first = nullptr;
    for (auto& [number, socket] : sip_udp_sockets) {
        if (!socket.is_open() || family_bytes(socket) != bytes)
            continue;
        // A match on the port ends the search; without one the first open socket of the family
        // serves. With sockets on 5060 and 5080, a wish for 5080 gives the second and a wish for
        // 5070 falls back to the first.
        if (local_port > 0 && socket.bound.port == local_port)
            return &socket;
        if (!first)
            first = &socket;
    }
    return first;
}

void send_udp(const packet_to_send& p, udp_socket& socket)
{
    // The peer is admitted before the packet leaves, so the entry exists by the time an answer can
    // arrive.
    admit(p, p.destination, access_udp);
    send_sip_udp(p.domain, p.port, socket, p.destination, p.packet, p.media_port);
}

// Queues the packet on the client connection to destination, opening one
// when there is none.
void send_client(const packet_to_send& p, const address_port& destination, bool tls, bool wake)
{
    auto it = client_connections.find(destination);
    client_connection* connection = it == client_connections.end() ? nullptr : it->second.get();
    if (!connection) {
        static const shared_string name_column("name");
        connection = &client_connect(destination, tls, p.host, tables::domains.get(p.domain, name_column));
        if (wake)
            wake_main_loop();
    }
    // Reached for a connection just opened as well as for one found, so the packet that caused the
    // opening is queued on it too.
    connection->queue_packet(p.domain, p.port, p.packet, p.media_port);
}

// The admit flag is handed on instead of being acted on here, because the peer's address is not
// known from the id. stream_only is true for the "ttc" and "ttl" names and false for "tcp" and
// "tls".
void send_accepted(const packet_to_send& p, int32_t id, bool stream_only)
{
    sip_neighbours.send_on_accepted(id, stream_only, p.admit, p.domain, p.port, p.packet, p.media_port);
}

// The global log and the domain's log have separate level settings, so either can take the text
// without the other. A domain below 1 has no log of its own.
void log_sip_both(int domain, const shared_string& text)
{
    if (log_enabled(log_category_sip, 5))
        log_add_message_global(0, text, shared_string(), log_category_sip, 5);
    if (domain >= 1 && log_domain_enabled(domain, log_category_sip, 5))
        log_add_message_domain(domain, text, shared_string(), log_category_sip, 5);
}

void wake_app(const packet_to_send& p)
{
    // Skips the four characters of "fcm:" and takes all the rest, so a token that itself contains
    // ':' stays whole.
    const shared_string token = p.connection.substr_from(4);
    shared_string start_line;
    {
        shared_string rest = p.packet;
        int tag = 0;
        // The first element of the packet is taken as the start line, whatever its tag. Its first
        // six characters then choose the case; a packet that begins with neither INVITE nor CANCEL
        // does nothing here.
        tlv_read(rest, tag, start_line);
    }
    shared_string port_text(p.port);
    if (start_line.left(6).equals("INVITE")) {
        // A repeated INVITE on the same port finds the existing entry, overwrites its fields and
        // sets the expiry again.
        fcm_call& call = fcm_calls[p.port];
        call.domain = p.domain;
        call.port = p.port;
        call.packet = p.packet;
        call.media_port = p.media_port;
        call.call_id = p.call_id;
        call.call_id.isolate();
        // The callback gets the port and not a pointer to the entry, so it looks the entry up by
        // key when it runs.
        call.expiry.callback(ctrl_timer_queue, ticks_from_seconds(fcm_call_seconds),
                             callback_argument(fcm_call_expiry, p.port));
        if (log_enabled(log_category_sip, 5) || (p.domain >= 1 && log_domain_enabled(p.domain, log_category_sip, 5))) {
            shared_string text;
            format_text(text, "Wakeup for ID %d from %s (%s)", 3, format_arg_int(p.port),
                        format_arg_string(p.number), format_arg_string(p.call_id));
            log_sip_both(p.domain, text);
        }
        shared_string message;
        // The port goes in as text, so port 12 gives {"id":"12"}. The CANCEL below uses the same
        // id, which lets the app match the two.
        format_text(message, "{\"id\":%j}", 1, format_arg_string(port_text));
        send_app_wakeup(p.domain, token, message, p.call_id, p.number, p.display);
    } else if (start_line.left(6).equals("CANCEL")) {
        auto it = fcm_calls.find(p.port);
        // Without a waiting INVITE, for example after its expiry, there is nothing to withdraw and
        // the app is not woken.
        if (it == fcm_calls.end())
            return;
        if (log_enabled(log_category_sip, 5)) {
            shared_string text;
            format_text(text, "Cancel FCM call %d", 1, format_arg_int(p.port));
            log_add_message_global(0, text, shared_string(), log_category_sip, 5);
        }
        fcm_calls.erase(it);
        shared_string message;
        format_text(message, "{\"id\":%j,\"action\":\"cancel\"}", 1, format_arg_string(port_text));
        send_app_wakeup(p.domain, token, message, p.call_id, shared_string(), shared_string());
    }
}

} // namespace

void admit_sip_peer(const address_port& peer, int type)
{
    // Other lengths, such as the empty address of a message without a destination, add no entry.
    const int length = peer.address.length();
    if (length != 4 && length != 16)
        return;
    const int32_t duration = ctrl_read_registry(sip_send_setting_max_call_duration).to_int();
    // The prefix length is the address bits plus 16 for the port: 4 bytes give 48 and 16 bytes
    // give 144, so the entry covers this one port of the peer and not the whole host.
    access_list_add_temporary(peer, length * 8 + 16, true, type, duration, shared_string());
}

// A malformed number in a connection name becomes a default that the branch rejects (-1 or 0),
// except for "trunk", where 0 means any local port.
void send_sip_packet(const shared_string& body)
{
    const packet_to_send p = read_packet(body);

    if (p.connection.empty()) {
        if (p.transport.equals("udp")) {
            // Without an open socket of the destination's family the packet is dropped.
            if (udp_socket* socket = udp_socket_for(p.destination, 0))
                send_udp(p, *socket);
        } else {
            send_client(p, p.destination, p.transport.equals("tls"), true);
        }
        return;
    }

    // The kind and the second field read where they stand; the kinds with
    // more fields split the name.
    const std::string_view name = view_of(p.connection);
    // For "tcp:17:x" colon is 3 and next is 6, so kind is "tcp" and second is "17". Without a ':'
    // the kind is the whole name and second stays empty; without a second ':' the field runs to
    // the end of the name.
    const size_t colon = name.find(':');
    const std::string_view kind = name.substr(0, colon);
    shared_string second;
    if (colon != std::string_view::npos) {
        const size_t next = std::min(name.find(':', colon + 1), name.size());
        second = p.connection.substr(int(colon + 1), int(next - colon - 1));
    }

    if (kind == "udp") {
        const int32_t number = tlv_plain_decimal(second, -1);
        auto it = sip_udp_sockets.find(number);
        if (it != sip_udp_sockets.end() && it->second.is_open())
            send_udp(p, it->second);
    } else if (kind == "tcp" || kind == "tls") {
        const int32_t id = tlv_plain_decimal(second, 0);
        if (id > 0)
            send_accepted(p, id, false);
    } else if (kind == "fcm") {
        wake_app(p);
    } else if (kind == "trunk") {
        // The second field is the preferred local port, not a socket key as for "udp"; the peer
        // comes from the destination field.
        if (udp_socket* socket = udp_socket_for(p.destination, tlv_plain_decimal(second, 0)))
            send_udp(p, *socket);
    } else if (kind == "ctcp" || kind == "ctls") {
        // The text after the five characters of the prefix names the peer, and the message's
        // destination field is not used. The host must be an IP address in text form, since no
        // name is looked up here.
        const shared_string host_port = p.connection.substr_from(5);
        const shared_string address = ip_text_to_bytes(get_host_part(host_port));
        const int32_t port = tlv_plain_decimal(get_port_part(host_port), -1);
        if (address.empty() || port < 0 || port > 65535)
            return;
        // A connection of kind "ctls" is reopened with TLS whatever the
        // transport field says: SIP meant for TLS never goes out in clear.
        send_client(p, address_port(address, port), kind == "ctls" || p.transport.equals("tls"), false);
    } else if (kind == "rest") {
        const int32_t request = tlv_plain_decimal(second, -1);
        if (request >= 0)
            sip_neighbours.sip_over_rest_answer(p.domain, request, p.packet, p.media_port);
    } else if (kind == "tud") {
        // Needs four fields: the kind, the tunnel's number, the source address in hex and the
        // source port. The address is in hex so that the ':' of an IPv6 text cannot split it.
        const std::vector<shared_string> fields = name_fields(p.connection);
        if (fields.size() < 4)
            return;
        const address_port source(hex_decode(fields[2]), tlv_plain_decimal(fields[3], 0));
        sip_neighbours.tunnel_send_sip(tlv_int(fields[1]), p.packet, source, p.destination, p.media_port,
                                       p.domain, p.port);
        admit(p, p.destination, access_udp);
    } else if (kind == "ttc" || kind == "ttl") {
        // Five fields are required though just the third, the connection id, is read:
        // "ttc:3:17:a:b" sends on connection 17.
        const std::vector<shared_string> fields = name_fields(p.connection);
        if (fields.size() < 5)
            return;
        const int32_t id = tlv_plain_decimal(fields[2], 0);
        if (id > 0)
            send_accepted(p, id, true);
    }
}

void send_app_wakeup(int32_t domain, const shared_string& token, const shared_string& message,
                     const shared_string& call_id, const shared_string& number, const shared_string& display)
{
    if (token.empty())
        return;
    // The text is built once if either log wants it; each log is then tested again on its own.
    if (log_enabled(log_category_general, 7) || (domain >= 1 && log_domain_enabled(domain, log_category_general, 7))) {
        // The token is the app's credential toward the relay: only its
        // beginning is logged.
        shared_string shown = token.left(token_log_length);
        if (token.length() > token_log_length)
            shown.append("...");
        shared_string text;
        format_text(text, "App wakeup for call with %s %s and token %s", 3, format_arg_string(display),
                    format_arg_string(number), format_arg_string(shown));
        if (log_enabled(log_category_general, 7))
            log_add_message_global(0, text, shared_string(), log_category_general, 7);
        if (domain >= 1 && log_domain_enabled(domain, log_category_general, 7))
            log_add_message_domain(domain, text, shared_string(), log_category_general, 7);
    }
    // No relay is built in: without "push_url" nothing is sent.
    const shared_string url = ctrl_read_registry(setting_push_url);
    if (url.empty())
        return;
    // The JSON is nested as text: message becomes a string inside inner, and inner becomes a
    // string inside body. Each %j quotes and escapes what it inserts, so the levels must be
    // formatted from the inside out.
    shared_string inner;
    format_text(inner, "{\"data\":{\"message\":%j,\"forceStart\":\"1\"},\"to\":%j,\"priority\":\"high\"}", 2,
                format_arg_string(message), format_arg_string(token));
    // The installation's identification code is the deployment's; none is
    // configured, so it is empty.
    const shared_string code;
    shared_string body;
    // The call fields are left out without a call id. A CANCEL that has one still sends number and
    // name, as empty strings.
    if (call_id.empty())
        format_text(body, "{\"code\":%j,\"message\":%j}", 2, format_arg_string(code), format_arg_string(inner));
    else
        format_text(body, "{\"code\":%j,\"message\":%j,\"callid\":%j,\"number\":%j,\"name\":%j}", 5,
                    format_arg_string(code), format_arg_string(inner), format_arg_string(call_id),
                    format_arg_string(number), format_arg_string(display));
    shared_string scheme, address, path;
    split_url(url, scheme, address, path);
    webclient_request(domain, shared_string(), scheme, address, path, shared_string("POST"), body,
                      header_list(shared_string("Content-Type"), shared_string("application/json")), nullptr, 15000,
                      15000, 1, 1, 0);
}

void fcm_call_expiry(int32_t port)
{
    if (log_enabled(log_category_sip, 5)) {
        shared_string text;
        format_text(text, "Expiring FCM call %d ", 1, format_arg_int(port));
        log_add_message_global(0, text, shared_string(), log_category_sip, 5);
    }
    // Erasing by key does nothing when the port has no entry.
    fcm_calls.erase(port);
}

} // namespace pbx

#include "sip/sip_sockets.h"

#include <charconv>
#include <string_view>

#include "core/encoding.h"
#include "core/format_text.h"
#include "core/logging.h"
#include "core/message_framing.h"
#include "core/text_utils.h"
#include "core/time_ms.h"
#include "core/usage.h"
#include "net/access_list.h"
#include "net/address.h"
#include "net/client_connection.h"
#include "net/ip_utils.h"
#include "net/neighbours.h"
#include "net/stream_connection.h"
#include "net/udp_socket.h"
#include "sip/neighbours.h"
#include "sip/packet_assembly.h"
#include "sip/message_soundness.h"
#include "sip/name_addr.h"
#include "sip/packet_log.h"
#include "sip/stun_message.h"

namespace pbx {

namespace {

// Bytes of an illegal datagram shown in its log line.
constexpr int illegal_pdu_shown = 100;
// How long a stream connection lives on after a message whose framing is
// in doubt: time for its 400 to leave.
constexpr int32_t framing_fault_close_ms = 1000;

bool starts_with(const shared_string& text, const char* prefix)
{
    int i = 0;
    for (; prefix[i] != 0; ++i)
        if (text.at(i) != prefix[i] || i >= text.length())
            return false;
    return true;
}


void post(const shared_string& connection, const shared_string& packet, const address_port& local,
          const address_port& remote, const char* transport)
{
    if (net_neighbours.post_incoming_packet)
        net_neighbours.post_incoming_packet(connection, packet, local, remote, shared_string(transport));
}

// A request from an unlisted source counts towards its blacklisting.
void log_line(int category, int level, const shared_string& text, const shared_string& extra = shared_string())
{
    log_add_message_global(0, text, extra, category, level);
}

// A STUN message at the front of stream input: at least 20 bytes, first
// byte 0 or 1, second not 0, and the whole declared length there. Its size,
// else 0.
int stream_stun_size(const shared_string& input)
{
    const int n = input.length();
    if (n < 20 || (input.at(0) != 0 && input.at(0) != 1) || input.at(1) == 0)
        return 0;
    const int size = 20 + (int(uint8_t(input.at(2))) << 8 | int(uint8_t(input.at(3))));
    return n >= size ? size : 0;
}

bool is_stream_white(char c) { return c == '\r' || c == '\n' || c == ' '; }

// The local end of an accepted connection as SIP shows it.
address_port replaced_local(tcp_connection& socket, const address_port& remote)
{
    address_port local = socket.local_address();
    local.address = utils::get_ip_replacement(remote.address, local.address);
    return local;
}

} // namespace

int sip_request_weight(const shared_string& packet)
{
    if (starts_with(packet, "REGISTER "))
        return 16;
    if (starts_with(packet, "INVITE "))
        return 32;
    if (starts_with(packet, "SUBSCRIBE ") && packet.find("response=") >= 0)
        return 0;
    return 1;
}

int take_sip_datagram(const shared_string& datagram, const address_port& source, shared_string& stun_answer)
{
    const int check = access_list_check(source, access_udp);
    if (check < 0)
        return -1;
    const int n = datagram.length();
    if (n >= 8 && (datagram.at(0) == 0 || datagram.at(0) == 1)) {
        if (!stun_binding_response(datagram, source, stun_answer))
            stun_answer = shared_string();
        return -1;
    }
    if (n <= 4)
        return -1;
    // A datagram whose head is complete goes on even when its body is
    // shorter than its Content-Length: the receive filter answers it 400.
    // The head's end first: a datagram whose head is complete needs no cut
    // copy of its message to tell.
    if (find_header_end(datagram) == 0 && complete_message(datagram).empty()) {
        if (log_enabled(log_category_sip, 8)) {
            shared_string text;
            format_text(text, "Illegal pdu(%s=%d): %s", 3, format_arg_string(ip_port_to_string(source)),
                        format_arg_int(n), format_arg_string(hex_encode(datagram.left(illegal_pdu_shown), false)));
            log_line(log_category_sip, 8, text);
        }
        return -1;
    }
    return check;
}

shared_string sip_party_name(const shared_string& from)
{
    if (from.empty())
        return shared_string();
    const name_addr party = name_addr::from_text(from);
    const sip_uri& uri = party.uri();
    if (uri.user().empty() && uri.host().empty())
        return shared_string();
    return shared_string::concat(shared_string::concat(uri.user(), shared_string("@")), uri.host()).to_lower();
}

shared_string sip_packet_from(const shared_string& packet)
{
    const std::string_view text(packet.data(), size_t(packet.length()));
    size_t end = text.find('\n');
    while (end != std::string_view::npos) {
        const size_t start = end + 1;
        end = text.find('\n', start);
        std::string_view line =
            text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        if (line.empty())
            break; // the end of the head
        const size_t colon = line.find(':');
        if (colon == std::string_view::npos)
            continue;
        std::string_view name = line.substr(0, colon);
        while (!name.empty() && (name.back() == ' ' || name.back() == '\t'))
            name.remove_suffix(1);
        if (equals_nocase(name, "From") || equals_nocase(name, "f"))
            return packet.substr(int(start + colon + 1), int(line.size() - colon - 1)).trim_set(shared_string(" \t"));
    }
    return shared_string();
}

void weigh_sip_request(const address_port& source, const shared_string& packet, int type)
{
    const int weight = sip_request_weight(packet);
    if (weight > 0)
        access_list_report_failure(ticks_now(), source, weight, type, shared_string("SIP"), packet,
                                   sip_party_name(sip_packet_from(packet)));
}

void sip_udp_receive(int key, udp_socket& socket, const shared_string& datagram, const address_port& source,
                     const address_port& local, int64_t arrived)
{
    usage_scope scope("SIP UDP");
    shared_string answer;
    const int check = take_sip_datagram(datagram, source, answer);
    if (check < 0) {
        if (!answer.empty()) {
            socket.destination = source;
            socket.send(answer.data(), answer.length());
        }
        return;
    }
    char name[16] = "udp:";
    const char* end = std::to_chars(name + 4, name + sizeof name, key).ptr;
    const shared_string connection(name, int(end - name));
    if (arrived != 0 && net_neighbours.post_incoming_datagram)
        net_neighbours.post_incoming_datagram(connection, datagram, local, source, shared_string("udp"), arrived);
    else
        post(connection, datagram, local, source, "udp");
    if (check == 0)
        weigh_sip_request(source, datagram, access_udp);
}

void on_sip_input(stream_connection& request)
{
    const address_port remote = request.socket.remote_address();
    const int check = access_list_check(remote, access_tcp);
    if (check < 0)
        return;
    const char* transport = request.tls ? "tls" : "tcp";
    while (!request.input.empty()) {
        const shared_string& input = request.input;
        int white = 0;
        while (white < input.length() && is_stream_white(input.at(white)))
            ++white;
        if (white > 0) {
            if (log_enabled(log_category_general, 9)) {
                shared_string text;
                format_text(text, "SIP: %d bytes from %s", 2, format_arg_int(white),
                            format_arg_string(ip_port_to_string(remote)));
                log_line(log_category_general, 9, text, hex_encode(input.left(white), false));
            }
            request.input = input.substr_from(white);
        }
        if (request.input.empty())
            return;
        const int stun = stream_stun_size(request.input);
        if (stun > 0) {
            request.input = request.input.substr_from(stun);
            continue;
        }
        if (request.input.length() > sip_stream_input_limit) {
            request.input.clear();
            request.socket.close();
            request.set_timeout(0);
            return;
        }
        const shared_string message = complete_message(request.input);
        if (message.empty())
            return;
        request.input = request.input.substr_from(message.length());
        request.message_seen = true;
        shared_string connection;
        format_text(connection, "%s:%d", 2, format_arg_text(transport), format_arg_int(request.id));
        post(connection, message, request.socket.local_address(), remote, transport);
        if (check == 0)
            weigh_sip_request(remote, message, access_tcp);
        const char* fault = message_fault(message);
        if (fault && (std::string_view(fault) == "Conflicting Content-Length" ||
                      std::string_view(fault) == "Bad Content-Length")) {
            // Framed by one length and meant by another, or by a length that
            // is none (a negative one framed as 0 leaves its body to the next
            // message): nothing after it can be framed with any trust. The
            // receive filter answers 400; the rest is dropped and the
            // connection ends a moment later.
            if (log_enabled(log_category_sip, 5)) {
                shared_string text;
                format_text(text, "Connection %d from %s closed: %s", 3, format_arg_int(request.id),
                            format_arg_string(ip_port_to_string(remote)), format_arg_text(fault));
                log_line(log_category_sip, 5, text);
            }
            request.input.clear();
            request.idle_timeout_ms = framing_fault_close_ms;
            request.ending = true;
            request.set_timeout(0);
            return;
        }
    }
}

void send_sip_udp(int32_t domain, int32_t port, udp_socket& socket, const address_port& destination,
                  const shared_string& packet, const shared_string& media_port)
{
    // The address the packet shows as its own: toward the destination for
    // a wildcard socket, else the bound one unless the routing list names a
    // replacement. The assembly maps it through the IP representation.
    const address_port local(is_unspecified_address(socket.bound.address)
                                 ? utils::get_ip_adr(destination.address)
                                 : utils::get_ip_replacement(destination.address, socket.bound.address),
                             socket.bound.port);
    shared_string method;
    static const shared_string udp("udp");
    const shared_string wire = assemble_sip_packet(packet, local, media_port, udp, method);
    // Within a pass of the control half the datagram joins the pass's
    // batch; nothing here waits for the platform's answer.
    if (wire.empty())
        socket.destination = destination;
    else if (udp_send_batch* batch = udp_send_batch::current())
        batch->add(socket, destination, wire);
    else {
        socket.destination = destination;
        socket.send(wire.data(), wire.length());
    }
    log_sip_packet(domain, port, wire, method, "Tx", local, destination);
}

namespace {

// A packet written for a stream connection, with the addresses it names.
struct stream_packet {
    address_port remote;
    address_port local;
    shared_string method;
    shared_string wire;
};

stream_packet assemble_for_stream(stream_connection& connection, const shared_string& packet,
                                  const shared_string& media_port)
{
    stream_packet out;
    out.remote = connection.socket.remote_address();
    out.local = replaced_local(connection.socket, out.remote);
    out.wire = assemble_sip_packet(packet, out.local, media_port, shared_string(connection.tls ? "tls" : "tcp"),
                                   out.method);
    return out;
}

} // namespace

void send_sip(stream_connection& connection, int32_t domain, int32_t port, const shared_string& packet,
              const shared_string& media_port)
{
    const stream_packet p = assemble_for_stream(connection, packet, media_port);
    connection.send(p.wire);
    log_sip_packet(domain, port, p.wire, p.method, "Tx", p.local, p.remote);
}

void send_sip_ws(stream_connection& connection, int32_t domain, int32_t port, const shared_string& packet,
                 const shared_string& media_port)
{
    const stream_packet p = assemble_for_stream(connection, packet, media_port);
    if (starts_with(p.wire, "SIP/2.0 "))
        sip_neighbours.wrtc_send_response(connection, p.wire);
    else
        sip_neighbours.wrtc_send_request(connection, p.wire);
    log_sip_packet(domain, port, p.wire, p.method, "Tx", p.local, p.remote);
}

void sip_check_connected(client_connection& c)
{
    if (!c.connected) {
        if (log_enabled(log_category_sip, 8)) {
            shared_string text;
            format_text(text, "Check connected to %s:%s", 2, format_arg_text(c.tls_flag ? "TLS" : "TCP"),
                        format_arg_string(ip_port_to_string(c.remote)));
            log_line(log_category_sip, 8, text);
        }
        if (!client_connection_start(c))
            return;
    }
    const address_port remote = c.tcp.handle() < 0 ? address_port() : c.remote;
    address_port local = c.tcp.local_address();
    local.address = utils::get_ip_replacement(remote.address, local.address);
    client_connection_send_pending(c, local);
}

} // namespace pbx

#include "sip/packet_sending.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <string_view>
#include <utility>

#include "bus/catalogue.h"
#include "bus/queues.h"
#include "bus/settings_copy.h"
#include "bus/sip_packets.h"
#include "bus/tlv.h"
#include "core/encoding.h"
#include "core/format_text.h"
#include "core/logging.h"
#include "core/regex.h"
#include "core/string_bytes.h"
#include "core/text_utils.h"
#include "core/time_ms.h"
#include "core/timeout.h"
#include "crypto/hash.h"
#include "net/address.h"
#include "sip/dialog_keys.h"
#include "sip/finished_answers.h"
#include "sip/neighbours.h"
#include "sip/next_hop.h"
#include "sip/pending_packets.h"
#include "sip/transactions.h"
#include "sip/via_parts.h"

namespace pbx {

namespace {

constexpr int packet_sending_setting_max_call_duration = 202;
constexpr int setting_no_rport = 315;
constexpr int tag_idle_seconds = 48;

void packet_sending_log_sip(int level, const shared_string& line)
{
    log_add_message_global(0, line, shared_string(), log_category_sip, level);
}

// The call port reference of message 57: the index, or 1024 for none.
int32_t port_reference(int32_t port) { return port >= 0 && port < no_call_port ? port : no_call_port; }

// The caller's number of the push fields: the host of a "tel" From URI,
// else its user.
shared_string caller_number(const sip_message& m) { return m.from().uri().number(); }

// The text up to the first ':' (the whole text without one), read in
// place: the kinds below are told apart without a string of their own.
std::string_view connection_kind(const shared_string& connection)
{
    const std::string_view v(string_bytes::of(connection), size_t(connection.length()));
    return v.substr(0, v.find(':'));
}

// The Via protocol of a kind that sends over a connection; null for the
// kinds that take the route steps.
const char* connection_protocol(std::string_view kind)
{
    if (kind == "tcp" || kind == "ctcp" || kind == "ttc" || kind == "rest")
        return "SIP/2.0/TCP ";
    if (kind == "tls" || kind == "ctls" || kind == "ttl" || kind == "fcm")
        return "SIP/2.0/TLS ";
    return nullptr;
}

bool port_info(int32_t port, sip_port_info& info)
{
    return port >= 0 && port < no_call_port && sip_neighbours.call_port_info(port, info);
}

// Makes sure of the port's RTP sockets and returns its local RTP port.
int32_t media_port_of(int32_t port)
{
    sip_neighbours.allocate_ports(port);
    sip_port_info info;
    return port_info(port, info) ? info.rtp_port : 0;
}

// ";branch=z9hG4bK-" and the message's branch hash.
shared_string branch_parameter(const sip_message& m)
{
    shared_string b(";branch=z9hG4bK-");
    b.append(via_branch(m));
    return b;
}

// A top Via of our own: the protocol, the placeholders of the sending
// socket, the branch and ";rport" unless no_rport is "true".
shared_string own_via(const char* protocol, const shared_string& branch)
{
    shared_string via(protocol);
    via.append("{x-pre-adr}:{x-pre-port}");
    via.append(branch);
    if (!srv_read_registry(setting_no_rport).equals_nocase("true"))
        via.append(";rport");
    return via;
}

void transaction_timer_fired(pending_packet* packet) { pending_packet_timeout(packet); }
void retransmit_timer_fired(pending_packet* packet) { resend_packet(packet); }

// The Via value with its protocol and the blanks after it replaced by
// protocol (which ends in one blank). A value that already starts with
// exactly those bytes, one blank and no second, stays as it is: the new
// text would be the same.
void set_top_via_protocol(shared_string& via, std::string_view protocol)
{
    const std::string_view v = view_of(via);
    if (v.size() > protocol.size() && v.substr(0, protocol.size()) == protocol && v[protocol.size()] != ' ')
        return;
    shared_string replaced(protocol.data(), int(protocol.size()));
    replaced.append(via.rest(1, ' '));
    via = replaced;
}

// ---- the WebSocket path: no pending packet ----

void send_over_websocket(const sip_message& message)
{
    sip_message m = message;
    const int32_t p = m.port;
    sip_port_info info;
    const bool webrtc = port_info(p, info) && info.webrtc;
    if (webrtc && !m.is_request) {
        const int32_t rtp = media_port_of(p);
        post_packet_send(m.domain, p, m.connection, m.write("udp"), m.cseq_method(), rtp, true, m.call_id(),
                         shared_string(), shared_string());
        return;
    }
    if (webrtc && info.call_id.equals(m.call_id())) {
        // Posted once, for every method: a second copy without the call
        // port's data would reach the browser gateway as a duplicate.
        post_packet_send(m.domain, p, m.connection, m.write("udp"), m.cseq_method(), info.rtp_port, true,
                         shared_string(), shared_string(), shared_string());
        return;
    }
    if (port_info(p, info) && !info.webrtc && m.is_request && m.method.equals("INVITE") &&
        m.request_uri().get_parameter("wrtc").equals("true")) {
        const int32_t rtp = media_port_of(p);
        post_packet_send(m.domain, p, m.connection, m.write("tls"), m.cseq_method(), rtp, true, m.call_id(),
                         caller_number(m), m.from().display_name());
        return;
    }
    post_packet_send(m.domain, no_call_port, m.connection, m.write("udp"), m.cseq_method(), 0, false,
                     shared_string(), shared_string(), shared_string());
}

// ---- the connection path ----

void send_over_connection(sip_message& m, const shared_string& kind, const char* protocol)
{
    if (!m.is_request && m.status >= 180 && m.status <= 299 && m.cseq_method().equals("INVITE")) {
        // Keep the connection open for the call.
        shared_string seconds = srv_read_registry(packet_sending_setting_max_call_duration);
        if (seconds.empty())
            seconds = "7200";
        tlv_builder b;
        b.add(tag_packet_connection, m.connection);
        b.add(tag_idle_seconds, seconds);
        out_post(b.message(to_control::connection_timeout));
    }
    sip_pending_packet* packet = sip_pending_packet::make();
    link_pending_packet(sip_pending_packet::of(pending_packet::add_reference(packet)), m.call_id());
    packet->destination_port = 0;
    packet->retransmit_factor = 1;
    if (m.is_request) {
        m.branch = branch_parameter(m);
        m.via().insert(m.via().begin(), own_via(protocol, m.branch));
    }
    arm_transaction_timer(packet);
    int32_t rtp = 0;
    sip_port_info info;
    if (port_info(m.port, info)) {
        m.domain = info.domain;
        rtp = media_port_of(m.port);
    }
    packet->connection = m.connection;
    packet->message = std::move(m);
    packet->retransmit_timer.clear();
    sip_message& sent = packet->message;
    post_packet_send(sent.domain, port_reference(sent.port), sent.connection, sent.write(kind), sent.cseq_method(),
                     rtp, admit_destination(sent), sent.call_id(), caller_number(sent), sent.from().display_name());
    if (!sent.is_request && answer_finishes_transaction(sent.status, sent.cseq_method()))
        keep_finished_answer(sip_pending_packet::of(pending_packet::add_reference(packet)));
    pending_packet* head = packet;
    pending_packet::release(head);
}

// ---- the route-step path of a response: its top Via decides ----

void add_final_step(sip_pending_packet* packet, const shared_string& transport, const shared_string& address,
                    const shared_string& port)
{
    shared_string step = transport;
    step.append(' ');
    step.append(address);
    step.append(' ');
    step.append(port);
    packet->route_steps.push_back(step);
}

// A literal IPv4 address needs no look-up: true, with the port of the final
// step the look-up steps would come to.
bool literal_address_step(const shared_string& transport, const shared_string& host, const shared_string& port,
                          shared_string& final_port)
{
    if (!(transport.equals("udp") || transport.equals("tcp") || transport.equals("tls")) || !is_ipv4_literal(host))
        return false;
    // Made once: most answers go to a literal address.
    static const shared_string default_port("5060");
    final_port = port.field(0, ' ');
    if (final_port.empty())
        final_port = default_port;
    return true;
}

void add_address_steps(sip_pending_packet* packet, const shared_string& transport, const shared_string& host,
                       const shared_string& port)
{
    shared_string final_port;
    if (literal_address_step(transport, host, port, final_port)) {
        add_final_step(packet, transport, host, final_port);
        return;
    }
    shared_string tail(" ");
    tail.append(transport);
    tail.append(' ');
    tail.append(host);
    tail.append(' ');
    tail.append(port);
    packet->route_steps.push_back(shared_string::concat("aaaa", tail));
    packet->route_steps.push_back(shared_string::concat("a", tail));
}

// The port of a final step: digits only, 1 to 65535; 0 for anything else.
int32_t plain_port(std::string_view text)
{
    if (text.empty() || text.size() > 5)
        return 0;
    int32_t value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9')
            return 0;
        value = value * 10 + (c - '0');
    }
    return value <= 65535 ? value : 0;
}

// A final answer to a request other than INVITE, going over UDP to a
// literal IPv4 address, is sent at once and kept as a finished answer:
// what the route step and the pending packet of the general path come to,
// without making them only to drop them again. False, and nothing done, for
// anything else (and while route steps are traced).
// The four address bytes of a text of has_ipv4_form, as ip_text_to_bytes
// gives them (each number taken modulo 256), without a string per number.
shared_string ipv4_form_bytes(std::string_view text)
{
    char bytes[4] = {0, 0, 0, 0};
    uint32_t value = 0;
    int at = 0;
    for (const char c : text) {
        if (c == '.') {
            bytes[at++] = char(value & 0xFF);
            value = 0;
            if (at == 4)
                break;
            continue;
        }
        value = value * 10 + uint32_t(c - '0');
    }
    if (at < 4)
        bytes[at] = char(value & 0xFF);
    return shared_string(bytes, 4);
}

// host and port are read before the top Via changes (they may be views of
// its bytes).
bool send_final_answer_at_once(sip_message& m, const shared_string& transport, std::string_view host,
                               std::string_view port)
{
    if (!transport.equals("udp") || !answer_finishes_transaction(m.status, m.cseq_method()) ||
        !has_ipv4_form(host) || log_enabled(log_category_sip, 9))
        return false;
    const int32_t number = plain_port(port);
    if (number == 0)
        return false;
    const address_port destination(ipv4_form_bytes(host), number);
    // The message's own connection, read where it is (writing leaves it).
    shared_string trunk_connection;
    const shared_string* connection = &m.connection;
    if (connection->empty() && !m.trunk_name.empty()) {
        const int32_t trunk_port = sip_neighbours.trunk_sip_port(m.trunk_name);
        if (trunk_port > 0) {
            format_text(trunk_connection, "trunk:%d", 1, format_arg_int(trunk_port));
            connection = &trunk_connection;
        }
    }
    set_top_via_protocol(m.via().front(), "SIP/2.0/UDP ");
    const shared_string& name = transport_name(1);
    const shared_string bytes = m.write(name);
    const bool admit = admit_destination(m);
    if (connection->empty())
        post_packet_send_to(m.domain, port_reference(m.port), destination, name, bytes, m.cseq_method(), 0, admit,
                            shared_string());
    else
        post_packet_send_reply(m.domain, port_reference(m.port), *connection, destination, bytes, m.cseq_method(), 0,
                               admit);
    // The keys of a message that came over UDP always fit a record.
    keep_sent_answer(m, 1, destination.address, number, *connection, bytes);
    return true;
}

// Whether text holds white space, a quote or (with bracket) a '[': one
// pass, each byte looked up once in a table of the two sets (bit 1: white
// space or quote, bit 2: '[').
bool has_unplain_byte(std::string_view text, bool bracket)
{
    static constexpr auto classes = [] {
        std::array<uint8_t, 256> t{};
        for (const unsigned char c : {' ', '\t', '\r', '\n', '"'})
            t[c] = 1;
        t[uint8_t('[')] = 2;
        return t;
    }();
    const uint8_t mask = bracket ? 3 : 1;
    for (const char c : text)
        if (classes[uint8_t(c)] & mask)
            return true;
    return false;
}

// The final step of an answer over UDP whose top Via has the plain form:
// "SIP/2.0/UDP" (any case), one blank, host[:port] and parameters without
// quotes or white space, none named maddr. The host is received, else the
// sent-by's host, which must be an IPv4 literal; the port the first rport,
// else the sent-by's (for received only when it is all digits), else 5060:
// what the general reading below comes to for such a Via. False, and
// nothing set, for any other Via. host and port view the Via's bytes.
bool plain_udp_answer_step(const shared_string& top, std::string_view& host, std::string_view& port)
{
    static constexpr std::string_view udp = "SIP/2.0/UDP ";
    static constexpr std::string_view default_port = "5060";
    const std::string_view v = view_of(top);
    if (v.size() <= udp.size() || !equals_nocase(v.substr(0, udp.size()), udp))
        return false;
    constexpr size_t npos = std::string_view::npos;
    const size_t semicolon = v.find(';', udp.size());
    const std::string_view sent_by = v.substr(udp.size(), (semicolon == npos ? v.size() : semicolon) - udp.size());
    if (sent_by.empty() || has_unplain_byte(sent_by, true))
        return false;
    const size_t colon = sent_by.find(':');
    if (colon != npos && sent_by.find(':', colon + 1) != npos)
        return false;
    const std::string_view parameters = semicolon == npos ? std::string_view() : v.substr(semicolon + 1);
    if (has_unplain_byte(parameters, false))
        return false;
    // The first item of each name with a value counts, even an empty one.
    std::string_view received, rport;
    bool have_received = false, have_rport = false;
    for (size_t at = 0; at <= parameters.size();) {
        size_t next = parameters.find(';', at);
        if (next == npos)
            next = parameters.size();
        const std::string_view item = parameters.substr(at, next - at);
        at = next + 1;
        const size_t equals = item.find('=');
        if (equals == npos)
            continue;
        const std::string_view name = item.substr(0, equals);
        if (equals_nocase(name, "maddr"))
            return false;
        if (!have_received && equals_nocase(name, "received")) {
            received = item.substr(equals + 1);
            have_received = true;
        } else if (!have_rport && equals_nocase(name, "rport")) {
            rport = item.substr(equals + 1);
            have_rport = true;
        }
    }
    const std::string_view sent_port = colon == npos ? std::string_view() : sent_by.substr(colon + 1);
    if (!received.empty()) {
        // A port of another form (with a sign, say) is left to the general
        // reading.
        const auto digit = [](char c) { return c >= '0' && c <= '9'; };
        if (rport.empty() && !std::all_of(sent_port.begin(), sent_port.end(), digit))
            return false;
        host = received;
        port = !rport.empty() ? rport : sent_port.empty() ? default_port : sent_port;
        return true;
    }
    const std::string_view sent_host = sent_by.substr(0, colon);
    if (!is_ipv4_literal(sent_host))
        return false;
    host = sent_host;
    port = !rport.empty() ? rport : sent_port.empty() ? default_port : sent_port;
    return true;
}

void route_response(sip_message& m)
{
    if (m.cseq_method().equals("ACK"))
        return;
    if (m.via().empty()) {
        if (log_enabled(log_category_sip, 3)) {
            shared_string line;
            if (!m.source.address.empty() && m.source.port != 0)
                format_text(line, "Via is empty for %s, cannot send reply to %s", 2, format_arg_string(m.method),
                            format_arg_string(transport_ip_port_to_string(m.transport, m.source)));
            else
                format_text(line, "Via and source address are empty for %s, cannot send reply", 1,
                            format_arg_string(m.method));
            packet_sending_log_sip(3, line);
        }
        return;
    }

    // Most answers: a final one over UDP to the address the request came
    // from, read from its top Via in one walk.
    if (answer_finishes_transaction(m.status, m.cseq_method()) && !log_enabled(log_category_sip, 9)) {
        std::string_view host, port;
        if (plain_udp_answer_step(m.via().front(), host, port) &&
            send_final_answer_at_once(m, transport_name(1), host, port))
            return;
    }

    // Protocol, sent-by and parameters of the top Via.
    // White space may stand around the protocol's "/" and before the
    // sent-by, folded lines included.
    const shared_string& top = m.via().front();
    via_parts parts;
    if (!split_via(top, parts)) {
        parts.protocol = top.field(0, ' ');
        const shared_string rest = top.rest(1, ' ');
        const int semicolon = rest.find(";");
        parts.sent_by = semicolon < 0 ? rest : rest.left(semicolon);
        parts.parameters = semicolon < 0 ? shared_string() : rest.substr_from(semicolon + 1);
    }
    const shared_string& protocol = parts.protocol;
    const shared_string& sent_by = parts.sent_by;
    const shared_string& parameters = parts.parameters;
    static constexpr std::string_view names[] = {"received", "maddr", "rport"};
    shared_string fields[3];
    get_list_parameters(parameters, names, fields, 3, ';');
    const shared_string& received = fields[0];
    const shared_string& maddr = fields[1];
    const shared_string& rport = fields[2];

    // The protocols made once: every answer and request passes here.
    static const shared_string protocols[3] = {shared_string("SIP/2.0/UDP"), shared_string("SIP/2.0/TCP"),
                                               shared_string("SIP/2.0/TLS")};
    shared_string transport;
    if (protocol.equals_nocase(protocols[0]))
        transport = transport_name(1);
    else if (protocol.equals_nocase(protocols[1]))
        transport = transport_name(2);
    else if (protocol.equals_nocase(protocols[2]))
        transport = transport_name(3);
    else if (log_enabled(log_category_sip, 0)) {
        shared_string line;
        format_text(line, "Unsupported transport layer in %s", 1, format_arg_string(top));
        packet_sending_log_sip(0, line);
    }

    shared_string port = get_port_part(sent_by);
    if (port.empty())
        port = transport.equals("tls") ? "5061" : "5060";
    if (!rport.empty())
        port = rport;

    // Where it goes: one final step, or the address steps of a host.
    enum { no_step, final_step, address_steps } how = no_step;
    shared_string host, step_port;
    if (!m.connection.empty() && (transport.equals("tcp") || transport.equals("tls"))) {
        how = final_step;
        host = get_host_part(m.connection);
        step_port = get_port_part(m.connection);
    } else if (!maddr.empty()) {
        how = address_steps;
        host = maddr;
        step_port = port.is_number() ? port : shared_string("5060");
    } else if (!received.empty()) {
        shared_string p = get_port_part(sent_by);
        if (!p.is_number())
            p = "5060";
        if (!rport.empty())
            p = rport;
        if (!transport.empty()) {
            how = final_step;
            host = received;
            step_port = p;
        }
    } else if (!transport.empty()) {
        how = address_steps;
        host = get_host_part(sent_by);
        step_port = port;
    } else if (log_enabled(log_category_sip, 5)) {
        shared_string line;
        format_text(line, "Unsupported transport layer %s", 1, format_arg_string(top));
        packet_sending_log_sip(5, line);
    }
    shared_string literal_port;
    if (how == address_steps && literal_address_step(transport, host, step_port, literal_port)) {
        how = final_step;
        step_port = std::move(literal_port);
    }
    if (how == final_step && send_final_answer_at_once(m, transport, view_of(host), view_of(step_port)))
        return;

    sip_pending_packet* packet = sip_pending_packet::make();
    link_pending_packet(sip_pending_packet::of(pending_packet::add_reference(packet)), m.call_id());
    if (how == final_step)
        add_final_step(packet, transport, host, step_port);
    else if (how == address_steps)
        add_address_steps(packet, transport, host, step_port);

    packet->connection = m.connection;
    packet->message = std::move(m);
    const sip_message& kept = packet->message;
    arm_transaction_timer(packet);
    packet->retransmit_factor = 1;
    packet->needs_retransmission =
        kept.cseq_method().equals("INVITE") &&
        (kept.status >= 200 || (kept.status >= 180 && kept.status <= 199 && !kept.get_header("RSeq", "").empty()));
    route_pending_packet(packet);
}

// ---- the route-step path of a request ----

void route_request(sip_message& m)
{
    const char* missing = m.from().uri().to_string().empty() ? "send_packet %s: From missing %s"
                          : m.to().uri().to_string().empty() ? "send_packet %s: To missing %s"
                          : m.call_id().empty()              ? "send_packet %s: Call-ID missing %s"
                                                             : nullptr;
    if (missing) {
        if (log_enabled(log_category_sip, 0)) {
            shared_string line;
            format_text(line, missing, 2, format_arg_string(m.method), format_arg_string(m.call_id()));
            packet_sending_log_sip(0, line);
        }
        return;
    }
    sip_pending_packet* packet = sip_pending_packet::make();
    link_pending_packet(sip_pending_packet::of(pending_packet::add_reference(packet)), m.call_id());
    packet->destination_port = 0;
    packet->retransmit_factor = 1;
    packet->needs_retransmission = !m.method.equals("ACK");
    packet->message.transaction_timeout = m.transaction_timeout;
    arm_transaction_timer(packet);

    shared_string branch = branch_parameter(m);
    std::list<shared_string>& steps = packet->route_steps;
    if (!m.destination.empty()) {
        // Preset steps, one per line.
        shared_string lines = m.destination;
        while (!lines.empty()) {
            const shared_string line = lines.next_line();
            if (line.empty())
                continue;
            steps.push_back(line);
            if (packet->route_limit < 100)
                packet->route_limit += 4;
        }
    } else {
        if (m.method.equals("CANCEL")) {
            // The CANCEL goes where its INVITE went, in its transaction.
            const shared_string& from_tag = m.from().tag();
            auto [first, last] = pending_packets_of(m.call_id());
            for (auto it = first; it != last; ++it) {
                const sip_pending_packet* other = it->second.packet;
                const sip_message& o = other->message;
                if (other == packet || !o.is_request || o.cseq() != m.cseq() || other->transport == 0 ||
                    !o.from().tag().equals(from_tag))
                    continue;
                add_final_step(packet, transport_name(other->transport), ip_to_string(other->destination_address, true),
                               shared_string(other->destination_port));
                branch = o.branch;
                break;
            }
        }
        sip_uri target;
        bool have_target = true;
        if (!m.route().empty() && !m.strict_route) {
            target = m.route().front().uri();
        } else if (!m.next_hop.empty()) {
            if (m.next_hop.equals("sip:loopback")) {
                steps.push_back("udp 127.0.0.1 5060");
                have_target = false;
            } else {
                target = sip_uri::from_text(m.next_hop);
                if (target.scheme().empty())
                    target.set_scheme("sip");
            }
        } else {
            target = m.request_uri();
            if (target.get_parameter("enum").equals_nocase("true")) {
                const shared_string& number = target.number();
                const shared_string domain = enum_domain(number, target.host().to_lower());
                if (!domain.empty()) {
                    if (log_enabled(log_category_sip, 8)) {
                        shared_string line;
                        format_text(line, "Converting phone %s into %s", 2, format_arg_string(number),
                                    format_arg_string(domain));
                        packet_sending_log_sip(8, line);
                    }
                    steps.push_back(shared_string::concat("enum ", domain));
                    have_target = false;
                }
            }
        }
        if (have_target) {
            packet->target_host = target.host().to_lower();
            const shared_string maddr = target.get_parameter("maddr");
            if (!maddr.empty()) {
                shared_string transport = target.get_parameter("transport").to_lower();
                if (transport.empty())
                    transport = "udp";
                shared_string port = target.port();
                if (port.empty())
                    port = transport.equals("tls") ? "5061" : "5060";
                add_address_steps(packet, transport, maddr, port);
            } else {
                steps.push_back(shared_string::concat("url ", target.to_string()));
            }
        }
    }
    m.branch = branch;
    m.via().insert(m.via().begin(), own_via("SIP/2.0/XXX ", branch));
    packet->connection = m.connection;
    packet->message = std::move(m);
    route_pending_packet(packet);
}

} // namespace

int64_t (*sip_timer_clock)() = ticks_now;

shared_string via_branch(const sip_message& m)
{
    shared_string text = m.call_id();
    text.append(' ');
    if (!m.via().empty()) {
        text.append(get_list_parameter(m.via().front(), "branch", ';'));
        text.append(' ');
    }
    text.append(shared_string(m.cseq()));
    text.append(m.invite_transaction ? shared_string("INVITE") : m.method);
    return md5_hex(text);
}

bool admit_destination(const sip_message& m)
{
    return m.port >= 0 && m.port < no_call_port && (m.is_request || (m.status >= 180 && m.status <= 299));
}

void arm_transaction_timer(sip_pending_packet* packet)
{
    const int32_t seconds = packet->message.transaction_timeout > 0 ? packet->message.transaction_timeout : 32;
    packet->transaction_timer.callback(srv_timer_queue, at_ticks{sip_timer_clock() + ticks_from_seconds(seconds)},
                                       callback_argument(transaction_timer_fired, packet));
}

void arm_retransmit_timer(sip_pending_packet* packet)
{
    const int64_t ms = int64_t(packet->retransmit_factor) * 500;
    packet->retransmit_timer.callback(srv_timer_queue, at_ticks{sip_timer_clock() + ms * counter_frequency / 1000},
                                      callback_argument(retransmit_timer_fired, packet));
}

namespace {

// A response takes the place of the stored one of its transaction.
void drop_replaced_response(const sip_message& message)
{
    const shared_string& from_tag = message.from().tag();
    auto [first, last] = pending_packets_of(message.call_id());
    for (auto it = first; it != last; ++it) {
        sip_pending_packet* stored = it->second.packet;
        const sip_message& o = stored->message;
        if (o.is_request || o.cseq() != message.cseq() || !o.cseq_method().equals(message.cseq_method()) ||
            !o.from().tag().equals(from_tag))
            continue;
        // Its timers go with it: a replaced reliable 18x must not be
        // retransmitted, nor a replaced 2xx time out waiting for an ACK.
        erase_pending_packet(sip_pending_packet::of(pending_packet::add_reference(stored)), message.call_id());
        break;
    }
    for (finished_answer* a = first_finished_answer(message.call_id()); a;
         a = next_finished_answer(a, message.call_id())) {
        if (a->cseq != message.cseq() || !a->method_equals(message.cseq_method()) || !a->tag_equals(from_tag))
            continue;
        erase_finished_answer(a);
        break;
    }
}

// Sends m, the sender's own copy, which the pending packet takes over.
void send_own_copy(sip_message& m)
{
    if (m.is_request && !(m.method.equals("NOTIFY") && m.cseq() != 0))
        m.cseq() = next_dialog_cseq(m.method, m.call_id(), m.from().tag());

    const std::string_view kind = connection_kind(m.connection);
    if (const char* protocol = connection_protocol(kind))
        send_over_connection(m, shared_string(kind.data(), int(kind.size())), protocol);
    else if (!m.is_request)
        route_response(m);
    else
        route_request(m);
}

} // namespace

void send_packet(const sip_message& message)
{
    if (message.websocket) {
        send_over_websocket(message);
        return;
    }
    send_packet(sip_message(message));
}

void send_packet(sip_message&& message)
{
    if (message.websocket) {
        send_over_websocket(message);
        return;
    }
    srv_run_mutex.must_own("send_packet", 1);
    if (!message.is_request)
        drop_replaced_response(message);
    // The caller's message is the copy: moving it into another would
    // take every one of its texts out of its buffer's ring and put it back.
    send_own_copy(message);
}

void send_a_packet(sip_pending_packet* packet)
{
    srv_run_mutex.must_own("send_a_packet", 1);
    sip_message& m = packet->message;
    const int32_t p = m.port;
    int32_t rtp = 0;
    if (p >= 0 && p < no_call_port) {
        sip_port_info info;
        if (port_info(p, info) && info.in_use && info.call_id.equals(m.call_id())) {
            m.domain = info.domain;
            rtp = media_port_of(p);
        } else if (m.method.equals("INVITE")) {
            if (log_enabled(log_category_sip, 6)) {
                shared_string line;
                format_text(line, "Port %d: Don't send %s on expired port", 2, format_arg_int(p),
                            format_arg_string(m.method));
                packet_sending_log_sip(6, line);
            }
            pending_packet* head = packet;
            pending_packet::release(head);
            return;
        }
    }
    const bool admit = admit_destination(m);
    const address_port destination(packet->destination_address, packet->destination_port);
    const shared_string name = transport_name(packet->transport);
    if (packet->transport == 1) {
        if (!m.via().empty())
            set_top_via_protocol(m.via().front(), "SIP/2.0/UDP ");
        if (packet->connection.empty() && !m.trunk_name.empty()) {
            const int32_t trunk_port = sip_neighbours.trunk_sip_port(m.trunk_name);
            if (trunk_port > 0) {
                shared_string connection;
                format_text(connection, "trunk:%d", 1, format_arg_int(trunk_port));
                packet->connection = connection;
            }
        }
        packet->packet_text = m.write(name);
        if (packet->connection.empty())
            post_packet_send_to(m.domain, port_reference(p), destination, name, packet->packet_text, m.cseq_method(),
                                rtp, admit, shared_string());
        else
            post_packet_send_reply(m.domain, port_reference(p), packet->connection, destination, packet->packet_text,
                                   m.cseq_method(), rtp, admit);
    } else if (packet->transport == 2 || packet->transport == 3) {
        if (!m.via().empty())
            set_top_via_protocol(m.via().front(), packet->transport == 2 ? "SIP/2.0/TCP " : "SIP/2.0/TLS ");
        if (!packet->connection.empty()) {
            post_packet_send(m.domain, port_reference(p), packet->connection, m.write(name), m.cseq_method(), rtp,
                             admit, shared_string(), shared_string(), shared_string());
        } else if (packet->destination_port > 0) {
            post_packet_send_to(m.domain, port_reference(p), destination, name, m.write(name), m.cseq_method(), rtp,
                                admit, packet->target_host);
        } else if (log_enabled(log_category_sip, 3)) {
            // Not sent; the transaction ends in its time-out.
            shared_string line;
            format_text(line, "send_a_packet: No port for %s destination %s", 2, format_arg_string(name),
                        format_arg_string(ip_to_string(packet->destination_address, true)));
            packet_sending_log_sip(3, line);
        }
    } else if (log_enabled(log_category_sip, 0)) {
        shared_string line;
        format_text(line, "send_a_packet: Transport %s not supported", 1, format_arg_string(name));
        packet_sending_log_sip(0, line);
    }
    if (!m.is_request && answer_finishes_transaction(m.status, m.cseq_method()))
        keep_finished_answer(sip_pending_packet::of(pending_packet::add_reference(packet)));
    pending_packet* head = packet;
    pending_packet::release(head);
}

} // namespace pbx

// Input of a connection: decryption, the request size limit, recognition
// of the protocol from the first bytes, and the hand-over to the handler of
// the connection's kind.
#include "core/usage.h"
#include "web/http_request.h"

#include <algorithm>
#include <cstdint>

#include "core/format_text.h"
#include "core/logging.h"
#include "core/message_framing.h"
#include "core/settings_reader.h"
#include "core/text_utils.h"
#include "net/access_list.h"
#include "net/address.h"
#include "sip/sip_sockets.h"
#include "sip/name_addr.h"
#include "web/connection_table.h"
#include "web/neighbours.h"
#include "web/server_log.h"
#include "web/tunnel.h"
#include "web/web_session.h"

namespace pbx {

namespace {

// The body every request may bring (2^20 bytes); more only for a logged-in
// session (body_allowance).
constexpr int request_size_limit = 1048576;
// A request head longer than any real client sends: refused with 431.
constexpr int request_head_limit = 65536;

void count(const char* counter, int64_t arrival) { global_usage_by_name(counter).add(arrival); }

// One request or message in the HTTP and SIP counters.
void count_http(const http_request& c, int64_t arrival)
{
    count("http_all", arrival);
    count(c.tls ? "http_tls" : "http_tcp", arrival);
}

const shared_string& connection_input_blanks_and_line_ends()
{
    static const shared_string set(" \t\r\n");
    return set;
}

// The white space that the message framing passes over in front of a
// message.
int leading_white(const shared_string& text)
{
    int i = 0;
    for (char c; i < text.length() && ((c = text.at(i)) == 0 || c == ' ' || c == '\t' || c == '\r' || c == '\n');)
        ++i;
    return i;
}

// The version of the answers to the request line at the front of the
// input: "HTTP/1.0" when the request says so, else "HTTP/1.1"; never other
// bytes of the request.
shared_string request_line_version(const shared_string& input)
{
    const shared_string line = input.trim_set_left(connection_input_blanks_and_line_ends());
    int end = 0;
    while (end < line.length() && line.at(end) != '\r' && line.at(end) != '\n')
        ++end;
    static const shared_string http_10("HTTP/1.0"), http_11("HTTP/1.1");
    return line.left(end).field(2, ' ').equals("HTTP/1.0") ? http_10 : http_11;
}

bool is_100_continue(const shared_string& expect)
{
    shared_string value = expect;
    const int semicolon = value.find(";");
    if (semicolon >= 0)
        value = value.left(semicolon);
    return value.trim_set(connection_input_blanks_and_line_ends()).to_lower().equals("100-continue");
}

void log_tunnel(int level, const char* format, const address_port& remote)
{
    if (!log_enabled(log_category_webserver, level))
        return;
    shared_string text;
    webserver_log_global(level, format_text(text, format, 1, format_arg_string(ip_to_string(remote.address, true))));
}

void log_dropped_requests(const http_request& c)
{
    if (!webserver_log_on(c.domain, 5))
        return;
    shared_string text;
    webserver_log(c.domain, 5,
                  format_text(text, "Connection %d: requests of blacklisted %s dropped", 2, format_arg_int(c.id),
                              format_arg_string(ip_to_string(c.socket.remote_address().address, true))));
}

// The session the Cookie header of a request head names, as the dispatcher
// binds it.
const web_session* session_of_head(const shared_string& head)
{
    const shared_string cookie =
        head.get_parameter(shared_string("Cookie"), ':', connection_input_blanks_and_line_ends());
    if (cookie.empty())
        return nullptr;
    shared_string id = get_list_parameter(cookie, "session", ';').trim_set(connection_input_blanks_and_line_ends());
    const int dash = id.find("-");
    if (dash >= 0)
        id = id.left(dash);
    const auto found = session_map.find(id);
    return found == session_map.end() ? nullptr : &found->second;
}

// The body a request may bring: request_size_limit, max_tcp_length for a
// logged-in domain administrator or user, no limit for the system
// administrators (their uploads of backups and files).
int64_t body_allowance(const shared_string& head)
{
    const web_session* s = session_of_head(head);
    if (!s || s->type == session_none)
        return request_size_limit;
    if (s->type == session_builtin_admin || s->type == session_system_admin)
        return INT64_MAX;
    return std::max<int64_t>(request_size_limit, ctrl_read_registry(setting_max_tcp_length).to_int());
}

// The connection's input was refused (not a request, or too large): what
// arrives after the answer is dropped.
bool refused_input(const http_request& c) { return c.status == 400 || c.status == 413 || c.status == 431; }

// Answers a request refused for its size and closes the connection once the
// answer is out; what arrives meanwhile is dropped.
void refuse_size(http_request& c, int status, const char* status_text, const char* heading, int64_t bytes)
{
    if (webserver_log_on(c.domain, 3)) {
        shared_string text;
        webserver_log(c.domain, 3,
                      format_text(text, "Connection %d from %s: %s (%d bytes), answered %d", 5, format_arg_int(c.id),
                                  format_arg_string(ip_to_string(c.socket.remote_address().address, true)),
                                  format_arg_string(shared_string(heading)),
                                  format_arg_int(int(std::min<int64_t>(bytes, INT32_MAX))), format_arg_int(status)));
    }
    c.status = status;
    // The request has not been read: its version comes from the request
    // line.
    if (c.version.empty())
        c.version = request_line_version(c.input);
    c.input.clear();
    c.close_after_answer = true;
    c.drain_after_answer = true;
    c.send_error_page(shared_string(status_text), shared_string(heading), shared_string());
}

// False when the request at the front of input was refused for its size:
// a head that does not end within request_head_limit, a Content-Length over
// what the request may bring, or bytes piling up behind a request that
// waits. Checked on every input, so that a connection never buffers much
// more than one request it may send.
bool front_request_within_bounds(http_request& c)
{
    // The white space the framing passes over counts with the head.
    const int white = leading_white(c.input);
    const int head_end = find_header_end(c.input.substr_from(white));
    if (head_end == 0) {
        if (c.input.length() <= request_head_limit)
            return true;
        refuse_size(c, 431, "431 Request Header Fields Too Large", "The request head was too long",
                    c.input.length());
        return false;
    }
    if (white + head_end > request_head_limit) {
        refuse_size(c, 431, "431 Request Header Fields Too Large", "The request head was too long",
                    white + head_end);
        return false;
    }
    c.message_seen = true;
    const shared_string head = c.input.substr(white, head_end);
    const int64_t announced = std::max<int64_t>(
        0, head.get_parameter(shared_string("Content-Length"), ':', connection_input_blanks_and_line_ends()).to_int());
    const int64_t allowance = body_allowance(head);
    if (announced > allowance) {
        refuse_size(c, 413, "413 Request entity too large", "The request was too long", announced);
        return false;
    }
    if (int64_t(c.input.length()) > white + head_end + announced + request_head_limit + request_size_limit) {
        refuse_size(c, 413, "413 Request entity too large", "The request was too long", c.input.length());
        return false;
    }
    return true;
}

void log_tls_end(const http_request& c)
{
    if (c.close_after_answer || !webserver_log_on(c.domain, 5))
        return;
    shared_string text;
    webserver_log(c.domain, 5,
                  format_text(text, "Connection %d from %s: TLS %s, closing", 3, format_arg_int(c.id),
                              format_arg_string(ip_to_string(c.socket.remote_address().address, true)),
                              format_arg_string(shared_string(c.tls_engine.failed ? "failed" : "closed"))));
}

// The connection with that id and address still exists: a handler may have
// deleted it.
bool still_open(const http_request* c, int32_t id, bool in_table) { return !in_table || find_connection(id) == c; }

// Complete HTTP messages one after the other, each to the request handler.
// False when the connection was deleted meanwhile.
bool http_loop(http_request& c, int64_t arrival, bool in_table)
{
    while (!c.input.empty()) {
        if (!front_request_within_bounds(c))
            return true;
        // A failed login's hold holds the requests behind it too.
        if (c.requests_held)
            return true;
        // A peer blacklisted by an earlier request of this connection gets
        // nothing more handled.
        if (access_list_check(c.socket.remote_address(), access_http) < 0) {
            log_dropped_requests(c);
            c.input.clear();
            return true;
        }
        shared_string expect;
        const shared_string message = complete_message_expect(c.input, expect);
        // Answered while the body is still missing, once per request.
        if (!c.continue_sent && !expect.empty() && is_100_continue(expect)) {
            shared_string line;
            c.send(format_text(line, "%s 100 Continue\r\n\r\n", 1,
                               format_arg_string(request_line_version(c.input))));
            c.continue_sent = true;
        }
        if (message.empty())
            return true;
        c.input = c.input.substr_from(leading_white(c.input) + message.length());
        count_http(c, arrival);
        const int32_t id = c.id;
        {
            usage_scope scope("TCP HTTP");
            c.handle_http(message);
        }
        if (!still_open(&c, id, in_table))
            return false;
        c.continue_sent = false;
        // An upgrade hands the rest of the input to its own kind.
        if (c.kind != connection_http)
            return true;
    }
    return true;
}

// Sets the kind from the first bytes of an undetermined connection. False
// when the connection was refused: deleted (a tunnel from an unlisted peer),
// or answered 400 and closing (bytes of no protocol of the port).
bool recognise(http_request& c)
{
    const shared_string& input = c.input;
    if (input.length() >= 4 && input.left(4).equals("ZLB!")) {
        // A tunnel names arbitrary source addresses for what it carries, so
        // only configured peers may open one.
        const address_port remote = c.socket.remote_address();
        if (!ip_in_network_list(remote.address, ctrl_read_registry(setting_tunnel_peers))) {
            log_tunnel(3, "Tunnel: Refused connection from %s", remote);
            c.input.clear();
            delete_connection(c.id);
            return false;
        }
        c.kind = connection_tunnel;
        log_tunnel(5, "Tunnel: New connection from %s", remote);
        c.input = input.substr_from(4);
        return true;
    }
    // The start of a tunnel's magic: the rest decides.
    if (input.length() < 4 && shared_string("ZLB!").left(input.length()).equals(input))
        return true;
    // Leading white space is skipped for the test only; it stays in input.
    const shared_string text = input.trim_set_left(connection_input_blanks_and_line_ends());
    if (text.empty()) {
        if (input.length() <= request_head_limit)
            return true;
    } else if (text.at(0) >= 'A' && text.at(0) <= 'Z') {
        c.kind = connection_http;
        return true;
    } else if (text.length() >= 9 && text.at(0) == 0 && text.at(1) == 0 && text.at(8) == '<') {
        c.kind = connection_csta;
        return true;
    } else if (text.length() < 9 && text.at(0) == 0 && (text.length() < 2 || text.at(1) == 0)) {
        // The length prefix of a CSTA message may still be coming.
        return true;
    }
    // Not a request method, nor any other protocol of the port: answered at
    // once instead of waiting for the idle time-out.
    if (webserver_log_on(c.domain, 3)) {
        shared_string line;
        webserver_log(c.domain, 3,
                      format_text(line, "Connection %d from %s: not a request, answered 400", 2, format_arg_int(c.id),
                                  format_arg_string(ip_to_string(c.socket.remote_address().address, true))));
    }
    c.status = 400;
    c.version = "HTTP/1.1";
    c.input.clear();
    c.close_after_answer = true;
    c.drain_after_answer = true;
    c.send_error_page(shared_string("400 Bad Request"), shared_string("The request was not understood"),
                      shared_string());
    return false;
}

} // namespace

void http_request::resume_input()
{
    must_own_ctrl_mutex("http_request::resume_input");
    if (input.empty() || refused_input(*this))
        return;
    // A blacklisted peer gets nothing more handled.
    if (kind != connection_http && access_list_check(socket.remote_address(), access_http) < 0) {
        input.clear();
        return;
    }
    if (kind == connection_http)
        http_loop(*this, ticks_now(), find_connection(id) == this);
    else if (kind == connection_ldap && web_neighbours.ldap_process_request)
        web_neighbours.ldap_process_request(*this);
    else if (kind == connection_csta && web_neighbours.csta_process_request)
        web_neighbours.csta_process_request(*this);
}

void http_request::on_input(const shared_string& data, int64_t arrival)
{
    must_own_ctrl_mutex("http_request::on_input");
    // The blacklisted peers that accept holds open for a while: dropped.
    if (access_list_check(socket.remote_address(), access_http) < 0)
        return;
    const bool in_table = find_connection(id) == this;

    if (tls) {
        usage_scope scope("TLS");
        shared_string plain;
        tls_engine.decrypt(plain, data);
        input.append(plain);
        shared_string records;
        tls_engine.encrypt(records, shared_string());
        const tcp_socket* r = socket.record;
        const bool tunnelled = r && (r->tunnel != 0 || !r->tunnel_name.empty());
        if (!records.empty()) {
            socket.append(records);
            // A real socket sends them when the main loop finds it writable;
            // a tunnel has no such event.
            if (tunnelled)
                schedule_output();
        }
        // After a fatal alert, sent or received, or a close_notify nothing
        // more is read: the connection closes as soon as the alert is out.
        if (tls_engine.failed || tls_engine.closed) {
            log_tls_end(*this);
            input.clear();
            close_after_answer = true;
            if (tunnelled)
                delete_connection(id);
            return;
        }
    } else {
        input.append(data);
    }

    if (refused_input(*this)) {
        input.clear();
        return;
    }

    // HTTP requests are bounded one by one in http_loop; this is the bound
    // of the other kinds.
    if (kind != connection_http && input.length() > request_size_limit) {
        const int type = get_session().type;
        if (type != 0 && type != 1 && input.length() > ctrl_read_registry(setting_max_tcp_length).to_int()) {
            status = 413;
            // The first request may not have been read yet: its version
            // comes from the request line.
            if (version.empty())
                version = request_line_version(input);
            send_error_page(shared_string("413 Request entity too large"), shared_string("The request was too long"),
                            shared_string());
            input.clear();
            close_after_answer = true;
            drain_after_answer = true;
            return;
        }
    }

    if (kind == connection_undetermined && !recognise(*this))
        return;
    // HTTP and SIP count their complete heads and messages themselves.
    if (kind != connection_http && kind != connection_sip)
        message_seen = true;

    switch (kind) {
    case connection_http:
        http_loop(*this, arrival, in_table);
        break;
    case connection_sip: {
        usage_scope scope("TCP SIP");
        count("sip_all", arrival);
        count(tls ? "sip_tls" : "sip_tcp", arrival);
        on_sip_input(*this);
        break;
    }
    case connection_websocket: {
        usage_scope scope("TCP Websocket");
        count_http(*this, arrival);
        handle_websocket_input();
        break;
    }
    case connection_ldap: {
        usage_scope scope("TCP LDAP");
        count("ldap", arrival);
        if (web_neighbours.ldap_process_request)
            web_neighbours.ldap_process_request(*this);
        break;
    }
    case connection_csta: {
        usage_scope scope("TCP CSTA");
        count("csta", arrival);
        if (web_neighbours.csta_process_request)
            web_neighbours.csta_process_request(*this);
        break;
    }
    case connection_ftp: {
        usage_scope scope("TCP FTP");
        count("ftp", arrival);
        handle_ftp();
        break;
    }
    case connection_tunnel: {
        usage_scope scope("TCP TUNNEL");
        tunnel_input(*this, arrival);
        break;
    }
    default:
        // Undetermined and FTP data connections keep their input.
        break;
    }
}

} // namespace pbx

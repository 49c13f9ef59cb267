// Input of a connection: decryption, the request size limit, recognition
// of the protocol from the first bytes, and the hand-over to the handler of
// the connection's kind.
#include "core/usage.h"
#include "web/http_request.h"

#include "core/format_text.h"
#include "core/logging.h"
#include "core/message_framing.h"
#include "core/settings_reader.h"
#include "core/text_utils.h"
#include "net/access_list.h"
#include "net/address.h"
#include "sip/sip_sockets.h"
#include "web/connection_table.h"
#include "web/neighbours.h"
#include "web/server_log.h"
#include "web/tunnel.h"
#include "web/web_session.h"

namespace pbx {

namespace {

// Buffered bytes up to which every request is taken (2^20).
constexpr int request_size_limit = 1048576;

void count(const char* counter, int64_t arrival) { global_usage_by_name(counter).add(arrival); }

// One request or message in the HTTP and SIP counters.
void count_http(const http_request& c, int64_t arrival)
{
    count("http_all", arrival);
    count(c.tls ? "http_tls" : "http_tcp", arrival);
}

const shared_string& blanks_and_line_ends()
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

// The version word of the request line at the front of the input
// ("HTTP/1.1").
shared_string request_line_version(const shared_string& input)
{
    return input.trim_set_left(blanks_and_line_ends()).field(2, ' ');
}

bool is_100_continue(const shared_string& expect)
{
    shared_string value = expect;
    const int semicolon = value.find(";");
    if (semicolon >= 0)
        value = value.left(semicolon);
    return value.trim_set(blanks_and_line_ends()).to_lower().equals("100-continue");
}

void log_tunnel(int level, const char* format, const address_port& remote)
{
    if (!log_enabled(log_category_webserver, level))
        return;
    shared_string text;
    webserver_log_global(level, format_text(text, format, 1, format_arg_string(ip_to_string(remote.address, true))));
}

// The connection with that id and address still exists: a handler may have
// deleted it.
bool still_open(const http_request* c, int32_t id, bool in_table) { return !in_table || find_connection(id) == c; }

// Complete HTTP messages one after the other, each to the request handler.
// False when the connection was deleted meanwhile.
bool http_loop(http_request& c, int64_t arrival, bool in_table)
{
    while (!c.input.empty()) {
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
// when the connection was refused and deleted.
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
    // Leading white space is skipped for the test only; it stays in input.
    const shared_string text = input.trim_set_left(blanks_and_line_ends());
    if (!text.empty() && text.at(0) >= 'A' && text.at(0) <= 'Z')
        c.kind = connection_http;
    else if (text.length() >= 9 && text.at(0) == 0 && text.at(1) == 0 && text.at(8) == '<')
        c.kind = connection_csta;
    return true;
}

} // namespace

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
        if (!records.empty()) {
            socket.append(records);
            // A real socket sends them when the main loop finds it writable;
            // a tunnel has no such event.
            const tcp_socket* r = socket.record;
            if (r && (r->tunnel != 0 || !r->tunnel_name.empty()))
                schedule_output();
        }
    } else {
        input.append(data);
    }

    if (status == 413) {
        input.clear();
        return;
    }

    if (input.length() > request_size_limit) {
        const int type = get_session().type;
        if (type != 0 && type != 1 && input.length() > ctrl_read_registry(setting_max_tcp_length).to_int()) {
            status = 413;
            // The first request may not have been read yet: its version
            // comes from the request line.
            if (version.empty()) {
                version = request_line_version(input);
                if (version.empty())
                    version = "HTTP/1.1";
            }
            send_error_page(shared_string("413 Request entity too large"), shared_string("The request was too long"),
                            shared_string());
            input.clear();
            return;
        }
    }

    if (kind == connection_undetermined && !recognise(*this))
        return;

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

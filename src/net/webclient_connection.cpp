#include "net/webclient_connection.h"

#include "core/encoding.h"
#include "core/files.h"
#include "core/format_text.h"
#include "core/logging.h"
#include "core/run_mutexes.h"
#include "core/settings_reader.h"
#include "core/usage.h"
#include "crypto/tls/handshake.h"
#include "crypto/tls/tls_parameters.h"
#include "net/connection_records.h"
#include "net/neighbours.h"
#include "plat/clock.h"
#include "plat/poll_set.h"

namespace pbx {

std::map<shared_string, std::unique_ptr<webclient_connection>> webclient_connections;
std::map<shared_string, int> webclient_request_counts;

namespace {

int64_t ms_ticks(int ms) { return int64_t(ms) * (plat::counter_frequency / 1000); }

int max_web_requests()
{
    const int n = ctrl_read_registry(setting_max_web_requests).to_int();
    return n > 0 ? n : 500;
}


// Printable text that may go into a log line as it is.
bool printable(const shared_string& text)
{
    for (int i = 0; i < text.length(); ++i) {
        const char c = text.at(i);
        if (c != '\t' && c != '\n' && c != '\r' && (c < ' ' || c > '~'))
            return false;
    }
    return true;
}

void post_dns(const shared_string& host, const shared_string& key, const char* type)
{
    if (!net_neighbours.post_dns_request)
        return;
    shared_string tag("wc ");
    tag.append(key);
    net_neighbours.post_dns_request(host, tag, shared_string(type));
}

} // namespace

bool webclient_log_on(int domain, int level)
{
    return log_enabled(log_category_webclient, level) ||
           (domain > 0 && log_domain_enabled(domain, log_category_webclient, level));
}

void webclient_log(int domain, int level, const shared_string& text, const shared_string& extra)
{
    if (log_enabled(log_category_webclient, level))
        log_add_message_global(domain, text, extra, log_category_webclient, level);
    if (domain > 0 && log_domain_enabled(domain, log_category_webclient, level))
        log_add_message_domain(domain, text, extra, log_category_webclient, level);
}

webclient_connection& webclient_connection_get(const shared_string& key)
{
    return connection_for(webclient_connections, key, &webclient_connection::key);
}

bool webclient_queue(webclient_connection& c, const web_request& request)
{
    ++webclient_request_counts[request.address];
    const int domain = request.domain;
    if (!c.queue.empty() && webclient_log_on(domain, 6)) {
        shared_string text;
        webclient_log(domain, 6,
                      format_text(text, "%d more requests pending to %s", 2, format_arg_int(int(c.queue.size())),
                                  format_arg_string(request.address)));
    }
    if (int(c.queue.size()) < max_web_requests()) {
        c.queue.push_back(request);
        if (c.state == webclient_connection::idle) {
            c.start_next();
            // A connection to an address literal was opened (or a request
            // sent) here, outside the main loop: it waits on the socket
            // from now on.
            if (c.tcp.handle() >= 0 && net_neighbours.wake_main_loop)
                net_neighbours.wake_main_loop();
        }
        return true;
    }
    if (webclient_log_on(domain, 2)) {
        shared_string text;
        webclient_log(domain, 2,
                      format_text(text, "Too many webclient requests, dropping %s%s/%s", 3,
                                  format_arg_text(request.tls ? "https://" : "http://"),
                                  format_arg_string(request.address), format_arg_string(request.upload_file)));
    }
    return false;
}

void webclient_on_dns(const shared_string& key, const shared_string& type, const shared_string& host,
                      const shared_string& answer)
{
    auto it = webclient_connections.find(key);
    if (it != webclient_connections.end())
        it->second->on_dns(type, host, answer);
}

shared_string web_requests_size()
{
    ctrl_run_mutex.must_own("web_requests_size", 1);
    int total = 0;
    for (const auto& [key, c] : webclient_connections)
        total += int(c->queue.size());
    shared_string out(total);
    for (const auto& [address, count] : webclient_request_counts) {
        shared_string part;
        out.append(format_text(part, " %s:%d", 2, format_arg_string(address), format_arg_int(count)));
    }
    return out;
}

// ---- the exchange ----

void webclient_connection::start_next()
{
    if (state != idle || queue.empty())
        return;
    const web_request& r = queue.front();
    receive_buffer.clear();
    head.clear();
    body.clear();
    received = 0;
    timer.callback(ctrl_timer_queue, ms_ticks(r.connect_ms),
                   callback_argument(&webclient_connection::on_timeout, key));
    if (tcp.handle() >= 0) {
        send_request(false);
        return;
    }
    const shared_string host = get_host_part(r.address);
    port = get_port_part(r.address).to_int();
    if (port <= 0)
        port = r.tls ? 443 : 80;
    if (is_ip_text(host)) {
        resolved_address = host;
        connect();
        return;
    }
    state = resolving;
    post_dns(host, key, "a");
}

void webclient_connection::on_dns(const shared_string& type, const shared_string& host, const shared_string& answer)
{
    const int d = domain();
    if (webclient_log_on(d, 7)) {
        shared_string text;
        webclient_log(d, 7,
                      format_text(text, "%s: DNS %s returned %s", 3, format_arg_string(key),
                                  format_arg_string(type.to_upper()), format_arg_string(answer)));
    }
    if (state != resolving)
        return;
    const shared_string address = answer.field(0, ' ');
    if (type.equals("a")) {
        if (address.empty()) {
            post_dns(host, key, "aaaa");
            return;
        }
    } else if (type.equals("aaaa")) {
        if (address.empty()) {
            fail(webclient_not_found);
            return;
        }
    } else {
        return;
    }
    resolved_address = address;
    connect();
}

void webclient_connection::connect()
{
    const int d = domain();
    if (webclient_log_on(d, 7)) {
        shared_string text;
        webclient_log(d, 7,
                      format_text(text, "%s: Connect to %s", 2, format_arg_string(key),
                                  format_arg_string(resolved_address)));
    }
    state = connecting;
    tcp.connect(address_port(ip_text_to_bytes(resolved_address), port));
}

void webclient_connection::send_request(bool new_connection)
{
    if (queue.empty())
        return;
    const web_request& r = queue.front();
    shared_string wire, log_text;
    webclient_request_text(r, wire, log_text);
    if (webclient_log_on(r.domain, 9)) {
        shared_string text;
        webclient_log(r.domain, 9,
                      format_text(text, "%s: Send request (%d bytes)", 2, format_arg_string(key),
                                  format_arg_int(wire.length())),
                      log_text.left(webclient_log_body_limit));
    }
    state = waiting;
    tls_flag = r.tls;
    if (!tls_flag) {
        tcp.send(wire);
    } else {
        if (new_connection) {
            if (webclient_log_on(r.domain, 9))
                webclient_log(r.domain, 9, shared_string("Initialize TLS connection"));
            name_verified = 0;
            tls.reset();
            tls.domain_id = r.domain;
            shared_string label, prefix;
            format_text(label, "HTTP %s", 1, format_arg_string(resolved_address));
            tls.log_prefix = format_text(prefix, "%s: ", 1, format_arg_string(label));
            const shared_string host = get_host_part(r.address);
            // RFC 6066: a literal address is not a server name; the
            // certificate must name it among its addresses instead.
            tls.server_name = is_ip_text(host) ? shared_string() : host;
            tls.server_address = is_ip_text(host) ? ip_text_to_bytes(host) : shared_string();
            tls.verify_peer = r.check_name;
            set_tls_parameters(tls);
            tls.send_client_hello();
        }
        shared_string out;
        tls.encrypt(out, wire);
        tcp.send(out);
    }
    if (!r.upload_file.empty() && r.body.empty())
        webclient_send_file(*this, r.upload_file);
    if (tcp.handle() < 0)
        on_disconnect();
}

void webclient_send_file(webclient_connection& c, const shared_string& path)
{
    int64_t offset = 0;
    for (;;) {
        uint32_t size = 0, modified = 0;
        shared_string block;
        if (!load_file_part(path, offset, webclient_upload_block, size, modified, block) || block.empty())
            return;
        send_on(c, block);
        offset += block.length();
        if (offset >= int64_t(size))
            return;
    }
}

void webclient_connection::flush_tls()
{
    shared_string out;
    tls.encrypt(out, shared_string());
    if (!out.empty())
        tcp.send(out);
}

void webclient_connection::on_receive(const shared_string& data)
{
    if (state != waiting || queue.empty())
        return;
    const web_request& r = queue.front();
    timer.callback(ctrl_timer_queue, ms_ticks(r.answer_ms), callback_argument(&webclient_connection::on_timeout, key));
    received = 1;
    if (!tls_flag) {
        receive_buffer.append(data);
        process_buffer();
        return;
    }
    shared_string plain;
    tls.decrypt(plain, data);
    receive_buffer.append(plain);
    flush_tls();
    const shared_string host = get_host_part(r.address);
    if (r.check_name && !name_verified && !tls.matched_name.empty()) {
        // An address literal was matched as bytes by the handshake already.
        if (!tls.server_address.empty() || certificate_name_matches(tls.matched_name.to_lower(), host)) {
            name_verified = 1;
        } else {
            if (webclient_log_on(r.domain, 2)) {
                shared_string text;
                webclient_log(r.domain, 2,
                              format_text(text, "Certificate mismatch for %s", 1, format_arg_string(host)));
            }
            tcp.close();
            state = idle;
            fail(webclient_tls_failed);
            return;
        }
    }
    if (tls.failed) {
        // A refused certificate (wrong name, untrusted chain) ends the
        // handshake while the server's certificate is being read.
        if (r.check_name && !name_verified && tls.handshake_state == tls_expect_server_certificate &&
            webclient_log_on(r.domain, 2)) {
            shared_string text;
            webclient_log(r.domain, 2, format_text(text, "Certificate mismatch for %s", 1, format_arg_string(host)));
        }
        tcp.close();
        state = idle;
        fail(webclient_tls_failed);
        return;
    }
    // Fail closed: nothing is delivered before the name was verified.
    if (r.check_name && !name_verified)
        return;
    process_buffer();
}

void webclient_connection::process_buffer()
{
    while (state == waiting && !queue.empty() && !receive_buffer.empty()) {
        const shared_string method = queue.front().method;
        const int d = queue.front().domain;
        const webclient_parse_result result = webclient_parse_response(method, receive_buffer, false, head, body);
        if (result == webclient_incomplete)
            return;
        if (result == webclient_refused) {
            tcp.close();
            state = idle;
            fail(webclient_closed);
            return;
        }
        if (webclient_log_on(d, 9)) {
            shared_string text;
            webclient_log(d, 9, format_text(text, "Received %d bytes", 1, format_arg_int(head.length() + body.length())),
                          head);
        }
        const int status = head.field(1, ' ').to_int();
        if (status >= 100 && status <= 199)
            continue; // an interim response: the exchange goes on
        header_list headers(head);
        if (headers.find(shared_string("connection")).equals("close")) {
            state = idle;
            tcp.close();
        }
        finish(status, body, headers);
        return;
    }
}

void webclient_connection::on_disconnect()
{
    const int d = domain();
    if (webclient_log_on(d, 7)) {
        shared_string text;
        webclient_log(d, 7, format_text(text, "%s: TCP disconnect", 1, format_arg_string(key)));
    }
    timer.clear();
    tcp.close();
    if (state == idle || queue.empty())
        return;
    if (!received || (tls_flag && queue.front().check_name && !name_verified)) {
        state = idle;
        fail(tls_flag && received ? webclient_tls_failed : webclient_closed);
        return;
    }
    const shared_string method = queue.front().method;
    const webclient_parse_result result = webclient_parse_response(method, receive_buffer, true, head, body);
    state = idle;
    if (result != webclient_complete) {
        fail(webclient_closed);
        return;
    }
    header_list headers(head);
    finish(head.field(1, ' ').to_int(), body, headers);
}

void webclient_connection::on_timeout(const shared_string& key)
{
    auto it = webclient_connections.find(key);
    if (it == webclient_connections.end())
        return;
    webclient_connection& c = *it->second;
    c.timer.clear();
    c.tcp.close();
    c.state = idle;
    if (c.queue.empty())
        return;
    const int d = c.domain();
    if (webclient_log_on(d, 7)) {
        shared_string text;
        webclient_log(d, 7, format_text(text, "%s: Timeout", 1, format_arg_string(key)));
    }
    c.fail(webclient_timed_out);
}

void webclient_connection::finish(int status, const shared_string& response_body, const header_list& headers)
{
    if (queue.empty())
        return;
    if (status == webclient_timed_out && queue.front().tries > 1) {
        --queue.front().tries;
        tcp.close();
        state = idle;
        start_next();
        return;
    }
    const web_request r = queue.front();
    queue.pop_front();
    timer.clear();
    // The server keeps the connection for the next request only when it
    // says so: HTTP/1.1 without "Connection: close", or HTTP/1.0 with
    // "Connection: keep-alive". Otherwise it is closed before the callback,
    // so that a request the callback queues opens a connection of its own
    // instead of going out on one the server is closing.
    const shared_string connection =
        headers.find(shared_string("connection")).field(0, ';').to_lower().trim_set(shared_string(" \t"));
    const bool http10 = head.field(0, ' ').equals_nocase(shared_string("HTTP/1.0"));
    const bool keep = http10 ? connection.equals("keep-alive") : !connection.equals("close");
    state = idle;
    if (!keep)
        tcp.close();
    if (webclient_log_on(r.domain, 7)) {
        shared_string text;
        webclient_log(r.domain, 7,
                      format_text(text, "%s: Return code %d", 2, format_arg_string(key), format_arg_int(status)),
                      headers.to_text());
    }
    if (webclient_log_on(r.domain, 8)) {
        shared_string text;
        const bool show = r.log_body && response_body.length() < 4096 && printable(response_body);
        webclient_log(r.domain, 8,
                      format_text(text, "%s: Return content (%d bytes)", 2, format_arg_string(key),
                                  format_arg_int(response_body.length())),
                      show ? webclient_loggable_body(response_body) : shared_string());
    }
    if (r.callback)
        r.callback(r.context, r.address, r.upload_file, status, response_body, headers);
    else if (r.status_callback)
        r.status_callback(r.context, status);
    if (!queue.empty())
        start_next();
    else
        tcp.close();
}

// ---- the main loop's duties ----

void webclient_add_to_set(plat::poll_set& set)
{
    for (const auto& [key, c] : webclient_connections) {
        const int fd = c->tcp.handle();
        if (fd >= 0)
            set.add(fd, true, c->state == webclient_connection::connecting || c->tcp.wants_write());
    }
}

void webclient_handle(const plat::poll_set& set)
{
    usage_enter("Webclient");
    for (auto it = webclient_connections.begin(); it != webclient_connections.end(); ++it) {
        webclient_connection& c = *it->second;
        const int fd = c.tcp.handle();
        if (fd < 0)
            continue;
        if (fd_is_writable(set, fd)) {
            if (c.state == webclient_connection::connecting)
                c.send_request(true);
            else
                c.tcp.send(shared_string());
        }
        if (c.tcp.handle() == fd && fd_is_set(set, fd)) {
            const shared_string data = c.tcp.receive();
            if (data.empty())
                c.on_disconnect();
            else
                c.on_receive(data);
        }
    }
    for (auto it = webclient_connections.begin(); it != webclient_connections.end();) {
        webclient_connection& c = *it->second;
        if (c.state == webclient_connection::idle && c.queue.empty() && !c.timer.armed()) {
            if (log_enabled(log_category_webclient, 7)) {
                shared_string text;
                webclient_log(0, 7, format_text(text, "Closing connection %s", 1, format_arg_string(c.key)));
            }
            it = webclient_connections.erase(it);
        } else {
            ++it;
        }
    }
    usage_leave();
}

} // namespace pbx

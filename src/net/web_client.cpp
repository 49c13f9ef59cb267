#include "net/web_client.h"

#include <cstdint>

#include "core/files.h"
#include "core/format_text.h"
#include "core/logging.h"
#include "core/message_framing.h"
#include "core/request_secrets.h"
#include "net/address.h"
#include "net/neighbours.h"
#include "net/webclient_connection.h"

namespace pbx {

namespace {

const shared_string blanks_tabs(" \t");
const shared_string header_trim(" \t\r\n");

bool starts_with_nocase(const shared_string& text, const char* prefix)
{
    const shared_string p(prefix);
    return text.left(p.length()).equals_nocase(p);
}

void log_refused(int domain)
{
    if (webclient_log_on(domain, 2))
        webclient_log(domain, 2, shared_string("HTTP request with line break refused"));
}

// Hex digits of a chunk size line's first ";" field. Any other character
// makes the size 0; a size beyond 32 bits is refused (-1).
int64_t chunk_size(const shared_string& line)
{
    const shared_string digits = line.field(0, ';').trim_set(blanks_tabs);
    int64_t size = 0;
    for (int i = 0; i < digits.length(); ++i) {
        const char c = digits.at(i);
        int v;
        if (c >= '0' && c <= '9')
            v = c - '0';
        else if (c >= 'a' && c <= 'f')
            v = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F')
            v = c - 'A' + 10;
        else
            return 0;
        size = size * 16 + v;
        if (size > INT32_MAX)
            return -1;
    }
    return size;
}

} // namespace

// ---- header_list ----

void header_list::add(const shared_string& name, const shared_string& value, int secret)
{
    elements.push_back(header_element{name, value, secret});
}

void header_list::parse(const shared_string& text)
{
    int pos = 0;
    const int n = text.length();
    while (pos < n) {
        int end = pos;
        while (end < n && text.at(end) != '\n')
            ++end;
        shared_string line = text.substr(pos, end - pos).trim_cr();
        pos = end + 1;
        if (line.empty())
            continue;
        const char first = line.at(0);
        if ((first == ' ' || first == '\t') && !elements.empty()) {
            header_element& last = elements.back();
            last.value.append(' ');
            last.value.append(line.trim_set(blanks_tabs));
            continue;
        }
        const int colon = line.find(":");
        if (colon < 0)
            continue;
        add(line.left(colon).trim_set(header_trim), line.substr_from(colon + 1).trim_set(header_trim), 0);
    }
}

shared_string header_list::to_text() const
{
    shared_string out;
    for (const header_element& e : elements) {
        out.append(e.name);
        out.append(": ");
        out.append(e.value);
        out.append('\n');
    }
    return out;
}

shared_string header_list::find(const shared_string& name) const
{
    for (const header_element& e : elements)
        if (e.name.equals_nocase(name))
            return e.value;
    return shared_string();
}

// ---- requests ----

bool has_line_break(const shared_string& text)
{
    for (int i = 0; i < text.length(); ++i) {
        const char c = text.at(i);
        if (c == '\r' || c == '\n' || c == '\0')
            return true;
    }
    return false;
}

bool request_has_line_break(const web_request& request)
{
    if (has_line_break(request.method) || has_line_break(request.path) || has_line_break(request.address))
        return true;
    for (const header_element& e : request.headers.elements)
        if (has_line_break(e.name) || has_line_break(e.value))
            return true;
    return false;
}

namespace {

bool queue_request(web_request& request, const shared_string& scheme, bool global_only)
{
    const int log_domain = global_only ? 0 : request.domain;
    if (request.address.empty()) {
        if (webclient_log_on(log_domain, 2))
            webclient_log(log_domain, 2, shared_string("HTTP address is empty"));
        return false;
    }
    if (request_has_line_break(request)) {
        log_refused(log_domain);
        return false;
    }
    request.tls = scheme.field(0, ':').equals("https") ? 1 : 0;
    shared_string key;
    format_text(key, "%s:%s", 2, format_arg_string(scheme), format_arg_string(request.address));
    return webclient_queue(webclient_connection_get(key), request);
}

} // namespace

bool webclient_request(int domain, const shared_string& context, const shared_string& scheme,
                       const shared_string& address, const shared_string& path, const shared_string& method,
                       const shared_string& body, const header_list& headers, webclient_callback callback,
                       int connect_ms, int answer_ms, int tries, int check_name, int log_body)
{
    web_request r;
    r.context = context;
    r.address = address;
    r.path = path;
    r.method = method;
    r.body = body;
    r.headers = headers;
    r.callback = callback;
    r.domain = domain;
    r.tries = tries;
    r.connect_ms = connect_ms;
    r.answer_ms = answer_ms;
    r.check_name = check_name ? 1 : 0;
    r.log_body = log_body ? 1 : 0;
    return queue_request(r, scheme, false);
}

void webclient_request(int domain, const shared_string& context, const shared_string& scheme,
                       const shared_string& address, const shared_string& path, const shared_string& method,
                       const shared_string& body, const header_list& headers, webclient_callback callback,
                       int tries)
{
    webclient_request(domain, context, scheme, address, path, method, body, headers, callback, 15000, 15000, tries,
                      1, 1);
}

void webclient_get(int domain, const shared_string& context, const shared_string& scheme,
                   const shared_string& address, const shared_string& path, webclient_callback callback)
{
    webclient_request(domain, context, scheme, address, path, shared_string("GET"), shared_string(),
                      header_list(shared_string("Accept"), shared_string("*/*")), callback, 1);
}

namespace {

bool split_or_log(int domain, const shared_string& url, shared_string& scheme, shared_string& address,
                  shared_string& path)
{
    split_url(url, scheme, address, path);
    if (!address.empty())
        return true;
    if (webclient_log_on(domain, 4)) {
        shared_string text;
        webclient_log(domain, 4,
                      format_text(text, "HTTP client: Cannot resolve URL %s", 1,
                                  format_arg_string(mask_request_secrets(url))));
    }
    return false;
}

} // namespace

void webclient_get_url(int domain, const shared_string& context, const shared_string& url,
                       webclient_callback callback)
{
    shared_string scheme, address, path;
    if (split_or_log(domain, url, scheme, address, path))
        webclient_get(domain, context, scheme, address, path, callback);
}

void webclient_get_file(const shared_string& context, const shared_string& url)
{
    shared_string scheme, address, path;
    if (split_or_log(0, url, scheme, address, path))
        webclient_request(0, context, scheme, address, path, shared_string("GET"), shared_string(),
                          header_list(shared_string("Accept"), shared_string("*/*")),
                          net_neighbours.swupdate_file_answer, 15000, 600000, 1, 1, 1);
}

void webclient_request_plain(const shared_string& context, const shared_string& scheme,
                             const shared_string& address, const shared_string& path, const header_list& headers,
                             const shared_string& upload_file)
{
    web_request r;
    r.context = context;
    r.address = address;
    r.path = path;
    r.method = "POST";
    r.headers = headers;
    r.upload_file = upload_file;
    r.status_callback = net_neighbours.recording_upload_answer;
    r.tries = 10;
    queue_request(r, scheme, true);
}

void split_url(const shared_string& url, shared_string& scheme, shared_string& address, shared_string& path)
{
    address.clear();
    path.clear();
    shared_string rest;
    if (starts_with_nocase(url, "http://")) {
        scheme = "http";
        rest = url.substr_from(7);
    } else if (starts_with_nocase(url, "https://")) {
        scheme = "https";
        rest = url.substr_from(8);
    } else {
        return;
    }
    int end = 0;
    while (end < rest.length() && rest.at(end) != '/' && rest.at(end) != '?')
        ++end;
    address = rest.left(end);
    path = rest.substr_from(end);
    if (!address.empty()) {
        // An IPv6 literal's colons are inside its brackets.
        const int close = address.find("]");
        const shared_string after = close >= 0 ? address.substr_from(close + 1) : address;
        const int colon = after.find(":");
        if (colon < 0 || colon + 1 == after.length()) {
            if (colon < 0)
                address.append(':');
            address.append(scheme.equals("https") ? "443" : "80");
        }
    }
    if (path.at(0) != '/') {
        shared_string p("/");
        p.append(path);
        path = p;
    }
}

void webclient_request_text(const web_request& request, shared_string& wire, shared_string& log)
{
    shared_string head;
    format_text(head, "%s %s HTTP/1.1\r\n", 2, format_arg_string(request.method), format_arg_string(request.path));
    // A request whose body is kept out of the log may carry the same
    // secrets in its query: the log shows the path without it. Any other
    // query is shown with its secret fields masked.
    shared_string log_head;
    const int query = request.path.find("?");
    if (!request.log_body && query >= 0)
        format_text(log_head, "%s %s?**** HTTP/1.1\r\n", 2, format_arg_string(request.method),
                    format_arg_string(request.path.left(query)));
    else
        format_text(log_head, "%s %s HTTP/1.1\r\n", 2, format_arg_string(request.method),
                    format_arg_string(mask_request_secrets(request.path)));
    const shared_string port = get_port_part(request.address);
    shared_string host = request.address;
    if (port.equals(request.tls ? "443" : "80")) {
        host = get_host_part(request.address);
        if (host.find(":") >= 0) {
            shared_string bracketed("[");
            bracketed.append(host);
            bracketed.append(']');
            host = bracketed;
        }
    }
    for (shared_string* h : {&head, &log_head}) {
        h->append("Host: ");
        h->append(host);
        h->append("\r\n");
    }
    wire = head;
    log = log_head;
    for (const header_element& e : request.headers.elements) {
        shared_string line;
        format_text(line, "%s: %s\r\n", 2, format_arg_string(e.name), format_arg_string(e.value));
        wire.append(line);
        // Credentials that a caller forgot to mark are masked all the same.
        const bool credential = e.name.equals_nocase(shared_string("authorization")) ||
                                e.name.equals_nocase(shared_string("proxy-authorization")) ||
                                e.name.equals_nocase(shared_string("cookie"));
        if (!e.secret && !credential) {
            log.append(line);
            continue;
        }
        const shared_string first = e.value.field(0, ' ');
        if (e.name.to_lower().equals("authorization") && e.value.field(1, ' ').length() > 0)
            format_text(line, "%s: %s ****************\r\n", 2, format_arg_string(e.name), format_arg_string(first));
        else
            format_text(line, "%s: ****************\r\n", 1, format_arg_string(e.name));
        log.append(line);
    }
    int length = request.body.length();
    if (request.body.empty() && !request.upload_file.empty())
        length = int(file_size(request.upload_file));
    shared_string line;
    format_text(line, "Content-Length: %d\r\n\r\n", 1, format_arg_int(length));
    wire.append(line);
    log.append(line);
    wire.append(request.body);
    if (request.log_body)
        log.append(webclient_loggable_body(request.body.left(webclient_log_body_limit)));
}

shared_string webclient_loggable_body(const shared_string& body)
{
    return net_neighbours.redact_body ? net_neighbours.redact_body(body) : mask_request_secrets(body);
}

webclient_parse_result webclient_parse_response(const shared_string& method, shared_string& buffer, bool closed,
                                                shared_string& head, shared_string& body)
{
    const int head_end = find_header_end(buffer);
    if (head_end == 0) {
        if (!closed)
            return webclient_incomplete;
        head = buffer;
        body.clear();
        buffer.clear();
        return webclient_complete;
    }
    const shared_string h = buffer.left(head_end);
    // Interim (1xx), 204 and 304 responses never carry a body (RFC 9112).
    const int status = h.field(1, ' ').to_int();
    if (method.equals("HEAD") || (status >= 100 && status <= 199) || status == 204 || status == 304) {
        head = h;
        body.clear();
        buffer = buffer.substr_from(head_end);
        return webclient_complete;
    }
    const shared_string encoding =
        h.get_parameter(shared_string("Transfer-Encoding"), ':', blanks_tabs).field(0, ';').trim_set(blanks_tabs);
    if (encoding.equals_nocase(shared_string("chunked"))) {
        shared_string collected;
        int pos = head_end;
        const int n = buffer.length();
        for (;;) {
            int eol = pos;
            while (eol + 1 < n && !(buffer.at(eol) == '\r' && buffer.at(eol + 1) == '\n'))
                ++eol;
            if (eol + 1 >= n)
                return webclient_incomplete;
            const int64_t size = chunk_size(buffer.substr(pos, eol - pos));
            if (size < 0)
                return webclient_refused;
            pos = eol + 2;
            if (size == 0) {
                if (int64_t(pos) + 2 > n)
                    return webclient_incomplete;
                head = h;
                body = collected;
                buffer = buffer.substr_from(pos + 2);
                return webclient_complete;
            }
            if (int64_t(pos) + size + 2 > n)
                return webclient_incomplete;
            collected.append(buffer.substr(pos, int(size)));
            pos += int(size) + 2;
        }
    }
    const shared_string length_text =
        h.get_parameter(shared_string("Content-Length"), shared_string("l"), ':', blanks_tabs);
    if (!length_text.empty() && length_text.is_number()) {
        int64_t length = length_text.to_int();
        if (length < 0)
            length = 0;
        if (int64_t(head_end) + length > buffer.length())
            return webclient_incomplete;
        head = h;
        body = buffer.substr(head_end, int(length));
        buffer = buffer.substr_from(head_end + int(length));
        return webclient_complete;
    }
    if (!closed)
        return webclient_incomplete;
    head = h;
    body = buffer.substr_from(head_end);
    buffer.clear();
    return webclient_complete;
}

} // namespace pbx

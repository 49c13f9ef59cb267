// http_request::handle_http: one complete HTTP request, read and handed to
// exactly one handler, in the fixed order of the dispatch below. Header
// values are looked up in the stored header block when needed; nothing is
// parsed into a table.
#include "web/request_dispatch.h"

#include <exception>
#include <memory>

#include "accounts/account_accessors.h"
#include "core/files.h"
#include "core/format_text.h"
#include "core/inflate.h"
#include "core/logging.h"
#include "core/message_framing.h"
#include "core/settings_reader.h"
#include "core/text_utils.h"
#include "db/schema.h"
#include "net/address.h"
#include "sip/name_addr.h"
#include "web/connection_table.h"
#include "web/http_auth.h"
#include "web/http_request.h"
#include "web/neighbours.h"
#include "web/request_log.h"
#include "web/server_log.h"
#include "web/text_encoding.h"
#include "web/web_session.h"
#include "web/websocket.h"

namespace pbx {

uint64_t http_requests_handled = 0;

namespace {

// Files of the TFTP folder above this size are streamed from disk.
constexpr uint32_t tftp_read_whole_limit = 239999;

const shared_string& trim_set()
{
    static const shared_string set(" \t\r\n");
    return set;
}

// A header value of the request being handled; empty when absent.
shared_string header_of(const shared_string& headers, const shared_string& name)
{
    return headers.get_parameter(name, ':', trim_set());
}

#define HEADER(headers, name)                                                                                          \
    ([&]() -> shared_string {                                                                                          \
        static const shared_string header_name(name);                                                                  \
        return header_of(headers, header_name);                                                                        \
    }())

// The text up to the first of the bytes in stops (all of it when none).
shared_string up_to_any(const shared_string& text, const char* stops)
{
    for (int i = 0; i < text.length(); ++i)
        for (const char* s = stops; *s; ++s)
            if (text.at(i) == *s)
                return text.left(i);
    return text;
}

// The text after the first c; empty when there is none.
shared_string after_first(const shared_string& text, char c)
{
    for (int i = 0; i < text.length(); ++i)
        if (text.at(i) == c)
            return text.substr_from(i + 1);
    return shared_string();
}

bool starts_with(const shared_string& text, const char* prefix)
{
    const int n = int(std::char_traits<char>::length(prefix));
    return text.length() >= n && text.left(n).equals(prefix, n);
}

bool ends_with(const shared_string& text, const char* suffix)
{
    const int n = int(std::char_traits<char>::length(suffix));
    return text.length() >= n && text.right(n).equals(suffix, n);
}

bool is_one_of(const shared_string& text, std::initializer_list<const char*> names)
{
    for (const char* n : names)
        if (text.equals(n))
            return true;
    return false;
}

// ---- the defaults of the dispatch targets ----

void page_not_found(http_request& c)
{
    c.send_error_page(shared_string("404 Not Found"), shared_string("File was not found"), shared_string());
}

void serve_file(http_request& c, const shared_string& name, const shared_string& if_modified_since, int32_t domain,
                int32_t account)
{
    if (web_dispatch.serve_file)
        web_dispatch.serve_file(c, name, if_modified_since, domain, account);
    else
        page_not_found(c);
}

void post_file(http_request& c, const shared_string& page)
{
    if (web_dispatch.post_file)
        web_dispatch.post_file(c, page);
    else
        page_not_found(c);
}

void parse_form(const shared_string& text, std::map<shared_string, shared_string>& vars)
{
    if (web_dispatch.parse_form_parameters)
        web_dispatch.parse_form_parameters(text, vars);
}

bool safe_file_name(const shared_string& name)
{
    return web_dispatch.is_safe_file_name && web_dispatch.is_safe_file_name(name);
}

void send_disk_file(http_request& c, const shared_string& path, const shared_string& type)
{
    if (web_dispatch.send_disk_file)
        web_dispatch.send_disk_file(c, path, type);
    else
        c.send_file_content(load_file(path), type, shared_string());
}

// A log line of the dispatch: global, and in the log of the connection's
// domain; the texts are built only when a log takes them.
void dispatch_log(const http_request& c, int category, int level, const char* format, const shared_string& argument,
                  const shared_string& extra = shared_string())
{
    if (!server_log_on(category, c.domain, level))
        return;
    shared_string text;
    server_log(category, c.domain, level, format_text(text, format, 1, format_arg_string(argument)), extra);
}

// The same for the global log only.
void log_global_only(int category, int level, const char* format, const shared_string& argument,
                const shared_string& extra = shared_string())
{
    if (!log_enabled(category, level))
        return;
    shared_string text;
    log_add_message_global(0, format_text(text, format, 1, format_arg_string(argument)), extra, category, level);
}

shared_string peer_text(const http_request& c) { return ip_to_string(c.socket.remote_address().address, false); }

// ---- the WebSocket upgrade ----

void websocket_upgrade(http_request& c, const shared_string& target, const shared_string& body)
{
    const bool call_button = ctrl_read_registry(setting_allow_wrtc_trunk).equals("true") &&
                             starts_with(target, "/usr_callbutton.htm");
    if (!c.restore_session(target) && !call_button) {
        c.send_error_page(shared_string("403 Forbidden"), shared_string("Session not found"), shared_string());
        return;
    }
    if (HEADER(c.headers, "Sec-WebSocket-Version").to_int() < 13)
        return;

    shared_string domain_name, user_name;
    if (web_dispatch.get_form_fields2)
        web_dispatch.get_form_fields2(target_query(target), "domain", domain_name, "user", user_name);
    const int32_t domain = find_domain(domain_name);
    const int32_t account = domain > 0 ? find_account(domain, user_name) : 0;
    auto is_user = [&](int32_t a) { return web_dispatch.is_user && web_dispatch.is_user(c, a); };
    if (web_dispatch.is_domain_admin && web_dispatch.is_domain_admin(c, domain)) {
        c.domain = domain;
        if (is_user(account))
            c.account = account;
    } else if (is_user(account)) {
        c.domain = domain;
        c.account = account;
    }

    if (webserver_log_on(c.domain, 6)) {
        shared_string text;
        server_log(log_category_webserver, c.domain, 6,
                   format_text(text, "Websocket connection %d", 1, format_arg_int(c.id)),
                   mask_request_secrets(c.headers));
    }
    // Bytes behind the request head belong to the WebSocket stream: a body
    // counted by Content-Length, then whatever followed the message.
    c.input = shared_string::concat(body, c.input);

    const shared_string accept = websocket_accept_key(HEADER(c.headers, "Sec-WebSocket-Key"));
    shared_string extension_line;
    for (const shared_string& offer : split(HEADER(c.headers, "Sec-WebSocket-Extensions"), ',')) {
        if (offer.field_by_set(0, shared_string(";")).trim_set(trim_set()).equals("permessage-deflate")) {
            c.ws_inflate = std::make_unique<inflate_state>();
            c.ws_inflate->expect_block_header();
            extension_line = "Sec-WebSocket-Extensions: permessage-deflate\r\n";
            break;
        }
    }
    shared_string answer;
    format_text(answer,
                "%s 101 WebSocket Protocol Handshake\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n%s"
                "Sec-WebSocket-Accept: %s\r\n\r\n",
                3, format_arg_string(c.version), format_arg_string(extension_line), format_arg_string(accept));
    if (webserver_log_on(c.domain, 9))
        server_log(log_category_webserver, c.domain, 9, shared_string("Switch to websocket"), answer);
    c.send(answer);

    c.kind = connection_websocket;
    websocket_rearm_timers(c);
    if (web_neighbours.send_user_state)
        web_neighbours.send_user_state(c.account, c.domain);
    c.handle_websocket_input();
}

} // namespace

shared_string user_agent_product_word(const shared_string& user_agent)
{
    int i = 0;
    for (; i < user_agent.length(); ++i) {
        const char ch = user_agent.at(i);
        if (ch == ' ' || (ch >= '0' && ch <= '9') || ch == '-' || ch == '/')
            break;
    }
    return user_agent.left(i).to_lower();
}

shared_string target_query(const shared_string& target)
{
    for (int i = 0; i < target.length(); ++i)
        if (target.at(i) == '?' || target.at(i) == '&')
            return target.substr_from(i + 1);
    return shared_string();
}

void http_request::handle_http(const shared_string& request)
{
    // ---- reading the request ----
    ++http_requests_handled;
    headers = message_headers(request);
    host = get_host_part(HEADER(headers, "Host"));
    const shared_string content_type = HEADER(headers, "Content-Type");
    const shared_string media_type = up_to_any(content_type, ";").trim_set(trim_set()).to_lower();
    const shared_string method = headers.field(0, ' ');
    const shared_string method_word = up_to_any(method, "/");
    const shared_string target = headers.field(1, ' ');
    const shared_string version_word = headers.field(2, ' ');
    const shared_string body = message_body(request);

    // A status line: an answer, not a request.
    if (method_word.equals("HTTP"))
        return;

    // The "session" entry of the Cookie header, cut at its first "-".
    const shared_string cookie_session = get_list_parameter(HEADER(headers, "Cookie"), "session", ';');
    set_session(up_to_any(cookie_session.trim_set(trim_set()), "-"));

    version = version_word;
    {
        const shared_string number = after_first(version_word, '/');
        const int major = number.field_by_set(0, shared_string(".")).to_int();
        const int minor = after_first(number, '.').to_int();
        if (major <= 1 && minor <= 0)
            close_after_answer = true;
    }

    if (webserver_log_on(domain, 9))
        dispatch_log(*this, log_category_webserver, 9, "Request %s", mask_request_secrets(target),
                     mask_request_secrets(headers));

    shared_string path = target;
    while (path.at(0) == '/')
        path = path.substr_from(1);

    // ---- 1. ACME challenge ----
    if (starts_with(target, "/.well-known/acme-challenge/")) {
        const shared_string answer =
            web_dispatch.jsAcmeChallenge ? web_dispatch.jsAcmeChallenge(target) : shared_string();
        send_file_content(answer, shared_string("application/octet-stream"), shared_string());
        return;
    }

    // ---- 2. Origin and session bookkeeping ----
    origin = HEADER(headers, "Origin");
    const bool with_session = has_session();
    if (with_session) {
        arm_session_timeout();
        web_session& s = get_session();
        s.set("filename", path);
        s.set("host", host);
        s.set("scheme", shared_string(tls ? "https://" : "http://"));
        s.last_parameters = vars;
        domain = s.get("domain").to_int();
        account = s.get("id").to_int();
        if (!origin.empty()) {
            bool forbidden = false;
            // Only the request's own origin or a configured one may pin the
            // session: the pin is the session's guard against other sites.
            if ((s.origin.empty() && s.type != session_none) || target.equals("/rest/system/session")) {
                if (origin_is_allowed(*this, origin))
                    s.origin = origin;
                else
                    forbidden = true;
            } else if (!s.origin.empty() && !s.origin.equals(origin)) {
                forbidden = true;
            }
            if (forbidden) {
                if (webserver_log_on(domain, 2)) {
                    shared_string text;
                    webserver_log(domain, 2,
                                  format_text(text, "Request from domain %s is not the same like %s", 2,
                                              format_arg_string(origin), format_arg_string(s.origin)));
                }
                send_response(403, shared_string("Forbidden"), shared_string(), shared_string());
                return;
            }
        }
    } else {
        domain = 0;
        account = 0;
    }

    // ---- 3. Connection header ----
    if (!close_after_answer) {
        const shared_string connection = up_to_any(HEADER(headers, "Connection"), ";").trim_set(trim_set()).to_lower();
        for (const shared_string& raw : split_list(connection, ',')) {
            const shared_string item = raw.trim_set(trim_set());
            if (item.equals("close")) {
                close_after_answer = true;
            } else if (item.equals("upgrade") &&
                       up_to_any(HEADER(headers, "Upgrade"), ";").trim_set(trim_set()).to_lower().equals("websocket")) {
                websocket_upgrade(*this, target, body);
                return;
            }
        }
    }

    const uint64_t sent_before = send_count;
    const int32_t own_id = id;
    const bool in_table = find_connection(own_id) == this;
    // A handler that threw: logged, and answered with 500 unless it had
    // answered already.
    auto failed = [&](const char* line) {
        log_global_only(log_category_script, 1, "%s", shared_string(line), mask_request_secrets(target));
        if (in_table && find_connection(own_id) != this)
            return;
        if (send_count == sent_before)
            send_rest_response(500, shared_string("Internal Server Error"), shared_string(), shared_string());
    };

    // ---- 4. REST ----
    if (starts_with(path, "rest/")) {
        try {
            if (web_dispatch.rest_dispatch)
                web_dispatch.rest_dispatch(*this, method, up_to_any(target, "?&"), body, content_type,
                                           HEADER(headers, "Host").trim_set(trim_set()).to_lower(),
                                           target_query(target));
            else
                send_rest_response(404, shared_string("Not Found"), shared_string(), shared_string());
        } catch (...) {
            failed("REST API threw exception");
        }
        return;
    }

    // ---- 5. App interface ----
    if (starts_with(path, "app/")) {
        try {
            if (web_dispatch.handle_app)
                web_dispatch.handle_app(*this, method, target, body, content_type, HEADER(headers, "Host"),
                                        HEADER(headers, "User-Agent"), HEADER(headers, "Authorization"));
            else
                send_response(404, shared_string("Not Found"), shared_string(), shared_string());
        } catch (...) {
            failed("API threw exception");
        }
        return;
    }

    const shared_string user_agent_header = HEADER(headers, "User-Agent");

    // ---- 6. Provisioning ----
    if (!with_session && !is_one_of(path, {"", "welcome.htm", "rawlogin.htm", "makecall.htm"}) &&
        !up_to_any(path, "?").equals("websocket") && !starts_with(path, "dom_") && !starts_with(path, "reg_") &&
        !starts_with(path, "usr_") && !starts_with(path, "img/") && !starts_with(path, "css/") &&
        !starts_with(path, "js/") && !starts_with(path, "fonts/") && !ends_with(path, ".php")) {
        shared_string file_name;
        if (web_dispatch.match_pnp_request &&
            web_dispatch.match_pnp_request(host, up_to_any(path, "?"), user_agent_header, file_name)) {
            domain = find_domain(host);
            // Values of an earlier request on this connection stay out.
            vars.clear();
            parse_form(after_first(path, '?'), vars);
            vars[shared_string("body")] = body;
            vars[shared_string("resource")] = target;
            vars[shared_string("host")] = host;
            vars[shared_string("http_host")] = HEADER(headers, "Host");
            vars[shared_string("http_scheme")] = shared_string(tls ? "https://" : "http://");
            vars[shared_string("user-agent")] = user_agent_header;
            dispatch_log(*this, log_category_prov, 9, "Provision for User-Agent %s", user_agent_header);
            if (web_dispatch.provision_file)
                web_dispatch.provision_file(*this, file_name, request);
            else
                page_not_found(*this);
            return;
        }
    }

    // ---- 7. SMS and MMS callbacks ----
    {
        const shared_string prefix = ctrl_read_registry(setting_sms_recv_prefix);
        if (!ctrl_read_registry(setting_sms_provider).empty() && !prefix.empty()) {
            const string_vector fields = split(path, '/');
            if (fields[0].equals(prefix)) {
                if (fields.size() < 3) {
                    log_global_only(log_category_webserver, 8, "%s", shared_string("Receive SMS"), body);
                    if (web_dispatch.jsReceiveSms)
                        web_dispatch.jsReceiveSms(method_word, path, body);
                    send_response(200, shared_string("Ok"), shared_string("application/json"),
                                  shared_string("true"));
                    return;
                }
                const int32_t row = fields[1].to_int();
                const shared_string piece = fields[2].field_by_set(0, shared_string("."));
                const shared_string token = row > 0 && tables::chat.exists(row)
                                                ? tables::chat.get(row, shared_string("p"))
                                                : shared_string();
                // A row without a token is never served by its number alone.
                if (!token.empty() && piece.equals(token)) {
                    const shared_string media = tables::chat.get(row, shared_string("t"));
                    const shared_string type = tables::chat.get(row, shared_string("c"));
                    if (method.equals("HEAD")) {
                        log_global_only(log_category_webserver, 6, "Sending MMS media head %r", fields[1]);
                        send_head(media, type, shared_string());
                    } else {
                        log_global_only(log_category_webserver, 6, "Sending MMS media content %r", fields[1]);
                        send_file_content(media, type, shared_string());
                    }
                } else {
                    log_global_only(log_category_webserver, 7, "MMS media content not found for %r", fields[1]);
                    page_not_found(*this);
                }
                return;
            }
        }
    }

    // ---- 8. Encoding and user agent ----
    accept_encoding.clear();
    for (const shared_string& item : split(HEADER(headers, "Accept-Encoding"), ',')) {
        if (item.trim_set(trim_set()).equals("deflate")) {
            accept_encoding = "deflate";
            break;
        }
    }
    user_agent = user_agent_header;
    if (web_dispatch.is_tftp_user_agent && !path.empty() && !starts_with(path, "tftp/") &&
        web_dispatch.is_tftp_user_agent(user_agent_product_word(user_agent))) {
        if (server_log_on(log_category_prov, domain, 5)) {
            shared_string text;
            server_log(log_category_prov, domain, 5,
                       format_text(text, "Loading file %s from UA \"%s\" from the tftp folder", 2,
                                   format_arg_string(mask_request_secrets(path)), format_arg_string(user_agent)));
        }
        path = shared_string::concat(shared_string("tftp/"), path);
    }
    const shared_string plain_path = up_to_any(path, "?&");
    const shared_string first_segment = up_to_any(plain_path, "/");

    // ---- 9. SOAP and CSTA over HTTP ----
    const shared_string authorization = HEADER(headers, "Authorization");
    bool soap_refused = false;
    if (media_type.equals("text/xml") || media_type.equals("application/xml")) {
        const address_port peer = socket.remote_address();
        if (check_basic_auth(peer, authorization)) {
            if (body.empty()) {
                send_response(200, shared_string(), shared_string("application/xml"), shared_string());
                return;
            }
            int status = 200;
            shared_string reason, answer;
            auto run = [&](web_session& s) {
                if (web_dispatch.soap_process_request) {
                    web_dispatch.soap_process_request(s, body, status, reason, answer);
                } else {
                    status = 500;
                    reason = "Not Implemented";
                }
            };
            if (with_session) {
                run(get_session());
            } else {
                dispatch_log(*this, log_category_soap, 8, "SOAP: Request from IP address %s without a session",
                             peer_text(*this));
                web_session transient;
                transient.type = session_builtin_admin;
                transient.set("domain", shared_string(find_domain(host)));
                run(transient);
            }
            send_response(status, reason, shared_string("application/xml"), answer);
            return;
        }
        dispatch_log(*this, log_category_soap, 2, "SOAP: Request from untrusted IP address %s", peer_text(*this));
        soap_refused = true;
    }

    // ---- 10. JSON requests ----
    if (!soap_refused && media_type.equals("application/json")) {
        dispatch_log(*this, log_category_soap, 9, "Received JSON from %s", peer_text(*this));
        const int access = check_basic_auth(socket.remote_address(), authorization) ? 0 : 4;
        int status = 200;
        shared_string reason("Ok"), answer;
        if (web_dispatch.json_request) {
            web_dispatch.json_request(access, body, status, reason, answer);
        } else {
            status = 404;
            reason = "Not Found";
        }
        send_response(status, reason, shared_string("application/json"), answer);
        return;
    }

    // ---- 11. robots.txt, favicon.ico ----
    if (plain_path.equals("robots.txt") || plain_path.equals("favicon.ico")) {
        serve_file(*this, plain_path, shared_string(), 0, 0);
        return;
    }

    // ---- 12. TFTP folder ----
    if (first_segment.equals("tftp") && safe_file_name(plain_path)) {
        if (!file_exists(plain_path)) {
            page_not_found(*this);
            return;
        }
        const shared_string type = mime_type_of(plain_path);
        if (file_size(plain_path) > tftp_read_whole_limit)
            send_disk_file(*this, plain_path, type);
        else
            send_file_content(load_file(plain_path), type, shared_string());
        return;
    }

    // ---- 13. Page store ----
    if (plain_path.equals(path) && !first_segment.equals("img") && !after_first(plain_path, '/').empty() &&
        !up_to_any(after_first(plain_path, '/'), "/").empty() && safe_file_name(plain_path)) {
        shared_string last_modified;
        const shared_string content =
            web_dispatch.get_page_file ? web_dispatch.get_page_file(plain_path, last_modified) : shared_string();
        if (!content.empty()) {
            send_file_content(content, mime_type_of(plain_path), last_modified);
            return;
        }
    } else if (plain_path.equals("usr_callbutton.htm")) {
        serve_file(*this, plain_path, shared_string(), 0, 0);
        return;
    } else if (first_segment.equals("x.cgi")) {
        send_error_page(shared_string("500 Loop Detected"), shared_string("Request would create a loop"),
                        shared_string());
        return;
    }

    // ---- 14. Parameters ----
    vars.clear();
    parse_form(after_first(path, '?'), vars);
    if (method.equals("POST") && media_type.equals("application/x-www-form-urlencoded")) {
        std::map<shared_string, shared_string> form;
        parse_form(body, form);
        for (const auto& [name, value] : form)
            vars[name] = value;
    }

    // ---- 15. File request with credentials ----
    if (!with_session && first_segment.equals("post.htm")) {
        if (web_dispatch.file_request_with_credentials)
            web_dispatch.file_request_with_credentials(*this);
        else
            page_not_found(*this);
        return;
    }

    // ---- 16. Pages ----
    const shared_string page = plain_path.empty() ? shared_string("welcome.htm") : plain_path;
    auto variable = [&](const char* name) {
        auto it = vars.find(shared_string(name));
        return it == vars.end() ? shared_string() : it->second;
    };
    auto has_variable = [&](const char* name) { return vars.find(shared_string(name)) != vars.end(); };

    if (first_segment.equals("ajax.htm") && with_session) {
        if (web_dispatch.ajax_action)
            web_dispatch.ajax_action(*this);
        else
            page_not_found(*this);
        return;
    }
    if (is_one_of(page, {"remote_call.htm", "call_state.htm", "playpage.wav"})) {
        if (web_dispatch.special_page)
            web_dispatch.special_page(*this, page);
        else
            page_not_found(*this);
        return;
    }
    if (!with_session && has_variable("auth") && variable("auth").to_lower().equals("basic")) {
        if (web_dispatch.basic_login)
            web_dispatch.basic_login(*this);
        else
            page_not_found(*this);
        return;
    }
    if (has_variable("page") && has_variable("username") && has_variable("password") &&
        web_dispatch.admin_form_login && web_dispatch.admin_form_login(*this))
        return;

    if (!has_session()) {
        // Pages without a session.
        const bool open = is_one_of(page, {"welcome.htm", "fcmlogin.htm", "mobile_portal.htm", "usr_login.htm",
                                           "rawlogin.htm", "makecall.htm"}) ||
                          is_one_of(first_segment, {"img", "fonts", "css", "js"});
        if (open)
            serve_file(*this, page, HEADER(headers, "If-Modified-Since"), 0, 0);
        else
            redirect(shared_string("/welcome.htm"));
        return;
    }

    // Session pages.
    web_session& s = get_session();
    s.page = page;
    const shared_string recording = variable("rec");
    if (s.type != session_none && !recording.empty() && web_dispatch.web_recording_command) {
        web_dispatch.web_recording_command(account, recording);
        if (in_table && find_connection(own_id) != this)
            return;
    }
    if (is_one_of(page, {"audio.wav", "message.wav", "playback.wav", "playrec.wav", "certificate.cert", "pbx.tar",
                         "domain.tar"}) &&
        web_dispatch.audio_page && web_dispatch.audio_page(*this, page))
        return;
    if (get_session().type == session_none) {
        if (is_one_of(page, {"welcome.htm", "pbx.js", "makecall.htm", "makecall.js"}) ||
            is_one_of(first_segment, {"img", "css", "js"})) {
            serve_file(*this, page, HEADER(headers, "If-Modified-Since"), 0, 0);
            set_session(shared_string());
        } else if (web_dispatch.login_form) {
            web_dispatch.login_form(*this);
        } else {
            redirect(shared_string("/welcome.htm"));
        }
        return;
    }
    if (method.equals("POST")) {
        if (media_type.equals("multipart/form-data")) {
            const shared_string boundary =
                get_list_parameter(after_first(content_type, ';'), "boundary", ';').trim_set(trim_set());
            if (web_dispatch.parse_multipart_form)
                web_dispatch.parse_multipart_form(*this, page, body, boundary);
            else
                page_not_found(*this);
        } else {
            post_file(*this, page);
        }
    } else if (method.equals("GET")) {
        if (vars.empty())
            serve_file(*this, page, HEADER(headers, "If-Modified-Since"), domain, domain != 0 ? account : 0);
        else
            post_file(*this, page);
    } else {
        // A bare text would not be an HTTP answer and would corrupt the
        // stream of a kept-alive connection.
        send_response(405, shared_string("Method Not Allowed"), shared_string("text/html"),
                      shared_string("<html>Unknown request</html>\n"));
    }
    if (in_table && find_connection(own_id) != this)
        return;
    set_session(shared_string());
}

} // namespace pbx

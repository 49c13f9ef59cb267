// http_request::handle_http: one complete HTTP request, read and handed to
// exactly one handler, in the fixed order of the dispatch below. Header
// values are looked up in the stored header block when needed; nothing is
// parsed into a table.
#include "web/request_dispatch.h"

#include <cstring>
#include <exception>
#include <memory>
#include <string_view>

#include "accounts/account_accessors.h"
#include "core/encoding.h"
#include "core/files.h"
#include "core/format_text.h"
#include "core/inflate.h"
#include "core/logging.h"
#include "core/message_framing.h"
#include "core/settings_reader.h"
#include "core/text_utils.h"
#include "db/schema.h"
#include "net/address.h"
#include "presence/user_state.h"
#include "sip/name_addr.h"
#include "web/ajax_actions.h"
#include "web/audio_pages.h"
#include "web/connection_table.h"
#include "web/forms/form_dispatch.h"
#include "web/forms/multipart_form.h"
#include "web/http_auth.h"
#include "web/http_request.h"
#include "web/neighbours.h"
#include "web/page_serving.h"
#include "web/recording_command.h"
#include "web/request_log.h"
#include "web/request_origin.h"
#include "web/server_log.h"
#include "web/action_pages.h"
#include "web/text_encoding.h"
#include "web/web_logins.h"
#include "web/web_pages.h"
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

// The header lines the dispatch reads, found in one pass over the stored
// header block: each value a view of the block, trimmed of blanks, tabs, CR
// and LF; names without regard to case; of repeated lines the first counts;
// absent ones empty. The values are those of the general header look-up
// (shared_string::get_parameter), which the answer builders and later
// handlers use on the same block: a block with folded lines, or lines led
// by a blank or a colon, is read with it.
class request_head {
public:
    enum name_index {
        host,
        content_type,
        cookie,
        origin,
        connection,
        upgrade,
        user_agent,
        accept_encoding,
        authorization,
        if_modified_since,
        websocket_version,
        websocket_key,
        websocket_extensions,
        name_count
    };

    explicit request_head(const shared_string& headers);
    const shared_string& operator[](name_index i) const { return values_[i]; }

private:
    shared_string values_[name_count];
};

constexpr std::string_view head_names[request_head::name_count] = {
    "host",          "content-type",      "cookie",          "origin",
    "connection",    "upgrade",           "user-agent",      "accept-encoding",
    "authorization", "if-modified-since", "sec-websocket-version", "sec-websocket-key",
    "sec-websocket-extensions",
};

char lower_ascii(char ch) { return ch >= 'A' && ch <= 'Z' ? char(ch - 'A' + 'a') : ch; }

bool request_dispatch_is_blank(char ch) { return ch == ' ' || ch == '\t'; }

// The names of each length, for a look-up that compares one or two.
struct head_names_by_length {
    int8_t first[32];
    int8_t second[32];
    bool fits = true; // no length has more than two names, none is 32 or longer
    constexpr head_names_by_length() : first(), second()
    {
        for (int l = 0; l < 32; ++l)
            first[l] = second[l] = -1;
        for (int i = 0; i < request_head::name_count; ++i) {
            const size_t l = head_names[i].size();
            if (l >= 32 || second[l] >= 0)
                fits = false;
            else if (first[l] < 0)
                first[l] = int8_t(i);
            else
                second[l] = int8_t(i);
        }
    }
};

constexpr head_names_by_length names_by_length;
static_assert(names_by_length.fits, "each header name length holds at most two names");

bool same_name(const char* name, std::string_view candidate)
{
    for (size_t k = 0; k < candidate.size(); ++k)
        if (lower_ascii(name[k]) != candidate[k])
            return false;
    return true;
}

int match_head_name(const char* name, size_t length)
{
    if (length >= 32)
        return -1;
    const int first = names_by_length.first[length];
    if (first >= 0 && same_name(name, head_names[first]))
        return first;
    const int second = names_by_length.second[length];
    if (second >= 0 && same_name(name, head_names[second]))
        return second;
    return -1;
}

request_head::request_head(const shared_string& headers)
{
    const std::string_view all = view_of(headers);
    const char* p = all.data();
    const size_t n = all.size();
    bool found[name_count] = {};
    // Lines that the general look-up reads in its own way (folded lines, a
    // line led by a blank or a colon): every value is then taken from it.
    bool irregular = false;
    size_t at = 0;
    while (at < n) {
        // The line ends at CR, LF, CR LF or LF CR; its first ":" is noted
        // on the way.
        const void* lf = std::memchr(p + at, '\n', n - at);
        size_t end = lf ? size_t(static_cast<const char*>(lf) - p) : n;
        if (end > at && p[end - 1] == '\r')
            --end;
        if (const void* cr = std::memchr(p + at, '\r', end - at))
            end = size_t(static_cast<const char*>(cr) - p);
        size_t next = end;
        if (next < n) {
            const char ch = p[next++];
            if (next < n && p[next] != ch && (p[next] == '\r' || p[next] == '\n'))
                ++next;
        }
        if (end > at) {
            if (request_dispatch_is_blank(p[at]) || p[at] == ':') {
                irregular = true;
                break;
            }
            // The name: up to the colon (the whole line without one),
            // without the blanks before it. The request line is read like
            // any other line, as the general look-up does.
            const void* colon_at = std::memchr(p + at, ':', end - at);
            const size_t colon = colon_at ? size_t(static_cast<const char*>(colon_at) - p) : end;
            size_t name_end = colon;
            while (name_end > at && request_dispatch_is_blank(p[name_end - 1]))
                --name_end;
            const int index = match_head_name(p + at, name_end - at);
            if (index >= 0 && !found[index]) {
                found[index] = true;
                size_t v = colon < end ? colon + 1 : end, w = end;
                while (v < w && request_dispatch_is_blank(p[v]))
                    ++v;
                while (w > v && request_dispatch_is_blank(p[w - 1]))
                    --w;
                if (w > v)
                    values_[index] = headers.substr(int(v), int(w - v));
            }
        }
        at = next;
    }
    if (!irregular)
        return;
    static const shared_string trim(" \t\r\n");
    for (int i = 0; i < name_count; ++i)
        values_[i] = headers.get_parameter(shared_string(head_names[i].data(), int(head_names[i].size())), ':', trim);
}

// The text up to the first of the bytes in stops (all of it when none).
shared_string up_to_any(const shared_string& text, std::string_view stops)
{
    const std::string_view v = view_of(text);
    for (size_t i = 0; i < v.size(); ++i)
        for (char stop : stops)
            if (v[i] == stop)
                return text.left(int(i));
    return text;
}

// The text after the first c; empty when there is none.
shared_string after_first(const shared_string& text, char c)
{
    const std::string_view v = view_of(text);
    const size_t at = v.find(c);
    return at == std::string_view::npos ? shared_string() : text.substr_from(int(at + 1));
}

bool starts_with(const shared_string& text, std::string_view prefix) { return view_of(text).starts_with(prefix); }

bool request_dispatch_ends_with(const shared_string& text, std::string_view suffix)
{
    return view_of(text).ends_with(suffix);
}

// The type a stored page is answered with: pages and texts as the page
// templates are, any other file by its ending (mime_type_of leaves pages
// to their callers).
shared_string request_dispatch_page_type(const shared_string& name)
{
    if (request_dispatch_ends_with(name, ".htm") || request_dispatch_ends_with(name, ".html"))
        return shared_string("text/html");
    if (request_dispatch_ends_with(name, ".xml"))
        return shared_string("text/xml");
    if (request_dispatch_ends_with(name, ".txt"))
        return shared_string("text/plain");
    return mime_type_of(name);
}

bool is_one_of(const shared_string& text, std::initializer_list<std::string_view> names)
{
    const std::string_view v = view_of(text);
    for (std::string_view n : names)
        if (v == n)
            return true;
    return false;
}

// Without blanks, tabs, CR and LF at both ends.
std::string_view request_dispatch_trimmed(std::string_view v)
{
    auto white = [](char ch) { return ch == ' ' || ch == '\t' || ch == '\r' || ch == '\n'; };
    size_t first = 0, last = v.size();
    while (first < last && white(v[first]))
        ++first;
    while (last > first && white(v[last - 1]))
        --last;
    return v.substr(first, last - first);
}

// Leading decimal digits (after blanks) as a number; 0 without any.
int decimal_of(std::string_view v)
{
    size_t i = 0;
    while (i < v.size() && (v[i] == ' ' || v[i] == '\t'))
        ++i;
    int value = 0;
    for (; i < v.size() && v[i] >= '0' && v[i] <= '9' && value < 100000000; ++i)
        value = value * 10 + (v[i] - '0');
    return value;
}

// The media types the dispatch tells apart: the Content-Type up to its
// first ";", trimmed, without regard to case.
enum class media { other, xml, json, form, multipart };

media media_of(const shared_string& content_type)
{
    std::string_view v = view_of(content_type);
    v = request_dispatch_trimmed(v.substr(0, v.find(';')));
    if (equals_nocase(v, "text/xml") || equals_nocase(v, "application/xml"))
        return media::xml;
    if (equals_nocase(v, "application/json"))
        return media::json;
    if (equals_nocase(v, "application/x-www-form-urlencoded"))
        return media::form;
    if (equals_nocase(v, "multipart/form-data"))
        return media::multipart;
    return media::other;
}

// ---- the defaults of the dispatch targets ----

void page_not_found(http_request& c)
{
    c.send_error_page(shared_string("404 Not Found"), shared_string("File was not found"), shared_string());
}

void parse_form(const shared_string& text, std::map<shared_string, shared_string>& vars)
{
    parse_form_parameters(text, vars);
}

bool request_dispatch_safe_file_name(const shared_string& name)
{
    return web_dispatch.is_safe_file_name && web_dispatch.is_safe_file_name(name);
}

void dispatch_send_disk_file(http_request& c, const shared_string& path, const shared_string& type)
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

const shared_string& scheme_text(bool tls)
{
    static const shared_string https("https://"), http("http://");
    return tls ? https : http;
}

shared_string peer_text(const http_request& c) { return ip_to_string(c.socket.remote_address().address, false); }

// Basic credentials that soap_trusted_ip does not hold are a failed login:
// counted under the name tried, the answer held.
void refuse_soap_credentials(http_request& c, const shared_string& authorization)
{
    if (!authorization.field(0, ' ').equals_nocase(shared_string("basic")))
        return;
    report_login_failure(c, base64_decode(authorization.field(1, ' ')).field(0, ':'), "SOAP");
}

// ---- the WebSocket upgrade ----

void websocket_upgrade(http_request& c, const request_head& head, const shared_string& target,
                       const shared_string& body)
{
    const bool call_button = ctrl_read_registry(setting_allow_wrtc_trunk).equals("true") &&
                             starts_with(target, "/usr_callbutton.htm");
    if (!c.restore_session(target) && !call_button) {
        c.send_error_page(shared_string("403 Forbidden"), shared_string("Session not found"), shared_string());
        return;
    }
    if (head[request_head::websocket_version].to_int() < 13)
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

    const shared_string accept = websocket_accept_key(head[request_head::websocket_key]);
    shared_string extension_line;
    for (const shared_string& offer : split(head[request_head::websocket_extensions], ',')) {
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
    send_user_state(c.account, c.domain);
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
    login_failure_reported = false;
    basic_checked = shared_string();
    basic_verdict = 0;
    // The header block from its first non-white byte through the blank
    // line, and the body behind it.
    const int end = find_header_end(request);
    const std::string_view whole = view_of(request);
    size_t lead = 0;
    while (lead < size_t(end) && (whole[lead] == 0 || whole[lead] == ' ' || whole[lead] == '\t' ||
                                  whole[lead] == '\r' || whole[lead] == '\n'))
        ++lead;
    headers = end > 0 ? request.substr(int(lead), end - int(lead)) : shared_string();
    const request_head head(headers);
    host = get_host_part(head[request_head::host]);
    const shared_string& content_type = head[request_head::content_type];
    const media media_type = media_of(content_type);
    // The request line: method, target and version, separated by runs of
    // blanks.
    shared_string method, target, version_word;
    {
        std::string_view line = view_of(headers);
        for (size_t i = 0; i < line.size(); ++i)
            if (line[i] == '\r' || line[i] == '\n') {
                line = line.substr(0, i);
                break;
            }
        shared_string* words[3] = {&method, &target, &version_word};
        size_t at = 0;
        for (shared_string* word : words) {
            while (at < line.size() && line[at] == ' ')
                ++at;
            size_t stop = at;
            while (stop < line.size() && line[stop] != ' ')
                ++stop;
            if (stop > at)
                *word = headers.substr(int(at), int(stop - at));
            at = stop;
        }
    }
    const std::string_view method_word = view_of(method).substr(0, view_of(method).find('/'));
    const shared_string body = end > 0 ? request.substr_from(end) : shared_string();

    // A status line: an answer, not a request.
    if (method_word == "HTTP")
        return;

    // The "session" entry of the Cookie header, cut at its first "-"; the
    // request is bound to it (set_session, with one look-up).
    session_id = up_to_any(get_list_parameter(head[request_head::cookie], "session", ';').trim_set(trim_set()), "-");
    const auto stored = session_map.find(session_id);
    const bool with_session = stored != session_map.end();
    {
        static const shared_string domain_name("domain"), id_name("id");
        account = with_session ? stored->second.get(id_name).to_int() : 0;
        domain = with_session ? stored->second.get(domain_name).to_int() : 0;
    }

    // The answers' version: "HTTP/1.0" for such a request, else "HTTP/1.1"
    // (a request line without one included); never other bytes of the
    // request, which would be written into every status line.
    {
        static const shared_string http_10("HTTP/1.0"), http_11("HTTP/1.1");
        version = version_word.equals("HTTP/1.0") ? http_10 : http_11;
    }
    {
        // "HTTP/1.0": major and minor number around the ".".
        std::string_view number = view_of(version_word);
        const size_t slash = number.find('/');
        number = slash == std::string_view::npos ? std::string_view() : number.substr(slash + 1);
        const size_t dot = number.find('.');
        const int major = decimal_of(number.substr(0, dot));
        const int minor = dot == std::string_view::npos ? 0 : decimal_of(number.substr(dot + 1));
        if (major <= 1 && minor <= 0)
            close_after_answer = true;
    }

    if (webserver_log_on(domain, 9))
        dispatch_log(*this, log_category_webserver, 9, "Request %s", mask_request_secrets(target),
                     mask_request_secrets(headers));

    shared_string path = target;
    {
        const size_t slashes = view_of(target).find_first_not_of('/');
        if (slashes != 0)
            path = slashes == std::string_view::npos ? shared_string() : target.substr_from(int(slashes));
    }

    // The request's Origin, before any answer: the CORS lines of every
    // answer, the ACME answer's too, are those of this request.
    origin = head[request_head::origin];

    // ---- 1. ACME challenge ----
    if (starts_with(target, "/.well-known/acme-challenge/")) {
        const shared_string answer =
            web_dispatch.jsAcmeChallenge ? web_dispatch.jsAcmeChallenge(target) : shared_string();
        send_file_content(answer, shared_string("application/octet-stream"), shared_string());
        return;
    }

    // ---- 2. Origin and session bookkeeping ----
    if (with_session) {
        static const shared_string filename_name("filename"), host_name("host"), scheme_name("scheme"),
            domain_name("domain"), id_name("id");
        web_session& s = stored->second;
        s.expiry_timer.callback(ctrl_timer_queue, ticks_from_seconds(session_idle_seconds(s)),
                                callback_argument(remove_session, session_id));
        s.set(filename_name, path);
        s.set(host_name, host);
        s.set(scheme_name, scheme_text(tls));
        s.last_parameters = vars;
        domain = s.get(domain_name).to_int();
        account = s.get(id_name).to_int();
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
        std::string_view connection = view_of(head[request_head::connection]);
        connection = connection.substr(0, connection.find(';'));
        while (!connection.empty()) {
            const size_t comma = connection.find(',');
            const std::string_view item = request_dispatch_trimmed(connection.substr(0, comma));
            connection = comma == std::string_view::npos ? std::string_view() : connection.substr(comma + 1);
            if (equals_nocase(item, "close")) {
                close_after_answer = true;
            } else if (equals_nocase(item, "upgrade")) {
                const std::string_view upgrade = view_of(head[request_head::upgrade]);
                if (equals_nocase(request_dispatch_trimmed(upgrade.substr(0, upgrade.find(';'))), "websocket")) {
                    websocket_upgrade(*this, head, target, body);
                    return;
                }
            }
        }
    }

    const uint64_t sent_before = send_count;
    const int32_t own_id = id;
    const bool in_table = find_connection(own_id) == this;
    // A handler that threw: logged, and answered with 500 unless it had
    // answered already.
    auto failed = [&](const char* line) {
        log_global_text(log_category_script, 1, "%s", shared_string(line), mask_request_secrets(target));
        if (in_table && find_connection(own_id) != this)
            return;
        if (send_count == sent_before)
            send_rest_response(500, shared_string("Internal Server Error"), shared_string("application/json"),
                               shared_string("{\"error\":\"internal\",\"reason\":\"The resource failed; "
                                             "the log says why\"}"));
    };

    // Every answer from here on, REST and app answers included, follows
    // this request's Accept-Encoding, never an earlier request's on the
    // same connection.
    accept_encoding.clear();
    for (std::string_view list = view_of(head[request_head::accept_encoding]); !list.empty();) {
        const size_t comma = list.find(',');
        if (request_dispatch_trimmed(list.substr(0, comma)) == "deflate") {
            static const shared_string deflate("deflate");
            accept_encoding = deflate;
            break;
        }
        list = comma == std::string_view::npos ? std::string_view() : list.substr(comma + 1);
    }

    // ---- 4. REST ----
    if (starts_with(path, "rest/")) {
        try {
            if (web_dispatch.rest_dispatch)
                web_dispatch.rest_dispatch(*this, method, up_to_any(target, "?&"), body, content_type,
                                           head[request_head::host].trim_set(trim_set()).to_lower(),
                                           target_query(target));
            else
                send_rest_response(404, shared_string("Not Found"), shared_string("application/json"),
                                   shared_string("{\"error\":\"not_found\",\"reason\":\"No REST API\"}"));
        } catch (...) {
            failed("REST API threw exception");
        }
        return;
    }

    // ---- 5. App interface ----
    if (starts_with(path, "app/")) {
        try {
            handle_app(method, target, body, content_type, head[request_head::host], head[request_head::user_agent],
                       head[request_head::authorization]);
        } catch (...) {
            failed("API threw exception");
        }
        return;
    }

    const shared_string user_agent_header = head[request_head::user_agent];

    // ---- 6. Provisioning ----
    if (!with_session && !is_one_of(path, {"", "welcome.htm", "rawlogin.htm", "makecall.htm"}) &&
        !up_to_any(path, "?").equals("websocket") && !starts_with(path, "dom_") && !starts_with(path, "reg_") &&
        !starts_with(path, "usr_") && !starts_with(path, "img/") && !starts_with(path, "css/") &&
        !starts_with(path, "js/") && !starts_with(path, "fonts/") && !request_dispatch_ends_with(path, ".php")) {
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
            vars[shared_string("http_host")] = head[request_head::host];
            vars[shared_string("http_scheme")] = scheme_text(tls);
            vars[shared_string("user-agent")] = user_agent_header;
            dispatch_log(*this, log_category_prov, 9, "Provision for User-Agent %s", user_agent_header);
            provision_file(file_name, request);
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
                    log_global_text(log_category_webserver, 8, "%s", shared_string("Receive SMS"), body);
                    if (web_dispatch.jsReceiveSms)
                        web_dispatch.jsReceiveSms(method.left(int(method_word.size())), path, body);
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
                        log_global_text(log_category_webserver, 6, "Sending MMS media head %r", fields[1]);
                        send_head(media, type, shared_string());
                    } else {
                        log_global_text(log_category_webserver, 6, "Sending MMS media content %r", fields[1]);
                        send_file_content(media, type, shared_string());
                    }
                } else {
                    log_global_text(log_category_webserver, 7, "MMS media content not found for %r", fields[1]);
                    page_not_found(*this);
                }
                return;
            }
        }
    }

    // ---- 8. User agent ----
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
    const shared_string authorization = head[request_head::authorization];
    bool soap_refused = false;
    if (media_type == media::xml) {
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
                    web_dispatch.soap_process_request(s, body, shared_string(), status, reason, answer);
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
        refuse_soap_credentials(*this, authorization);
        soap_refused = true;
    }

    // ---- 10. JSON requests ----
    if (!soap_refused && media_type == media::json) {
        dispatch_log(*this, log_category_soap, 9, "Received JSON from %s", peer_text(*this));
        const int access = check_basic_auth(socket.remote_address(), authorization) ? 0 : 4;
        if (access != 0)
            refuse_soap_credentials(*this, authorization);
        int status = 200;
        shared_string reason("Ok"), answer;
        if (web_dispatch.json_request) {
            web_dispatch.json_request(*this, access, body, status, reason, answer);
        } else {
            status = 404;
            reason = "Not Found";
        }
        send_response(status, reason, shared_string("application/json"), answer);
        return;
    }

    // ---- 11. robots.txt, favicon.ico ----
    if (plain_path.equals("robots.txt") || plain_path.equals("favicon.ico")) {
        serve_file(plain_path, shared_string(), 0, 0);
        return;
    }

    // ---- 12. TFTP folder ----
    if (first_segment.equals("tftp") && request_dispatch_safe_file_name(plain_path)) {
        if (!file_exists(plain_path)) {
            page_not_found(*this);
            return;
        }
        const shared_string type = mime_type_of(plain_path);
        if (file_size(plain_path) > tftp_read_whole_limit)
            dispatch_send_disk_file(*this, plain_path, type);
        else
            send_file_content(load_file(plain_path), type, shared_string());
        return;
    }

    // ---- 13. Page store ----
    if (plain_path.equals(path) && !first_segment.equals("img") && !after_first(plain_path, '/').empty() &&
        !up_to_any(after_first(plain_path, '/'), "/").empty() && request_dispatch_safe_file_name(plain_path)) {
        shared_string last_modified;
        // A stored page as every domain sees it.
        const shared_string content = web_pages::get_file(plain_path, last_modified, 0, 0);
        if (!content.empty()) {
            send_file_content(content, request_dispatch_page_type(plain_path), last_modified);
            return;
        }
    } else if (plain_path.equals("usr_callbutton.htm")) {
        serve_file(plain_path, shared_string(), 0, 0);
        return;
    } else if (first_segment.equals("x.cgi")) {
        send_error_page(shared_string("500 Loop Detected"), shared_string("Request would create a loop"),
                        shared_string());
        return;
    }

    // ---- 14. Parameters ----
    vars.clear();
    parse_form(after_first(path, '?'), vars);
    if (method.equals("POST") && media_type == media::form) {
        std::map<shared_string, shared_string> form;
        parse_form(body, form);
        for (const auto& [name, value] : form)
            vars[name] = value;
    }

    // ---- 15. File request with credentials ----
    if (!with_session && first_segment.equals("post.htm")) {
        file_request_with_credentials(*this);
        return;
    }

    // ---- 16. Pages ----
    const shared_string page = plain_path.empty() ? shared_string("welcome.htm") : plain_path;
    static const shared_string auth_name("auth"), page_name("page"), username_name("username"),
        password_name("password"), rec_name("rec");
    auto variable = [&](const shared_string& name) {
        auto it = vars.find(name);
        return it == vars.end() ? shared_string() : it->second;
    };
    auto has_variable = [&](const shared_string& name) { return vars.find(name) != vars.end(); };

    if (first_segment.equals("ajax.htm") && with_session) {
        ajax_action(*this, body);
        return;
    }
    if (is_one_of(page, {"remote_call.htm", "call_state.htm", "playpage.wav"})) {
        serve_action_page(*this, page);
        return;
    }
    if (!with_session && has_variable(auth_name) && variable(auth_name).to_lower().equals("basic")) {
        basic_login(*this);
        return;
    }
    if (has_variable(page_name) && has_variable(username_name) && has_variable(password_name) &&
        admin_form_login(*this))
        return;

    if (!has_session()) {
        // Pages without a session.
        const bool open = is_one_of(page, {"welcome.htm", "fcmlogin.htm", "mobile_portal.htm", "usr_login.htm",
                                           "rawlogin.htm", "makecall.htm"}) ||
                          is_one_of(first_segment, {"img", "fonts", "css", "js"});
        if (open)
            serve_file(page, head[request_head::if_modified_since], 0, 0);
        else
            redirect(shared_string("/welcome.htm"));
        return;
    }

    // Session pages.
    web_session& s = get_session();
    s.page = page;
    const shared_string recording = variable(rec_name);
    // A logged-in session changes something (a post, a recording command,
    // a form action in the query) only from a page of this system.
    if (s.type != session_none &&
        (method.equals("POST") || !recording.empty() || (method.equals("GET") && form_names_action(vars))) &&
        !session_request_may_act(*this, false)) {
        if (in_table && find_connection(own_id) != this)
            return;
        set_session(shared_string());
        return;
    }
    if (s.type != session_none && !recording.empty()) {
        web_recording_command(account, recording);
        if (in_table && find_connection(own_id) != this)
            return;
    }
    if (is_one_of(page, {"audio.wav", "message.wav", "playback.wav", "playrec.wav", "certificate.cert", "pbx.tar",
                         "domain.tar"}) &&
        audio_page(*this, page))
        return;
    if (get_session().type == session_none) {
        if (is_one_of(page, {"welcome.htm", "pbx.js", "makecall.htm", "makecall.js"}) ||
            is_one_of(first_segment, {"img", "css", "js"})) {
            serve_file(page, head[request_head::if_modified_since], 0, 0);
            set_session(shared_string());
        } else {
            login_form(*this);
        }
        return;
    }
    if (method.equals("POST")) {
        if (media_type == media::multipart) {
            const shared_string boundary =
                get_list_parameter(after_first(content_type, ';'), "boundary", ';').trim_set(trim_set());
            parse_multipart_form(*this, page, body, boundary);
        } else {
            post_file(*this, page);
        }
    } else if (method.equals("GET")) {
        if (vars.empty())
            serve_file(page, head[request_head::if_modified_since], domain, domain != 0 ? account : 0);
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

#include "rest/rest_common.h"

#include "core/format_text.h"
#include "core/logging.h"
#include "core/text_utils.h"
#include "core/url_encode.h"
#include "net/address.h"
#include "rest/access.h"
#include "web/http_request.h"
#include "web/request_log.h"
#include "web/request_origin.h"
#include "web/server_log.h"
#include "web/web_session.h"

namespace pbx {

namespace {

// The method and path the router is handling, up to the resource's first
// name: what a refusal's log line names (the rest of a path may carry a
// link's signature).
shared_string& noted_request()
{
    static shared_string& text = *new shared_string;
    return text;
}

// "REST: Permission denied for <who>: <method> <path>" in WEBSERVER at
// level 4; who is the session's login name, else the peer's address.
void log_permission_denied(http_request& request)
{
    if (!server_log_on(log_category_webserver, request.domain, 4))
        return;
    shared_string who;
    if (request.has_session())
        who = request.get_session().get("login_name");
    if (who.empty())
        who = ip_port_to_string(request.socket.remote_address());
    shared_string line;
    format_text(line, "REST: Permission denied for %s: %s", 2, format_arg_string(who),
                format_arg_string(noted_request().empty() ? shared_string("(no REST path)") : noted_request()));
    server_log(log_category_webserver, request.domain, 4, line);
}

} // namespace

void rest_note_request(const shared_string& method, const shared_string& path)
{
    shared_string& noted = noted_request();
    noted = shared_string();
    if (method.empty() && path.empty())
        return;
    // "/rest/<scope>/<name>/<resource>/<x>": the slashes up to the sixth.
    int end = path.length();
    for (int i = 0, slashes = 0; i < path.length(); ++i)
        if (path.at(i) == '/' && ++slashes == 6) {
            end = i;
            break;
        }
    noted = method;
    noted.append(" ");
    noted.append(mask_request_secrets(path.left(end)));
}

shared_string refusal_body(const char* word, const shared_string& reason)
{
    shared_string body;
    json_members(body).text("error", shared_string(word)).text("reason", reason).close();
    return body;
}

void send_refusal(http_request& request, int code, const char* reason_phrase, const char* word,
                  const shared_string& reason)
{
    request.send_rest_response(code, shared_string(reason_phrase), shared_string("application/json"),
                               refusal_body(word, reason));
}

namespace {

// " (<method> <path>)" of the request the router handles, else nothing.
shared_string noted_suffix()
{
    if (noted_request().empty())
        return shared_string();
    shared_string out;
    return format_text(out, ": %s", 1, format_arg_string(noted_request()));
}

} // namespace

void send_too_long(http_request& request, const shared_string& column)
{
    shared_string reason;
    format_text(reason, "The value of %s is longer than an account takes", 1, format_arg_string(column));
    send_refusal(request, 400, "Bad Request", "too_long", reason);
}

void send_not_found(http_request& request, const char* what)
{
    shared_string reason;
    format_text(reason, "No such %s%s", 2, format_arg_text(what), format_arg_string(noted_suffix()));
    send_refusal(request, 404, "Not Found", "not_found", reason);
}

void send_unsupported_call(http_request& request, const char* text)
{
    send_unsupported_call(request, text, request.domain);
}

void send_unsupported_call(http_request& request, const char* text, int32_t log_domain)
{
    if (server_log_on(log_category_webserver, log_domain, 4))
        server_log(log_category_webserver, log_domain, 4, shared_string(text));
    shared_string reason;
    format_text(reason, "Not served here%s", 1, format_arg_string(noted_suffix()));
    send_refusal(request, 404, "Not Found", "not_found", reason);
}

shared_string permission_denied_body(const http_request& request)
{
    static const shared_string trim(" \t\r\n");
    const bool credentials =
        !request.headers.get_parameter(shared_string("Authorization"), ':', trim).empty();
    shared_string reason;
    if (!credentials && !request.session_logged_in()) {
        format_text(reason, "Not logged in%s", 1, format_arg_string(noted_suffix()));
        return refusal_body("not_logged_in", reason);
    }
    if (credentials && request.basic_verdict < 0) {
        format_text(reason, "The credentials name nobody: wrong user name or password%s", 1,
                    format_arg_string(noted_suffix()));
        return refusal_body("not_logged_in", reason);
    }
    format_text(reason, "No right to this resource%s", 1, format_arg_string(noted_suffix()));
    return refusal_body("no_right", reason);
}

void send_permission_denied(http_request& request)
{
    log_permission_denied(request);
    request.send_rest_response(403, shared_string("Permission Denied"), shared_string("application/json"),
                               permission_denied_body(request));
}

void send_plain_permission_denied(http_request& request)
{
    log_permission_denied(request);
    request.send_response(403, shared_string("Permission Denied"), shared_string("application/json"),
                          permission_denied_body(request));
}

namespace {

bool rest_get_only(http_request& request, bool allowed, const shared_string& method, const char* unsupported)
{
    if (!allowed) {
        send_plain_permission_denied(request);
        return false;
    }
    if (!method.equals("GET")) {
        send_unsupported_call(request, unsupported);
        return false;
    }
    return true;
}

shared_string rest_header(const http_request& request, const char* name)
{
    static const shared_string trim(" \t\r\n");
    return request.headers.get_parameter(shared_string(name), ':', trim);
}

} // namespace

bool user_may_get(http_request& request, int32_t account, const shared_string& method, const char* unsupported)
{
    return rest_get_only(request, is_user(request, account), method, unsupported);
}

bool admin_may_get(http_request& request, int32_t domain, const shared_string& method, const char* unsupported)
{
    return rest_get_only(request, is_domain_admin(request, domain), method, unsupported);
}

bool origin_is_own(const http_request& request)
{
    shared_string origin = request.origin;
    if (origin.empty())
        origin = rest_header(request, "Origin");
    return origin.empty() || origin_is_this_host(request, view_of(origin));
}

bool referer_is_own(const http_request& request)
{
    const shared_string referer = rest_header(request, "Referer");
    return !referer.empty() && origin_is_this_host(request, view_of(referer));
}

bool from_other_site(const http_request& request)
{
    return !origin_is_own(request) || (!rest_header(request, "Referer").empty() && !referer_is_own(request));
}

bool is_bare_json_number(const shared_string& text, bool fraction)
{
    const int n = text.length();
    const char* p = text.data();
    if (n == 0 || p[0] < '0' || p[0] > '9' || (p[0] == '0' && n > 1 && p[1] != '.'))
        return false;
    bool point = false;
    for (int i = 1; i < n; ++i) {
        if (p[i] >= '0' && p[i] <= '9')
            continue;
        if (p[i] != '.' || point || !fraction || i + 1 == n)
            return false;
        point = true;
    }
    return true;
}

// ---- json_members ----

json_members::json_members(shared_string& out) : out_(out) { out_.append('{'); }

void json_members::name(const char* name)
{
    // The names are the callers' own words: most need no escape and are
    // copied as they are.
    const char* p = name;
    while (*p && *p != '"' && *p != '\\' && static_cast<unsigned char>(*p) >= 0x20 &&
           static_cast<unsigned char>(*p) < 0x80)
        ++p;
    if (*p == 0) {
        out_.append(first_ ? "\"" : ",\"");
        out_.append(name);
        out_.append("\":");
    } else {
        shared_string text;
        format_text(text, first_ ? "%j:" : ",%j:", 1, format_arg_string(shared_string(name)));
        out_.append(text);
    }
    first_ = false;
}

json_members& json_members::text(const char* name, const shared_string& value)
{
    this->name(name);
    shared_string text;
    out_.append(format_text(text, "%j", 1, format_arg_string(value)));
    return *this;
}

json_members& json_members::number(const char* name, int64_t value)
{
    this->name(name);
    shared_string text;
    out_.append(format_text(text, "%d", 1, format_arg_int64(value)));
    return *this;
}

json_members& json_members::boolean(const char* name, bool value)
{
    this->name(name);
    out_.append(value ? "true" : "false");
    return *this;
}

json_members& json_members::raw(const char* name, const shared_string& json)
{
    this->name(name);
    out_.append(json);
    return *this;
}

void json_members::close() { out_.append('}'); }

// ---- logs ----

shared_string rest_body_for_log(const shared_string& path, const shared_string& body)
{
    // The segments as the router reads them: empty fields dropped, each
    // form-decoded.
    shared_string segments[3];
    int count = 0;
    while (count < 3) {
        const shared_string field = path.field(count, '/');
        if (field.empty())
            break;
        segments[count++] = form_decode(field);
    }
    if (count == 3 && segments[0].equals("rest") && segments[1].equals("system")) {
        for (const char* hidden : {"session", "certs", "administrators"})
            if (segments[2].equals(hidden))
                return shared_string(redacted_body_text);
    }
    return redact_logged_body(body);
}

} // namespace pbx

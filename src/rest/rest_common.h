#pragma once
// Pieces that every REST resource uses: the standard refusals, the JSON
// member writer of answers, and what the request and answer logs may show
// of a body. Stored performance-counter times ("pnp_open", registration
// times) are read with counter_seconds_until and counter_seconds_since of
// core/time_ms.h. Control half, under ctrl_run_mutex.
#include <cstdint>

#include "core/shared_string.h"

namespace pbx {

class http_request;

// ---- refusals ----
//
// Every refusal of the REST API carries its status and reason phrase as
// callers have always read them, and a small JSON body that says which
// refusal it is, for the person who reads the answer:
// {"error":<word>,"reason":<one line>}. The words: "not_found" (no such
// scope, name or resource, or a method the resource does not serve),
// "not_logged_in" (a request without a login, where one is needed),
// "no_right" (the login or the credentials do not reach the resource),
// "malformed_json" (400: a body that should be JSON is not), and the
// resources' own words ("limit_reached").

// The refusal's body: {"error":word,"reason":reason}.
shared_string refusal_body(const char* word, const shared_string& reason);
// The REST answer code/reason_phrase with that body as application/json.
void send_refusal(http_request& request, int code, const char* reason_phrase, const char* word,
                  const shared_string& reason);

// 400 "Bad Request" with the refusal "too_long": the value of column is
// longer than an account takes (account_text_too_long).
void send_too_long(http_request& request, const shared_string& column);

// 404 "Not Found" of a path the router cannot resolve or a resource that
// is not there; what names the missing thing ("domain", "account",
// "resource").
void send_not_found(http_request& request, const char* what = "resource");

// A method or path that a resource does not serve: the line text (which
// begins "REST: Unsupported call") is logged in WEBSERVER at level 4 with
// an empty extra text, into the global log and into the log of log_domain
// when that is above 0, each where its level allows; then the REST answer
// 404 "Not Found" with the refusal "not_found". The first form logs to the
// connection's domain.
void send_unsupported_call(http_request& request, const char* text);
void send_unsupported_call(http_request& request, const char* text, int32_t log_domain);

// 403 "Permission Denied" with the refusal "not_logged_in" (no logged-in
// session and no credentials, or credentials that name nobody) or
// "no_right": as a REST answer, and as the
// plain answer for the few resources that refuse that way. Each logs
// "REST: Permission denied for <who>: <method> <path>" in WEBSERVER at
// level 4 (global log and the connection's domain): who is the session's
// login name, else the peer's address; the path is the one that
// rest_note_request noted, up to the resource's first name.
void send_permission_denied(http_request& request);
void send_plain_permission_denied(http_request& request);
// The refusal body of send_permission_denied for this request.
shared_string permission_denied_body(const http_request& request);
// The request the router is about to hand to a resource; two empty texts
// when it is done (a refusal outside the router names no path).
void rest_note_request(const shared_string& method, const shared_string& path);

// The first steps of a resource that only reads: the caller must pass
// is_user of the account (is_domain_admin of the domain), else the plain
// 403; then the method must be GET, else the unsupported call with the
// line text. True when the handler goes on; otherwise the answer is sent.
bool user_may_get(http_request& request, int32_t account, const shared_string& method, const char* unsupported);
bool admin_may_get(http_request& request, int32_t domain, const shared_string& method, const char* unsupported);

// ---- the site a browser request comes from ----

// Whether the request's Origin header is the system's own origin (scheme,
// host and port as the Host header gives them, origin_is_this_host in
// web/request_origin.h), or the request has none.
bool origin_is_own(const http_request& request);
// Whether the request has a Referer of the system's own pages: the own
// origin followed by nothing or by a path, query or fragment. A missing
// Referer proves nothing.
bool referer_is_own(const http_request& request);
// Whether a page of another site sent the request: its Origin, or a
// Referer it has, names another site.
bool from_other_site(const http_request& request);

// ---- JSON answers ----

// Writes the members of one JSON object into out, in the order of the
// calls: the constructor appends "{", each member a comma when it is not
// the first, its name as a JSON string and ":" and its value; close appends
// "}". Names and texts go through the JSON-string placeholder of
// format_text; numbers and booleans are bare; raw appends a value that is
// JSON already (a list or an object written by the caller).
class json_members {
public:
    explicit json_members(shared_string& out);
    json_members(const json_members&) = delete;
    json_members& operator=(const json_members&) = delete;

    json_members& text(const char* name, const shared_string& value);
    json_members& number(const char* name, int64_t value);
    json_members& boolean(const char* name, bool value);
    json_members& raw(const char* name, const shared_string& json);
    // Appends "}"; nothing may follow.
    void close();

private:
    void name(const char* name);

    shared_string& out_;
    bool first_ = true;
};

// Whether the text can stand in an answer as a JSON number as it is:
// decimal digits without a leading zero (a lone "0" allowed) and, with
// fraction set, at most one point with digits on both sides. Stored texts
// that answers write bare (times, extension numbers) go through it, so that
// anything else is written as a JSON string instead.
bool is_bare_json_number(const shared_string& text, bool fraction);

// ---- logs ----

// What the request log may show of the body of a request to path: the
// whole body is "(redacted)" for the resources that carry credentials,
// keys or session ids (system "session", "certs" and "administrators");
// every other body goes through redact_logged_body (web/request_log.h).
shared_string rest_body_for_log(const shared_string& path, const shared_string& body);

} // namespace pbx

/*
 * Decides whether a request that is signed in by its session cookie comes from a page of this
 * system or of an allowed site, since a browser can attach that cookie to requests started by
 * foreign pages too. Origin and Referer texts are split into scheme, host and port, then compared
 * with the Host header and the connection's TLS state, or looked up in the allowed origins
 * setting. session_request_may_act joins these checks and is the only function here that sends an
 * answer; the others just read the request.
 */
#include "web/request_origin.h"

#include "core/format_text.h"
#include "core/settings_reader.h"
#include "core/text_utils.h"
#include "sip/name_addr.h"
#include "web/connection_table.h"
#include "web/http_request.h"
#include "web/server_log.h"
#include "web/web_session.h"

namespace pbx {

namespace {

// Looks the header up in the stored header block on each call; the callers take an empty result as
// a header that is not there.
shared_string request_origin_header(const http_request& c, const char* name)
{
    static const shared_string trim(" \t\r\n");
    return c.headers.get_parameter(shared_string(name), ':', trim);
}

// Host and port of an authority "host[:port]" (an IPv6 address in
// brackets); false for anything a browser would not send: user
// information, blanks, an IPv6 address without brackets, a port that is
// not a number.
bool authority_parts(std::string_view authority, int default_port, std::string_view& host, int& port)
{
    if (authority.empty() || authority.find_first_of("@ \t\\") != std::string_view::npos)
        return false;
    std::string_view rest;
    if (authority[0] == '[') {
        const size_t close = authority.find(']');
        if (close == std::string_view::npos)
            return false;
        // The brackets stay part of the host and rest keeps its colon: "[::1]:8080" gives host
        // "[::1]" and rest ":8080".
        host = authority.substr(0, close + 1);
        rest = authority.substr(close + 1);
    } else {
        const size_t colon = authority.find(':');
        if (colon != std::string_view::npos && authority.find(':', colon + 1) != std::string_view::npos)
            return false;
        host = authority.substr(0, colon);
        rest = colon == std::string_view::npos ? std::string_view() : authority.substr(colon);
    }
    if (host.empty() || host == "[]")
        return false;
    // host and port may already be written when false is returned, so they count only after true.
    port = default_port;
    if (rest.empty() || rest == ":")
        return true;
    // At most a colon and five digits pass, so value stays below 100000 and cannot overflow before
    // the range check. Text straight after a bracket, as in "[::1]x", fails on the missing colon.
    if (rest[0] != ':' || rest.size() > 6)
        return false;
    int value = 0;
    for (const char ch : rest.substr(1)) {
        if (ch < '0' || ch > '9')
            return false;
        value = value * 10 + (ch - '0');
    }
    if (value > 65535)
        return false;
    port = value;
    return true;
}

// The views point into the text given to site_of, so that text must outlive the site.
struct site {
    bool https = false;
    std::string_view host;
    int port = 0;
    // "scheme://host[:port]" as written.
    std::string_view text;
};

// The site at the start of an Origin or Referer: "http" or "https", "://",
// the authority, then nothing or a path, query or fragment.
bool site_of(std::string_view text, site& out)
{
    const size_t separator = text.find("://");
    if (separator == std::string_view::npos)
        return false;
    const std::string_view scheme = text.substr(0, separator);
    if (equals_nocase(scheme, "https"))
        out.https = true;
    else if (equals_nocase(scheme, "http"))
        out.https = false;
    else
        return false;
    const size_t start = separator + 3;
    const size_t end = text.find_first_of("/?#", start);
    const std::string_view authority =
        text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    out.text = text.substr(0, start + authority.size());
    return authority_parts(authority, out.https ? 443 : 80, out.host, out.port);
}

// An allowed_origins entry names the site.
bool site_allowed(const site& s)
{
    // The lookup gets the text as the header spelt it, not the parsed parts, so a default port is
    // not added or removed first.
    return word_in_list(ctrl_read_registry(setting_allowed_origins),
                        shared_string(s.text.data(), int(s.text.size())));
}

// The text's site is the request's own or an allowed one.
bool names_own_page(const http_request& c, const shared_string& text)
{
    site s;
    if (!site_of(view_of(text), s))
        return false;
    return origin_is_this_host(c, view_of(text)) || site_allowed(s);
}

// The site of a header for the log line: never a path or query of it.
shared_string site_for_log(const shared_string& header)
{
    if (header.empty())
        return shared_string();
    site s;
    // "?" tells a header that is present but names no site from a missing one, which is logged as
    // empty.
    if (!site_of(view_of(header), s))
        return shared_string("?");
    return shared_string(s.text.data(), int(s.text.size()));
}

} // namespace

bool origin_is_this_host(const http_request& request, std::string_view origin)
{
    site s;
    // The scheme must match the connection: an "http" page is another origin than the same host
    // over TLS.
    if (!site_of(origin, s) || s.https != request.tls)
        return false;
    const shared_string host_header = request_origin_header(request, "Host");
    std::string_view own_host;
    int own_port = 0;
    if (!authority_parts(view_of(host_header), request.tls ? 443 : 80, own_host, own_port))
        return false;
    return own_port == s.port && equals_nocase(own_host, s.host);
}

bool request_from_own_page(const http_request& request)
{
    // The first header present decides alone, in the order Origin, Sec-Fetch-Site, Referer: a
    // foreign Origin is not outweighed by a matching Referer. With none of the three the answer is
    // false.
    const shared_string origin = request.origin.empty() ? request_origin_header(request, "Origin") : request.origin;
    if (!origin.empty())
        return names_own_page(request, origin);
    const shared_string fetch_site = request_origin_header(request, "Sec-Fetch-Site");
    // "same-site", "cross-site" and "none" all count as not our own page.
    if (!fetch_site.empty())
        return equals_nocase(view_of(fetch_site), "same-origin");
    const shared_string referer = request_origin_header(request, "Referer");
    return !referer.empty() && names_own_page(request, referer);
}

bool request_from_allowed_site(const http_request& request)
{
    const shared_string origin = request.origin.empty() ? request_origin_header(request, "Origin") : request.origin;
    site s;
    // This host's own origin gives false even when the setting lists it.
    return !origin.empty() && site_of(view_of(origin), s) && !origin_is_this_host(request, view_of(origin)) &&
           site_allowed(s);
}

bool authenticated_by_session_cookie(const http_request& request, bool credentials_decide)
{
    // With credentials_decide set, a request that carries an Authorization header is not treated
    // as signed in by the cookie, whatever its session.
    if (credentials_decide && !request_origin_header(request, "Authorization").empty())
        return false;
    if (request.session_id.empty() || !request.session_logged_in())
        return false;
    static const shared_string trim(" \t\r\n");
    shared_string presented = get_list_parameter(request_origin_header(request, "Cookie"), "session", ';').trim_set(trim);
    // Only the part before the first "-" is compared with the session id: "abc-2" is checked as
    // "abc". A session bound to the request without a matching cookie therefore gives false.
    const int dash = presented.find("-");
    if (dash >= 0)
        presented = presented.left(dash);
    return presented.equals(request.session_id);
}

// After false the 403 answer has already been sent, so the caller must not handle the request
// further. rest selects the form of that answer and also lets an Authorization header exempt the
// request from the check.
bool session_request_may_act(http_request& request, bool rest)
{
    if (!authenticated_by_session_cookie(request, rest) || request_from_own_page(request))
        return true;
    if (webserver_log_on(request.domain, 2)) {
        // The request line's method and target, the target without its
        // query, which may hold passwords.
        int end = 0;
        while (end < request.headers.length() && request.headers.at(end) != '\r' && request.headers.at(end) != '\n')
            ++end;
        const shared_string line = request.headers.left(end);
        shared_string target = line.field(1, ' ');
        const int query = target.find("?");
        if (query >= 0)
            target = target.left(query);
        const shared_string origin =
            request.origin.empty() ? request_origin_header(request, "Origin") : request.origin;
        shared_string text;
        webserver_log(request.domain, 2,
                      format_text(text, "Request %s %s refused: no Origin or Referer of this host (Origin \"%s\", "
                                        "Referer \"%s\")",
                                  4, format_arg_string(line.field(0, ' ')), format_arg_string(target),
                                  format_arg_string(site_for_log(origin)),
                                  format_arg_string(site_for_log(request_origin_header(request, "Referer")))));
    }
    if (rest)
        request.send_rest_response(403, shared_string("Forbidden"), shared_string("application/json"),
                                   shared_string("{\"error\":\"other_site\",\"reason\":\"A request with the session "
                                                 "cookie that changes something must come from a page of "
                                                 "this system (Origin or Referer of this host)\"}"));
    else
        request.send_error_page(shared_string("403 Forbidden"),
                                shared_string("The request did not come from a page of this system"),
                                shared_string());
    return false;
}

} // namespace pbx

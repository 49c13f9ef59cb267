#pragma once
// Where a request comes from. A browser names the page that made it in up
// to three headers: Origin (on every request that is not a GET or HEAD,
// and on every request a script sends to another site), Sec-Fetch-Site
// ("same-origin" when the page is of the site it asks, in every current
// browser) and Referer (unless the page or the user turned it off). None of
// them can be set by the page itself.
//
// This system's own pages are those of the request's own origin: the
// scheme of the connection (https on TLS) with the host and port of the
// Host header, that is the name or address and the port the browser used
// to reach the exchange, whichever it was (an address, a LAN name, a
// public name, a port of the command line). The sites listed in the
// setting allowed_origins are trusted like it.
//
// A request that a session cookie authenticates and that changes something
// (a form action, a REST method other than GET and HEAD, a GET that acts)
// is carried out only with that proof: the browser sends the cookie with
// requests that pages of other sites make it send, and Lax cookies with
// every link or form that leads to the exchange. Requests that carry their
// own credentials, and requests of the system itself, carry no cookie.
// Control half, under ctrl_run_mutex.
#include <string_view>

namespace pbx {

class http_request;

// Whether the text, an Origin ("scheme://host[:port]") or the start of a
// Referer (which goes on with a path, a query or a fragment), names the
// request's own origin. Names compare without regard to case; a default
// port (80 for http, 443 for https) equals none. Without a Host header
// nothing is the request's own.
bool origin_is_this_host(const http_request& request, std::string_view origin);

// Whether the request shows that a page of this system (or of a site of
// allowed_origins) sent it: an Origin header decides when there is one;
// else Sec-Fetch-Site "same-origin"; else a Referer of such a page. A
// request with none of them shows nothing.
bool request_from_own_page(const http_request& request);

// Whether the request's Origin is a site of allowed_origins other than the
// request's own: a page of another site that the administrator lets use
// the exchange's sessions.
bool request_from_allowed_site(const http_request& request);

// Whether the session of a "session" cookie of the request authenticates
// it: the request is bound to a logged-in session under the id that its
// Cookie header presents. With credentials_decide (the REST API), an
// Authorization header takes the place of the session, and such a request
// is not one.
bool authenticated_by_session_cookie(const http_request& request, bool credentials_decide);

// For a request that changes something: true when it may go on, because
// no session cookie authenticates it or because it came from a page of
// this system. Otherwise logs "Request %s %s refused: no Origin or Referer
// of this host (Origin \"%s\", Referer \"%s\")" (method, path without its
// query, the two headers' sites) in WEBSERVER at level 2 and answers 403
// "Forbidden": as a REST answer with rest set, else as an error page; and
// false.
bool session_request_may_act(http_request& request, bool rest);

} // namespace pbx

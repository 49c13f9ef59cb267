#pragma once
// The REST API's single entry. Every HTTP request under "/rest/" and every
// request a script makes through the REST binding comes here: the router
// answers the CORS preflight, writes the request to the log, splits and
// decodes the path, resolves its scope (a domain, an account of a domain,
// the system, an account by address, a user, an attendant, an IVR node, a
// paging group, a conference, an agent group, a hunt group) into ids and
// calls exactly one resource handler, which answers. It answers itself
// only the refusals (rest_common.h) 404 "Not Found", 400 "Bad Request" of
// a body that is no JSON where a resource creates from one, and 403
// "Permission Denied" (among them an account of another domain than the
// path's, which "self" can name: /rest/domain/<domain>/account/self/...
// is the session's account in its own domain only), and three small
// resources: a page's built-in copy ("pagedefault"), the ring-tone list
// ("ringtones") and the agent-group report mail ("email").
//
// Control half, under ctrl_run_mutex; no state between requests. A
// handler's exception passes through to the caller, which answers 500.
#include <string>
#include <vector>

#include "core/shared_string.h"

namespace pbx {

class http_request;

// Routes and answers one request: method (compared case-sensitively), path
// up to the first "?" or "&", body, Content-Type value trimmed, Host value
// lower-cased and trimmed, and the query after the first "?" or "&". The
// connection's domain and account are those of its session. Every request
// gets exactly one answer, but the guest login: the script answers it
// later.
void rest_dispatch(http_request& c, const shared_string& method, const shared_string& path,
                   const shared_string& body, const shared_string& content_type, const shared_string& host,
                   const shared_string& query);

// The longest part of a request body that the request line of the log
// carries; a longer body is cut there and the line gains "...".
constexpr int rest_logged_body_bytes = 4096;

// One route of the router's tables: the path up to the resource's name,
// written with the names of the variable segments in angle brackets
// ("/rest/domain/<domain>/addacc"), and the number of path segments it
// needs (more are ignored; fewer end in 404).
struct rest_route {
    std::string path;
    int min_segments;
};

// Every route the router serves, in the order of its tables: what the REST
// reference must describe.
std::vector<rest_route> rest_routes();

} // namespace pbx

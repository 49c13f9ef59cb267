#pragma once
// Action URLs: one outbound HTTP or HTTPS request per event, described by a
// JSON text of string members ("url", "method", "encoding", "body",
// "headers", "contimeout", "readtimeout", "auth", "user", "pass",
// "region"), with the event's variables put into its "{name}" placeholders.
// Authentication: HTTP Basic, the DNS Made Easy request signing ("dnsme")
// or a token from the Rackspace identity service ("rackspace"), which is
// fetched first while the request waits in a table of pending logins.
//
// Credentials never reach a log: the authentication headers are marked
// secret for the web client, and the logged URL and body show "****" for
// the user, password and token variables. Control half, under its mutex.
#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "core/shared_string.h"
#include "net/neighbours.h"
#include "net/web_client.h"

namespace pbx {

// Name and value pairs put into the placeholders (the first pair of a name
// counts).
using action_url_variables = std::vector<std::pair<shared_string, shared_string>>;
// "auth", "user", "pass" and, after an identity login, "token", "tenant"
// and "endpoint".
using action_url_credentials = std::map<std::string, shared_string>;

// The request an action URL text describes, ready for the web client.
struct action_url_built {
    shared_string url;      // the final URL
    shared_string scheme;
    shared_string address;
    shared_string path;
    shared_string method;
    shared_string body;
    header_list headers;    // "headers" lines, authentication, Content-Type
    int connect_ms = 15000;
    int answer_ms = 15000;
    shared_string log_url;  // url and body with the credentials as "****"
    shared_string log_body;
};

// Builds the request; false (nothing to send) when the text has no "url".
// A "method" that is not an HTTP token is replaced by POST and logged.
bool action_url_build(int32_t domain, const shared_string& text, const action_url_variables& variables,
                      const action_url_credentials& credentials, action_url_built& out);

// The event entry: the context is the decimal domain id when that domain
// exists, else empty, and the answer is logged ("Action URL response").
void action_url_send(int32_t domain, const shared_string& text, const action_url_variables& variables);
// The general entry (also for callers with answer callbacks of their own):
// nothing for an empty text; "rackspace" logs in first, any other scheme
// sends at once. False when nothing was queued (an empty text, a request
// that cannot be built or that the web client refuses).
bool action_url_open(int32_t domain, const shared_string& text, const action_url_variables& variables,
                     webclient_callback callback, const shared_string& context);
// The same for callers that want only the status and the body: reply gets
// the caller's context back. Nothing for an empty text; a request that
// cannot be made replies at once with status 0 and an empty body. Replies
// whose request never ends are forgotten after action_url_pending_max_ms,
// when the next request starts.
using action_url_status_reply = void (*)(const shared_string& context, int status, const shared_string& body);
void action_url_open_reply(int32_t domain, const shared_string& text, const action_url_variables& variables,
                           action_url_status_reply reply, const shared_string& context);
// Builds and queues the request with the credentials given; false when it
// cannot be built or the web client refuses it (its callback is not called).
bool action_url_request(int32_t domain, const shared_string& text, const action_url_variables& variables,
                        webclient_callback callback, const shared_string& context,
                        const action_url_credentials& credentials);
// The answer callback of event requests: logs the body, in the domain's log
// too when the context is a domain id above 0.
void action_url_response(const shared_string& context, const shared_string& address, const shared_string& upload,
                         int status, const shared_string& body, const header_list& headers);
// The answer callback of the identity login.
void action_url_token_answer(const shared_string& context, const shared_string& address,
                             const shared_string& upload, int status, const shared_string& body,
                             const header_list& headers);

// The identity service's address (host or host:port) for the login over
// https; tests point it at a local server.
extern shared_string action_url_identity_host;
// The id the next login takes (1 at start).
extern int32_t action_url_next_id;
// Logins waiting for their identity answer.
int action_url_pending_count();
// Logins older than this are dropped when a new one starts: the web client
// may drop a request without ever calling back.
constexpr uint64_t action_url_pending_max_ms = 2 * (15000 + 15000);

} // namespace pbx

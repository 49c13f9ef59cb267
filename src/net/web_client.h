#pragma once
// The system's outbound HTTP/1.1 client: the request record, the calls that
// build and queue it, URLs, header lists, the request text on the wire and
// the parsing of responses. A caller queues one request with a completion
// callback and goes on; the answer (status, body, headers) arrives later
// through the callback. Sending, queuing per target, DNS, TLS, time-outs and
// retries are webclient_connection's.
//
// Control half only, under its mutex. The method, path, address and header
// names and values must not contain CR, LF or NUL: such a request would
// split on the wire, so it is refused ("HTTP request with line break
// refused") and dropped without a callback.
//
// Callers whose bodies carry secrets (tokens, passwords, API keys) pass the
// log-body flag 0: it governs the request body in the request's log line and
// the response body in the answer's log line.
#include <cstdint>
#include <vector>

#include "core/shared_string.h"
#include "net/neighbours.h"

namespace pbx {

struct header_element {
    shared_string name;
    shared_string value;
    int secret = 0; // non-zero: sent normally, masked in the log
};

class header_list {
public:
    header_list() = default;
    // From a header block (a response head or a caller's header text).
    explicit header_list(const shared_string& block) { parse(block); }
    header_list(const shared_string& name, const shared_string& value) { add(name, value, 0); }

    void add(const shared_string& name, const shared_string& value, int secret);
    // Lines split at LF, CRs at their ends removed, empty lines skipped; a
    // line starting with a blank or tab continues the last element (joined by
    // one blank); other lines are split at their first ":", lines without
    // one (the status line) are ignored.
    void parse(const shared_string& text);
    // Every element as "name: value\n".
    shared_string to_text() const;
    // The value of the first element whose name equals name ignoring ASCII
    // case; empty when there is none.
    shared_string find(const shared_string& name) const;

    std::vector<header_element> elements;
};

// One queued exchange.
struct web_request {
    shared_string context;
    shared_string address;     // host, or host:port
    shared_string path;        // begins with "/"
    shared_string method;
    shared_string body;
    header_list headers;
    shared_string upload_file; // sent as the body when the body is empty
    webclient_callback callback = nullptr;
    // For webclient_request_plain: the recording upload's (context, status)
    // callback, used when callback is null.
    void (*status_callback)(const shared_string& context, int status) = nullptr;
    uint8_t tls = 0;
    int domain = 0;            // above 0: that domain's log too
    int tries = 1;
    int connect_ms = 15000;
    int answer_ms = 15000;
    uint8_t check_name = 1;
    uint8_t log_body = 1;
};

// Status codes of the client's own.
constexpr int webclient_not_found = 404;
constexpr int webclient_timed_out = 408;
constexpr int webclient_closed = 500;
constexpr int webclient_tls_failed = 503;

// Bytes of a body shown in log lines at most.
constexpr int webclient_log_body_limit = 8192;
// Bytes of an upload file read and sent per block.
constexpr int webclient_upload_block = 60000;

// True when the request was queued; false when it was dropped (empty
// address, line break, full queue), and then its callback is never called.
bool webclient_request(int domain, const shared_string& context, const shared_string& scheme,
                       const shared_string& address, const shared_string& path, const shared_string& method,
                       const shared_string& body, const header_list& headers, webclient_callback callback,
                       int connect_ms, int answer_ms, int tries, int check_name, int log_body);
// Both time-outs 15000 ms, both flags 1.
void webclient_request(int domain, const shared_string& context, const shared_string& scheme,
                       const shared_string& address, const shared_string& path, const shared_string& method,
                       const shared_string& body, const header_list& headers, webclient_callback callback,
                       int tries);
// GET with the single header "Accept: */*".
void webclient_get(int domain, const shared_string& context, const shared_string& scheme,
                   const shared_string& address, const shared_string& path, webclient_callback callback);
void webclient_get_url(int domain, const shared_string& context, const shared_string& url,
                       webclient_callback callback);
// The software update's download: answer time-out 600 s, answered to the
// swupdate_file_answer hook.
void webclient_get_file(const shared_string& context, const shared_string& url);
// A recording upload: POST of the upload file, 10 tries, global log only,
// answered to the recording_upload_answer hook.
void webclient_request_plain(const shared_string& context, const shared_string& scheme,
                             const shared_string& address, const shared_string& path, const header_list& headers,
                             const shared_string& upload_file);

// "http://" or "https://" (any case) URLs: the scheme, the address with its
// port (80 or 443 added when missing) and the path beginning with "/". Any
// other URL leaves the address empty.
void split_url(const shared_string& url, shared_string& scheme, shared_string& address, shared_string& path);

// The request head and body as sent, and the text for the log (secret
// headers and the Authorization, Proxy-Authorization and Cookie headers
// masked, the body only with the log-body flag, at most 8192 bytes and its
// secrets hidden (webclient_loggable_body); without
// the flag the query of the request line is masked too).
void webclient_request_text(const web_request& request, shared_string& wire, shared_string& log);
// What the log shows of a body sent or received: net_neighbours.redact_body
// of it (secret JSON members and form fields hidden), or
// mask_request_secrets without that seam.
shared_string webclient_loggable_body(const shared_string& body);

// True when text holds CR, LF or NUL.
bool has_line_break(const shared_string& text);
// True when any text of the request that goes into the head holds one.
bool request_has_line_break(const web_request& request);

// What webclient_parse_response found.
enum webclient_parse_result {
    webclient_incomplete = 0,
    webclient_complete = 1,
    // A chunk size that does not fit 32 bits: the response is refused.
    webclient_refused = -1,
};

// Takes the first complete response from buffer into head and body. Called
// whenever data arrived, and once more with closed set when the connection
// ended. The buffer is left unchanged while the response is incomplete.
// Responses to HEAD, interim (1xx), 204 and 304 responses are the head
// alone.
webclient_parse_result webclient_parse_response(const shared_string& method, shared_string& buffer, bool closed,
                                                shared_string& head, shared_string& body);

} // namespace pbx

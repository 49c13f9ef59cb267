#pragma once
// http_request: one object per accepted TCP connection of any kind (HTTP and
// HTTPS, WebSocket, SIP over TCP and TLS, LDAP, CSTA, FTP control and data,
// tunnels) and per connection that travels inside a tunnel. The objects live
// in the connection table (connection_table.h), which owns them; code that
// keeps a connection beyond one call keeps its id and looks it up again.
//
// Every protocol on a connection reads the connection's input field and
// writes only through send; a connection ends only through
// delete_connection. All of it runs under the control half's mutex
// "ctrl_run_mutex", on the main thread and on the control timer thread.
#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <utility>
#include <vector>

#include "core/shared_string.h"
#include "core/timeout.h"
#include "net/stream_connection.h"
#include "plat/file_system.h"
#include "web/wrtc_call.h"

namespace pbx {

class inflate_state;
class wav_file;
struct web_session;

// Which credential check_digest accepted.
enum class http_credential {
    none,
    phone,                 // a "macs" row: Digest, or Basic with the phone's password
    web_password,          // the extension's "web_pass"
    provisioning_password, // the domain's "prov_pass"
};

class http_request : public stream_connection {
public:
    // A fresh connection with no socket, kind 0, status 200, a 60 s idle
    // time-out that is not armed yet and deletes the connection when it
    // fires, and a TLS engine in the server role that has not started.
    http_request();
    // Releases the connection: the download file, the browser-phone
    // registrations, the user state of its account pushed to the other
    // clients, then timers, buffers, the audio file, the socket reference
    // and the TLS engine.
    ~http_request();
    http_request(const http_request&) = delete;
    http_request& operator=(const http_request&) = delete;

    // ---- the connection (http_request.cpp; set_timeout, send and
    // schedule_output in net/stream_connection.h) ----

    // Holds the output for that many seconds; what is sent meanwhile leaves
    // together when the hold ends. 0 or less does nothing; a hold that
    // already ends later stays as it is.
    void slowdown(int seconds);
    // Deflates body in place and appends "Content-Encoding: deflate" to
    // header_lines when the type is compressible and the client accepts
    // exactly "deflate".
    void compress_body(const shared_string& type, shared_string& header_lines, shared_string& body);
    // Whether session_id names a session of the session map.
    bool has_session() const;
    // Sends the next piece of the open audio or download file.
    void send_file_chunk();

    // ---- input (connection_input.cpp) ----

    // Consumes one piece of received data with its arrival time (ticks):
    // decrypts TLS, enforces the request size limit, recognises the kind of
    // a connection that has none yet and hands the input to the handler of
    // its kind. It may delete this very connection (a refused tunnel, or a
    // handler that ends it): callers that go on afterwards keep the id and
    // look it up again.
    void on_input(const shared_string& data, int64_t arrival);
    // Handles the requests that waited in input for a hold to end (HTTP
    // connections). It may delete this connection like on_input.
    void resume_input();

    // ---- answers (http_response.cpp) ----
    // Each writes its status line and header lines in a fixed order and
    // sends the answer with one send unless said otherwise.

    // A plain answer without Date, Server or cache headers.
    void send_response(int status, const shared_string& reason, const shared_string& type,
                       const shared_string& body);
    // The REST answer of the whole system: logged, and a 2xx body is kept in
    // last_rest_body.
    void send_rest_response(int status, const shared_string& reason, const shared_string& type,
                            const shared_string& body);
    // 200 for the audio file open in audio_file; the header block only, the
    // audio follows through send_file_chunk.
    void send_wav();
    // The same, offered for download under file_name.
    void send_wav_attachment(const shared_string& file_name);
    // 200 with a complete content held in memory; an empty last_modified
    // means no-cache. extra_headers, complete header lines each ended by
    // CR LF, go in after Content-Type.
    void send_file_content(const shared_string& content, const shared_string& type,
                           const shared_string& last_modified, const shared_string& extra_headers = shared_string());
    // The answer to HEAD for the same content: the header lines of
    // send_file_content without Content-Length, and no body.
    void send_head(const shared_string& content, const shared_string& type, const shared_string& last_modified);
    // 200 whose body is output_pieces, each piece sent on its own; an empty
    // file name means no Content-Disposition. Empties output_pieces.
    void send_download(const shared_string& type, const shared_string& file_name);
    // An HTML error page; status is code and reason as one text ("404 Not
    // Found"). Heading and detail are inserted as given: callers escape
    // texts taken from the request.
    void send_error_page(const shared_string& status, const shared_string& heading, const shared_string& detail);
    // 302 to location, held back for one second. A location with control
    // bytes is refused with a 500 page. Queued cookies stay for the next
    // answer unless with_cookies is set (the login that renews a session
    // id); no CORS lines.
    void redirect(const shared_string& location, bool with_cookies = false);
    // The common header lines of the next answer: the queued cookies (the
    // queue is emptied) and, for an allowed Origin, the CORS pair.
    shared_string common_headers();

    // ---- the dictionary (forms/dictionary.cpp) ----

    // The text of a dictionary reference ("entry", or "entry variable ..."
    // whose variables fill the placeholders) for the page key, in the
    // language of the request's session, or of the setting "language_web"
    // without one; English when that is empty.
    shared_string translate_reference(const shared_string& page_key, const shared_string& reference);

    // ---- web sessions (web_session.cpp) ----

    // The session of the request: the map entry of session_id, or else the
    // default session, reset to type 4 with nothing in it. Never fails; the
    // default session is valid until the next call that finds no session.
    web_session& get_session();
    // Binds the request to id: session_id becomes id; account and domain
    // are the session's variables "id" and "domain" when the map holds id,
    // else 0. An empty id unbinds.
    void set_session(const shared_string& id);
    // The map holds session_id and its type is 0 or 1 / 0 to 2 / 0 to 3.
    bool session_is_system_admin() const;
    bool session_is_admin() const;
    bool session_logged_in() const;
    // Restarts the expiry of the request's session; nothing without one.
    void arm_session_timeout();
    // The same with id as the argument of the expiry callback (callers pass
    // the request's own session_id).
    void touch_session(const shared_string& id);
    // True when the request has a session, or when one was restored for
    // the mobile app's WebSocket upgrade to target.
    bool restore_session(const shared_string& target);
    // Stores a prepared session under a new id and binds the request to
    // it: "lang" brought into the allowed web languages, the expiry armed,
    // "ipadr" set to the peer's address.
    void create_session(web_session& session, const shared_string& id);

    // ---- HTTP authentication (http_auth.cpp) ----

    // Checks a Digest or Basic Authorization value against phones, the web
    // password of an extension and the provisioning password of a domain.
    // request_text supplies the method and URI of the request line. On
    // success account, domain and device are set and credential says which
    // check passed; on failure account and domain hold what the lookups
    // found.
    bool check_digest(const shared_string& request_text, const shared_string& authorization, int32_t& account,
                      int32_t& domain, bool& device, http_credential* credential = nullptr);
    // Answers "401 Unauthorized" with a Digest or Basic challenge for realm
    // and reports one failure of weight score against the peer.
    void send_unauthorized(const shared_string& realm, int score, bool digest);

    // ---- request dispatch (request_dispatch.cpp) ----

    // Parses one complete request (request line, header block, body),
    // binds its session and hands it to exactly one handler.
    void handle_http(const shared_string& request);

    // ---- pages and files (page_serving.cpp) ----

    // Answers a request for a page or file of the page store: path is the
    // name without the leading '/', if_modified_since the request's header
    // (or empty); domain and account are 0 unless the caller imposes them.
    // 404 for a missing file, 304 for a current copy, templates (".htm",
    // ".html", ".xml", ".txt") expanded and sent through send_download.
    void serve_file(const shared_string& path, const shared_string& if_modified_since, int32_t domain,
                    int32_t account);

    // ---- WebSocket (websocket.cpp) ----

    // Decodes and dispatches every complete frame in input. May delete
    // this connection (a message over the size limit).
    void handle_websocket_input();
    // Writes one unmasked frame with FIN set.
    void send_websocket(int opcode, const shared_string& payload);

    // ---- tunnels (tunnel.cpp) ----

    // On a tunnel connection: one frame of type 2 to 7 from the peer, a
    // stream that the peer accepted on a SIP, HTTP or LDAP port. Creates
    // the tunnel-borne connection on its first data, delivers the data,
    // and deletes it on empty data.
    void accept(int type, const shared_string& payload, int64_t arrival);
    // On a tunnel connection: the payload of a frame of type 1, a UDP
    // datagram that the peer received. STUN Binding requests are answered
    // through the tunnel; SIP goes to the SIP engine.
    void handle_sip_udp(const shared_string& payload);

    // ---- FTP (ftp_server.cpp) ----

    // Answers the first command line in input of an FTP control
    // connection; one line per call.
    void handle_ftp();

    // ---- provisioning and "app/" (provisioning.cpp) ----

    // Answers a request for a provisioning file; vars holds the request
    // variables set by the dispatcher.
    void provision_file(const shared_string& file_name, const shared_string& request_text);
    // Answers a request under "app/" of a device known by its MAC address.
    void handle_app(const shared_string& method, const shared_string& path, const shared_string& body,
                    const shared_string& content_type, const shared_string& host, const shared_string& user_agent,
                    const shared_string& authorization);

    // ---- fields ----

    // Session id of the request (the "session" cookie or a REST login); on a
    // CSTA connection the CSTA session.
    shared_string session_id;
    // Header block of the request being handled.
    shared_string headers;
    // Host part of the Host header.
    shared_string host;
    // Value of the Origin header.
    shared_string origin;
    // Protocol word of the request line ("HTTP/1.1"): the first word of
    // every status line of the answers.
    shared_string version;
    // Answer status; 413 once the request size limit was hit, and final.
    int32_t status = 200;
    // Close once the output is written (HTTP/1.0, "Connection: close").
    bool close_after_answer = false;
    // The hold is a failed login's: the connection's further requests wait
    // for its end too, so that guesses on one connection come one hold
    // apart.
    bool requests_held = false;
    // "100 Continue" was sent for the request in progress.
    bool continue_sent = false;
    // A failed login of the request in progress was reported (and its
    // answer held): its 401 challenge counts nothing more.
    bool login_failure_reported = false;
    // The Basic credentials of the request in progress as the REST access
    // tests found them: the Authorization value looked at, and whether it
    // proved anybody (1) or nobody (-1); 0 before the first look.
    shared_string basic_checked;
    int8_t basic_verdict = 0;
    // Account and domain bound to the connection; per-domain log lines of
    // the connection go to that domain.
    int32_t account = 0;
    int32_t domain = 0;
    // "deflate" when the client accepts deflate, else empty.
    shared_string accept_encoding;
    shared_string user_agent;
    // Request variables (query, form fields, session copy); on an FTP
    // control connection the FTP state.
    std::map<shared_string, shared_string> vars;
    // Event filter of a WebSocket client.
    shared_string ws_subscription;
    // Line token and registration Call-ID of a registered browser phone.
    shared_string wrtc_line;
    shared_string wrtc_reg_callid;
    // The browser calls of a browser phone, by Call-ID (wrtc_call.h).
    std::map<shared_string, wrtc_call> wrtc_calls;
    // A file being sent to the client in pieces (descriptor -1 when none).
    plat::file download_file;
    // The audio file of a streamed or ranged answer, opened by the caller;
    // null when none. The connection closes it when it ends.
    wav_file* audio_file = nullptr;
    // Body of the last REST answer with a 2xx status.
    shared_string last_rest_body;
    // The body of the next REST answer is secret (a session id, a login
    // ticket): its log line shows "(redacted)" in its place. That answer
    // clears it.
    bool answer_body_secret = false;
    // Pieces of a streamed answer (send_download).
    std::list<shared_string> output_pieces;
    // "Set-Cookie" values that go out with the next answer.
    std::list<shared_string> set_cookies;
    // Translation entries (file, entry) collected while templates expand in
    // edit mode.
    std::list<std::pair<shared_string, shared_string>> page_collect;
    // Releases held output.
    timeout slowdown_timer;
    // Periodic timer of a WebSocket connection.
    timeout ws_timer;
    // The REST API's SIP relay: with sip_rest_async set, relayed requests
    // are answered at once and what the SIP engine sends back to the
    // connection is dropped; sip_rest_waiting is set while a relayed request
    // waits for its final response, which sip_rest_guard bounds in time.
    bool sip_rest_async = false;
    bool sip_rest_waiting = false;
    timeout sip_rest_guard;
    // Closes an accepted connection that has not completed a request head
    // or a SIP message in time (accept.cpp).
    timeout head_timer;
    // permessage-deflate decompressor of a WebSocket connection, when one
    // was negotiated.
    std::unique_ptr<inflate_state> ws_inflate;
    // A CSTA request of this connection is being processed; messages for
    // the connection queue in csta_queue meanwhile.
    bool csta_busy = false;
    std::vector<shared_string> csta_queue;
    // The fragments of a WebSocket message received so far, with the
    // opcode and the compression flag of its first frame.
    shared_string ws_fragments;
    int32_t ws_fragments_opcode = 0;
    bool ws_fragments_compressed = false;
};

} // namespace pbx

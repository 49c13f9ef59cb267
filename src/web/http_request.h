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
#include "crypto/tls/tls_connection.h"
#include "net/tcp_socket.h"
#include "plat/file_system.h"

namespace pbx {

class inflate_state;
class wav_file;

// Connection kinds (http_request::kind).
constexpr int connection_undetermined = 0; // before the first bytes of an HTTP(S) port
constexpr int connection_http = 1;
constexpr int connection_csta = 2;
constexpr int connection_ftp = 3;       // FTP control connection
constexpr int connection_ftp_data = 4;  // FTP passive data connection
constexpr int connection_ldap = 5;
constexpr int connection_websocket = 6;
constexpr int connection_sip = 7;       // SIP over TCP or TLS
constexpr int connection_tunnel = 8;

// The idle time-out of a new connection, in milliseconds.
constexpr int32_t default_idle_timeout_ms = 60000;

class http_request {
public:
    // A fresh connection with no socket, kind 0, status 200, a 60 s idle
    // time-out that is not armed yet, and a TLS engine in the server role
    // that has not started.
    http_request();
    // Releases the connection: the download file, the browser-phone
    // registrations, the user state of its account pushed to the other
    // clients, then timers, buffers, the audio file, the socket reference
    // and the TLS engine.
    ~http_request();
    http_request(const http_request&) = delete;
    http_request& operator=(const http_request&) = delete;

    // ---- the connection (http_request.cpp) ----

    // (Re)arms the idle time-out: the value becomes the larger of the
    // current one and seconds, and the full period starts again; 0 re-arms
    // with the current value. A WebSocket connection is left alone (its own
    // code arms its timer). When it fires the connection is deleted.
    void set_timeout(int seconds);
    // Queues bytes for the peer (through the TLS engine on a TLS
    // connection) and flushes them unless output is held.
    void send(const shared_string& data);
    // Asks the socket to send its pending output unless output is held.
    void schedule_output();
    // Holds the output for that many seconds; what is sent meanwhile leaves
    // together when the hold ends. 0 or less does nothing.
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
    // means no-cache.
    void send_file_content(const shared_string& content, const shared_string& type,
                           const shared_string& last_modified);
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

    // ---- fields ----

    // Session id of the request (the "session" cookie or a REST login); on a
    // CSTA connection the CSTA session.
    shared_string session_id;
    // Received bytes not yet consumed (decrypted on a TLS connection).
    shared_string input;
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
    // "100 Continue" was sent for the request in progress.
    bool continue_sent = false;
    // The connection is protected by TLS.
    bool tls = false;
    // connection_* above.
    int32_t kind = connection_undetermined;
    // The TLS endpoint in the server role.
    tls_connection tls_engine;
    // The shared socket record: handle, carrying tunnel, pending output,
    // both ends.
    tcp_connection socket;
    // Account and domain bound to the connection; per-domain log lines of
    // the connection go to that domain.
    int32_t account = 0;
    int32_t domain = 0;
    // The key of the connection table; 0 for an object outside it.
    int32_t id = 0;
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
    // A file being sent to the client in pieces (descriptor -1 when none).
    plat::file download_file;
    // The audio file of a streamed or ranged answer, opened by the caller;
    // null when none. The connection closes it when it ends.
    wav_file* audio_file = nullptr;
    // Body of the last REST answer with a 2xx status.
    shared_string last_rest_body;
    // Pieces of a streamed answer (send_download).
    std::list<shared_string> output_pieces;
    // Current idle time-out in milliseconds.
    int32_t idle_timeout_ms = default_idle_timeout_ms;
    // Fires delete_connection with the id.
    timeout idle_timer;
    // "Set-Cookie" values that go out with the next answer.
    std::list<shared_string> set_cookies;
    // Translation entries (file, entry) collected while templates expand in
    // edit mode.
    std::list<std::pair<shared_string, shared_string>> page_collect;
    // Output is held back by slowdown.
    bool output_held = false;
    // Releases held output.
    timeout slowdown_timer;
    // Periodic timer of a WebSocket connection.
    timeout ws_timer;
    // permessage-deflate decompressor of a WebSocket connection, when one
    // was negotiated.
    std::unique_ptr<inflate_state> ws_inflate;
    // A CSTA request of this connection is being processed; messages for
    // the connection queue in csta_queue meanwhile.
    bool csta_busy = false;
    std::vector<shared_string> csta_queue;
};

} // namespace pbx

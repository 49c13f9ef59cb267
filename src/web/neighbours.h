#pragma once
// Services that the web server's connection objects take from subsystems
// built after them, and from later parts of the web server itself. Each has
// a documented default; the owner assigns its own at start-up and tests
// assign fakes. A null member always means its default.
#include <cstdint>

#include "core/shared_string.h"
#include "plat/clock.h"

namespace pbx {

class mutex;
class http_request;
class wav_file;

struct web_server_neighbours {
    // The control half's mutex ("ctrl_run_mutex", owned by the message bus
    // and start-up). send, slowdown, on_input and get_dos_score assert that
    // their caller holds it. Default: null, and the assertions are skipped.
    mutex* ctrl_run_mutex;

    // ---- operations: resource usage ----

    // usage_scope: opened with a label ("TLS", "TCP HTTP", "TCP SIP", ...)
    // around a unit of work on a connection and closed after it. Default:
    // null, no profiling.
    void (*usage_enter)(const char* label);
    void (*usage_leave)();
    // resource_usage::add: counts one event at the arrival time (ticks) in
    // the named counter ("http_all", "http_tcp", "http_tls", "sip_all",
    // "sip_tcp", "sip_tls", "ldap", "csta", "ftp"). Default: null, nothing
    // is counted.
    void (*usage_add)(const char* counter, int64_t arrival);

    // ---- web sessions and HTTP dispatch ----

    // The access type (0 to 4) of http_request::get_session's session for
    // the request: 0 and 1 are system administrators. Default: null, and
    // every request counts as not logged in (4).
    int (*get_session_type)(http_request& request);
    // Whether the session map holds a session under id. Default: null, no
    // session exists.
    bool (*session_exists)(const shared_string& id);
    // http_request::handle_http: parses and dispatches one complete request
    // message taken from the connection's input. Default: null, and the
    // message is dropped unanswered.
    void (*handle_http)(http_request& request, const shared_string& message);
    // http_request::handle_websocket_input: reads the WebSocket frames in
    // the connection's input. Default: null, and the input stays.
    void (*handle_websocket_input)(http_request& request);

    // ---- the other protocols of a connection ----

    // http_request::on_sip_input of the SIP core: the SIP messages in the
    // input of a SIP connection (kind 7). Default: null, the input stays.
    void (*on_sip_input)(http_request& request);
    // csta_process_request: the CSTA frames in the connection's input.
    // Default: null, the input stays.
    void (*csta_process_request)(http_request& request);
    // csta_remove_session: drops the CSTA monitors and the web session of a
    // CSTA connection that ends. Default: null, nothing to remove.
    void (*csta_remove_session)(const shared_string& session_id);
    // ldap_process_request: the LDAP messages in the connection's input.
    // Default: null, the input stays.
    void (*ldap_process_request)(http_request& request);
    // http_request::handle_ftp: the commands on an FTP control connection.
    // Default: null, the input stays.
    void (*handle_ftp)(http_request& request);
    // close_ftp_data: closes the passive data listener on the port named by
    // the text (the FTP state's "socket"). Default: null, nothing to close.
    void (*close_ftp_data)(const shared_string& port);
    // The tunnel loop: the tunnel frames at the front of a tunnel
    // connection's input, with the arrival time. Default: null, the input
    // stays.
    void (*tunnel_input)(http_request& request, int64_t arrival);

    // ---- what a connection's end releases ----

    // send_user_state: pushes the user state of (account, domain) to the
    // other web clients of the domain. Default: null, nothing is pushed.
    void (*send_user_state)(int account, int domain);
    // http_request::drop_webrtc_registrations: removes the browser-phone
    // registrations made through the connection. Default: null, there are
    // none.
    void (*drop_webrtc_registrations)(http_request& request);

    // ---- files and audio ----

    // http_request::send_file_chunk: sends the next piece of the open audio
    // file or download file. Default: null, and both files are closed
    // unsent (nothing can open them yet).
    void (*send_file_chunk)(http_request& request);
    // The streamed data length of an open audio file: its audio as 16-bit
    // samples, without the 44-byte WAV header. Default: null, 0.
    int64_t (*wav_stream_length)(const wav_file& file);
    // Closes and frees an audio file the connection holds. Default: null,
    // the pointer is dropped (nothing opens one yet).
    void (*close_wav_file)(wav_file* file);

    // ---- accounts and time zones ----

    // find_domain: the domain id of a name or alias, the "localhost" domain
    // for an unknown name, 0 when there is none. Default: null, 0.
    int (*find_domain)(const shared_string& name);
    // timezone_entry::get_localtime3: utc_seconds broken down in the named
    // zone. Default: null, and "GMT" is broken down by the platform's UTC
    // conversion.
    bool (*get_localtime3)(uint32_t utc_seconds, const char* zone, plat::broken_time& out);
};

extern web_server_neighbours web_neighbours;

} // namespace pbx

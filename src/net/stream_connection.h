#pragma once
// stream_connection: the connection part of one accepted TCP connection (or
// of one that travels inside a tunnel): the shared socket record, the TLS
// engine in the server role, the received bytes not yet consumed, the
// connection id and kind, the idle time-out and the way out through send.
// The web server's connection object (web/http_request.h) extends it with
// what HTTP, WebSocket and the other protocols keep; protocol code below the
// web server (SIP over TCP and TLS) works on this part only.
//
// Control half only, under ctrl_run_mutex; timers on ctrl_timer_queue.
#include <cstdint>

#include "core/shared_string.h"
#include "core/timeout.h"
#include "crypto/tls/tls_connection.h"
#include "net/tcp_socket.h"

namespace pbx {

// Connection kinds (stream_connection::kind).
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

class stream_connection {
public:
    // A connection with no socket, kind 0, a 60 s idle time-out that is not
    // armed yet, a TLS engine in the server role that has not started, and
    // nothing to call when the idle time-out fires.
    stream_connection() = default;
    stream_connection(const stream_connection&) = delete;
    stream_connection& operator=(const stream_connection&) = delete;

    // (Re)arms the idle time-out: the value becomes the larger of the
    // current one and seconds, and the full period starts again; 0 re-arms
    // with the current value. A WebSocket connection is left alone (its own
    // code arms its timer). When it fires, on_idle is called with the id.
    void set_timeout(int seconds);
    // Queues bytes for the peer (through the TLS engine on a TLS
    // connection) and flushes them unless output is held.
    void send(const shared_string& data);
    // Asks the socket to send its pending output unless output is held.
    void schedule_output();

    // Received bytes not yet consumed (decrypted on a TLS connection).
    shared_string input;
    // The connection is protected by TLS.
    bool tls = false;
    // connection_* above.
    int32_t kind = connection_undetermined;
    // The TLS endpoint in the server role.
    tls_connection tls_engine;
    // The shared socket record: handle, carrying tunnel, pending output,
    // both ends.
    tcp_connection socket;
    // The key of the owner's connection table; 0 for an object outside it.
    int32_t id = 0;
    // Current idle time-out in milliseconds.
    int32_t idle_timeout_ms = default_idle_timeout_ms;
    // The connection ends at its idle time-out, which set_timeout no longer
    // lengthens (a SIP stream whose framing can no longer be trusted: its
    // 400 leaves, and the output that drains after it does not keep it
    // open).
    bool ending = false;
    // Fires on_idle with the id.
    timeout idle_timer;
    // What ends the connection when the idle time-out fires; the owner of
    // the connection sets it (the web server: its delete_connection). Null:
    // the time-out passes and nothing happens.
    void (*on_idle)(int32_t id) = nullptr;
    // Output is held back (the web server's slowdown).
    bool output_held = false;
    // With close_after_answer: the input was refused. Once the answer is out
    // the sending side is shut (send_side_shut), so that the peer reads the
    // answer and the end, and what it still sends is read and dropped until
    // it closes or the idle time-out: closing at once with its bytes unread
    // would reset the connection and lose the answer.
    bool drain_after_answer = false;
    bool send_side_shut = false;
    // Answers written so far (each call of send): a handler that failed
    // tells by it whether anything was sent for the request.
    uint64_t send_count = 0;
    // The peer has completed something on this connection: a request head,
    // a SIP message, or the first input of a protocol without partial
    // messages. A connection that never did is what a slow sender leaves
    // open, and the first to go when connections run short.
    bool message_seen = false;
};

} // namespace pbx

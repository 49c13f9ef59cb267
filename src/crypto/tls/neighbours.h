#pragma once
// Services that the TLS engine takes from code built after it. Each has a
// documented default; the owner assigns its own at start-up and tests
// assign fakes.
#include "core/shared_string.h"

namespace pbx {

class tls_connection;

// Where the key-log datagrams go, without the engine knowing the socket that
// carries them: destination(argument, address) is false while the key log
// is closed, else true with the address bytes of its destination (4 or 16),
// and send(argument, data, length) sends one datagram there and tells
// whether it went.
struct key_log_sink {
    bool (*destination)(void* argument, shared_string& address);
    bool (*send)(void* argument, const char* data, int length);
    void* argument;
};

struct tls_engine_neighbours {
    // The start-up's key log, opened from "--key-log-address": while it has
    // a destination (and that is a loopback address) the master secret of
    // every key exchange is sent to it. Default: null functions, no datagram.
    key_log_sink key_log;

    // The handshake message layer: the data of one received handshake record
    // (content type 22) on TLS, and on DTLS. Tests may assign fakes.
    // Default: null; records then go to tls_connection::receive_handshake
    // (TLS) and tls_connection::receive_dtls_handshake (DTLS).
    void (*receive_handshake)(tls_connection& connection, const shared_string& data);
    void (*receive_dtls_handshake)(tls_connection& connection, const shared_string& data);
};

extern tls_engine_neighbours tls_neighbours;

// Only loopback destinations may receive the key-log datagram: 127.0.0.0/8,
// ::1 and IPv4-mapped 127.0.0.0/8. The start-up checks the address of
// "--key-log-address" with it and refuses any other with a log line; the
// engine checks again before every datagram.
bool key_log_destination_allowed(const shared_string& address);

} // namespace pbx

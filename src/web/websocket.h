#pragma once
// WebSocket connections (RFC 6455): the accept key of the upgrade, the
// frames as read and written, permessage-deflate, the keep-alive of pings
// and pongs, and the traffic log. The frame reader and writer are methods
// of http_request (handle_websocket_input, send_websocket).
//
// A connection becomes a WebSocket connection through the HTTP upgrade
// (request dispatch) and stays one. Its input is cut into frames; a
// message that arrives in fragments is joined before it is handed on, up
// to the input limit. Control half, under ctrl_run_mutex; the timers run
// on ctrl_timer_queue.
#include <cstddef>
#include <cstdint>

#include "core/shared_string.h"

namespace pbx {

class http_request;

// Opcodes.
constexpr int websocket_continuation = 0;
constexpr int websocket_text = 1;
constexpr int websocket_binary = 2;
constexpr int websocket_close = 8;
constexpr int websocket_ping = 9;
constexpr int websocket_pong = 10;

// The keep-alive: a ping goes out this long after the client's last ping
// or pong (and the upgrade), and a connection that sent neither for the
// close delay is deleted. Milliseconds; 10 and 15 seconds.
extern int32_t websocket_ping_ms;
extern int32_t websocket_close_ms;

// The Sec-WebSocket-Accept value of a Sec-WebSocket-Key (trimmed of
// blanks, tabs, CR and LF): Base64 of the SHA-1 of the key and the
// protocol's GUID, 28 characters.
shared_string websocket_accept_key(const shared_string& key);

// The ping timer's callback: a ping with an empty payload when the
// connection still exists.
void send_websocket_ping(int32_t id);

// Arms the ping timer and the close timer of the connection anew.
void websocket_rearm_timers(http_request& c);

// The longest message taken: 1 MiB, or max_tcp_length when larger. A
// longer message, fragmented or inflated, ends the connection.
int64_t websocket_message_limit();

// Copies n bytes from in to out XORed with the 4-byte key (out may be in).
void websocket_unmask(const uint8_t* in, uint8_t* out, size_t n, const uint8_t key[4]);

// The header of a frame the system writes: FIN and opcode, no mask, the
// length in 1, 3 or 9 bytes (the 8-byte form with four zero bytes first).
// Writes up to 10 bytes to out; returns their number.
int websocket_frame_header(int opcode, uint64_t length, uint8_t* out);

// Logs a WebSocket message of the connection under text ("Send websocket
// %d" for sent frames, "Received websocket %d" for received messages, the
// connection id filled in). Peers on the SIP watch list are logged in the
// packets category at level 5 (sent frames only when text), everyone else
// in WEBSERVER at level 9; the domain's log takes it at WEBSERVER level 9.
// A sent payload is logged as text when printable, else in hex.
void log_websocket_message(const http_request& c, const char* text, int opcode, const shared_string& message,
                           bool sent);

} // namespace pbx

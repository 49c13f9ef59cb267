#pragma once
// The MongoDB client: one connection per server, keyed "host:port", that
// queues complete wire messages (the CDR delivery builds them as OP_MSG
// commands), writes each once, and matches the server's OP_MSG answers to
// them by responseTo. Only the answer's body document is looked at, its
// "ok" and "writeErrors", to log a failed write; an answer that cannot be
// read counts as a failed write. The main loop serves the socket.
//
// A connection whose socket is gone (never opened, failed at once, or
// closed by the server) reconnects on the next request to the address and
// port of its last connect, at most once every 10 seconds; the requests
// still queued are then written again, oldest first.
//
// Control half, under ctrl_run_mutex.
#include <cstdint>
#include <deque>
#include <map>

#include "core/shared_string.h"

namespace pbx {

class tcp_connection;

struct mongodb_connection {
    // The socket the main loop watches for this key; null until the first
    // connect.
    tcp_connection* connection = nullptr;
    // Complete wire messages, oldest first, at most 1000; the front is the
    // request whose answer comes next.
    std::deque<shared_string> pending;
    // How many of the front of pending have been written on the current
    // socket: each request is written once per socket.
    std::size_t written = 0;
    shared_string receive_buffer;
    // Where the last connect went, for reconnects.
    shared_string address;
    int32_t port = 0;
    // Wall-clock time of the last connect attempt, 0 before the first.
    uint64_t last_connect_ms = 0;
};

// The connections by "host:port"; entries live until the process ends.
extern std::map<shared_string, mongodb_connection> mongodb_connections;

// Requests kept per connection at most; a request beyond is dropped.
constexpr std::size_t mongodb_max_pending = 1000;
// Answers longer than this reset the connection.
constexpr int32_t mongodb_max_message = 48 * 1024 * 1024;

// Opens the key's connection to address (4 or 16 bytes) and port; true when
// requests were queued and the first of them has been written now.
bool mongodb_connect(const shared_string& key, const shared_string& address, int32_t port);
// Queues a complete wire message on the key's connection and writes it when
// the socket has no unsent output.
void mongodb_send_request(const shared_string& key, const shared_string& message);
// The body of an OP_MSG (the whole message, header included): the document
// of its one section of kind 0, with document sequences (kind 1) passed
// over and a CRC-32C (flag bit 0) left off the end. False, with body
// empty, when the message is no such thing: a length other than its own,
// a flag bit of the low 16 that must be understood, a section of another
// kind or one that runs past the end, no body or two.
bool mongodb_message_body(const shared_string& message, shared_string& body);
// The local address of the key's connection as text (IPv6 in brackets);
// empty without a socket.
shared_string mongodb_address(const shared_string& key);
// The bytes of one read of the key's socket.
void mongodb_receive(const shared_string& key, const shared_string& data);
// The server closed the key's connection (the main loop has closed the
// socket and logged the loss).
void mongodb_closed(const shared_string& key);

} // namespace pbx

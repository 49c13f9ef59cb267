#pragma once
// TCP streams of the whole system: the listening sockets of the web server,
// SIP over TCP and TLS, LDAP and FTP, the connections accepted on them, and
// the outbound connections of the web client, SIP client connections, SMTP
// and the database and hotel links. Every socket is non-blocking and polled
// by the select loop of the thread that owns it; there is no thread and no
// lock here: a record and all handles sharing it belong to one thread.
//
// A connection is a small handle (tcp_connection) to a shared record
// (tcp_socket) holding the socket and its pending output. A stream may also
// be carried by a tunnel instead of a socket of its own; then its output
// leaves through the tunnel.
#include <cstdint>
#include <deque>

#include "core/shared_string.h"
#include "net/address.h"

namespace pbx {

namespace plat {
class poll_set;
}

// One listening socket, shared by the port entries that use it and by the
// connections accepted on it.
struct listen_socket {
    int handle = -1;
    int32_t references = 0;
    // 0 until the socket listens, then listen_backlog.
    int backlog = 0;
    int port = 0;
    // Empty: every address of the family.
    shared_string address;
};

// One TCP stream, shared by reference count among its handles.
struct tcp_socket {
    int handle = -1;
    // Id of the accepted tunnel connection that carries this stream; 0: none.
    int tunnel = 0;
    // Name of the outbound tunnel that carries this stream; empty: none.
    shared_string tunnel_name;
    int32_t references = 0;
    // Byte strings waiting to be written, oldest first.
    std::deque<shared_string> output_queue;
    // The bytes being written; its start is the next byte to go out.
    shared_string output_buffer;
    listen_socket* listener = nullptr;
    address_port remote;
    // Port 0: the platform has not been asked yet.
    address_port local;
    // Set by the web server when it must not read the connection yet, with
    // the text it keeps for later.
    int32_t deferral = 0;
    shared_string deferred;
};

class tcp_connection {
public:
    // Bytes read per receive call at most.
    static constexpr int receive_size = 32768;
    // Bytes written per send call at most, and the size up to which queued
    // chunks join the buffer.
    static constexpr int send_size = 65536;

    tcp_connection() = default;
    // Copies share the record.
    tcp_connection(const tcp_connection& other);
    tcp_connection& operator=(const tcp_connection& other);
    tcp_connection(tcp_connection&& other) noexcept : record(other.record) { other.record = nullptr; }
    tcp_connection& operator=(tcp_connection&& other) noexcept;
    ~tcp_connection() { close(); }

    // Starts a non-blocking connect to destination; the outcome shows in the
    // select loop (writable or failed) and in later sends and receives.
    void connect(const address_port& destination);
    // True when the bytes were written or kept for later, false on a hard
    // failure (the connection is dead from then on).
    bool send(const shared_string& data);
    // Queues bytes without writing; they leave with the next send.
    void append(const shared_string& data);
    // The bytes read (at most receive_size); empty at end of stream, on an
    // error or when nothing was there.
    shared_string receive();
    // Gives up this handle's reference.
    void close();
    // Ends the sending direction (the peer reads the end of the stream)
    // while what it sends can still be read.
    void shutdown_send();

    address_port remote_address() const;
    address_port local_address();
    int handle() const { return record ? record->handle : -1; }
    bool wants_write() const
    {
        return record && (!record->output_queue.empty() || !record->output_buffer.empty());
    }

    // The shared record, or null.
    tcp_socket* record = nullptr;
};

class tcp_listener {
public:
    tcp_listener() = default;
    // Copies share the listening socket (the port entries of one port).
    tcp_listener(const tcp_listener& other);
    tcp_listener& operator=(const tcp_listener& other);
    ~tcp_listener() { close(); }

    // Opens the listening socket on port (0 on IPv4: the platform chooses)
    // and address (16 bytes: IPv6; empty: every address). True also after a
    // failed listen, which leaves the record without a socket.
    bool open(int port, const shared_string& address);
    // Gives connection a new record for the next waiting connection; its
    // handle is -1 when there was none.
    void accept(tcp_connection& connection);
    // Gives up this handle's reference; the socket closes with the last one.
    void close();
    int handle() const { return record ? record->handle : -1; }

    listen_socket* record = nullptr;
};

// The backlog of every listening socket (SIP over TCP and TLS, web, LDAP,
// FTP): the system's maximum, so that a burst of connects waits in the
// kernel's queue instead of being dropped into SYN retries.
extern const int listen_backlog;

// The readiness set of the control half's main loop, filled and waited on
// by that loop.
extern plat::poll_set main_loop_set;
// True when handle is not -1 and was found readable in set.
bool fd_is_set(const plat::poll_set& set, int handle);
// The same for writability.
bool fd_is_writable(const plat::poll_set& set, int handle);
// The same against main_loop_set.
bool fd_is_set(int handle);

} // namespace pbx

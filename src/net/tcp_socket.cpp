#include "net/tcp_socket.h"

#include <arpa/inet.h>
#include <errno.h>
#include <netinet/in.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include "core/format_text.h"
#include "core/logging.h"
#include "net/ip_utils.h"
#include "net/neighbours.h"
#include "plat/poll_set.h"

namespace pbx {

const int listen_backlog = SOMAXCONN;

plat::poll_set main_loop_set;

namespace {

void tcp_socket_log_general(int level, const shared_string& text)
{
    log_add_message_global(0, text, shared_string(), log_category_general, level);
}

void tcp_socket_log_text(int level, const char* text)
{
    if (log_enabled(log_category_general, level))
        tcp_socket_log_general(level, shared_string(text));
}

void tcp_socket_close_handle(int& handle)
{
    if (handle >= 0)
        ::close(handle);
    handle = -1;
}

shared_string tcp_socket_bytes_of(const void* p, int n) { return shared_string(static_cast<const char*>(p), n); }

// Reads the address and port of a socket address filled by the platform.
address_port from_sockaddr(const sockaddr_storage& a)
{
    if (a.ss_family == AF_INET6) {
        const auto& v6 = reinterpret_cast<const sockaddr_in6&>(a);
        return address_port(tcp_socket_bytes_of(&v6.sin6_addr, 16), ntohs(v6.sin6_port));
    }
    const auto& v4 = reinterpret_cast<const sockaddr_in&>(a);
    return address_port(tcp_socket_bytes_of(&v4.sin_addr, 4), ntohs(v4.sin_port));
}

void release_listen_socket(listen_socket*& record)
{
    if (!record)
        return;
    if (--record->references < 1) {
        tcp_socket_close_handle(record->handle);
        delete record;
    }
    record = nullptr;
}

tcp_socket* new_record()
{
    auto* record = new tcp_socket;
    record->references = 1;
    return record;
}

// Copy assignment of a handle to a counted record: the other's record
// gains its reference before this handle lets its own go, as both may be
// the same.
template <class handle>
handle& share_record_of(handle& self, const handle& other)
{
    if (other.record)
        ++other.record->references;
    self.close();
    self.record = other.record;
    return self;
}

} // namespace

// ---- tcp_connection ----

tcp_connection::tcp_connection(const tcp_connection& other) : record(other.record)
{
    if (record)
        ++record->references;
}

tcp_connection& tcp_connection::operator=(const tcp_connection& other)
{
    return share_record_of(*this, other);
}

tcp_connection& tcp_connection::operator=(tcp_connection&& other) noexcept
{
    if (this != &other) {
        close();
        record = other.record;
        other.record = nullptr;
    }
    return *this;
}

void tcp_connection::shutdown_send()
{
    if (record && record->handle >= 0)
        ::shutdown(record->handle, SHUT_WR);
}

void tcp_connection::close()
{
    tcp_socket* r = record;
    if (!r)
        return;
    record = nullptr;
    if (--r->references > 0)
        return;
    tcp_socket_close_handle(r->handle);
    if (r->tunnel && net_neighbours.tunnel_send_packet)
        net_neighbours.tunnel_send_packet(r->tunnel, r->remote, shared_string());
    if (!r->tunnel_name.empty() && net_neighbours.tunnel_client_send)
        net_neighbours.tunnel_client_send(r->tunnel_name, r->remote, shared_string());
    release_listen_socket(r->listener);
    delete r;
}

void tcp_connection::connect(const address_port& destination)
{
    close();
    record = new_record();
    record->remote = destination;
    const int length = destination.address.length();
    if ((length != 4 && length != 16) || destination.port <= 0 || destination.port > 65535) {
        // Nothing to connect to: an empty or malformed address or port.
        if (log_enabled(log_category_general, 3)) {
            shared_string line;
            tcp_socket_log_general(3, format_text(line, "Could not set destination %s", 1,
                                       format_arg_string(ip_port_to_string(destination))));
        }
        return;
    }
    const bool v6 = length == 16;
    int fd = socket(v6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        if (log_enabled(log_category_general, 0)) {
            shared_string line;
            tcp_socket_log_general(0, format_text(line, "Could not open a socket for %s", 1,
                                       format_arg_string(ip_port_to_string(destination))));
        }
        return;
    }
    int result;
    if (v6) {
        sockaddr_in6 a;
        make_sockaddr(destination, a);
        result = ::connect(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a);
    } else {
        sockaddr_in a;
        make_sockaddr(destination, a);
        result = ::connect(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a);
        record->remote = address_port(tcp_socket_bytes_of(&a.sin_addr, 4), destination.port);
    }
    if (result == 0 || errno == EINPROGRESS || errno == EINTR) {
        record->handle = fd;
        return;
    }
    if (log_enabled(log_category_general, 3)) {
        shared_string line;
        tcp_socket_log_general(3, format_text(line, "Could not connect to %s", 1,
                                   format_arg_string(ip_port_to_string(destination))));
    }
    ::close(fd);
}

bool tcp_connection::send(const shared_string& data)
{
    if (!record) {
        if (log_enabled(log_category_general, 1)) {
            shared_string line;
            tcp_socket_log_general(1, format_text(line, "Could not send via TCP: %d bytes, no connection", 1,
                                       format_arg_int(data.length())));
        }
        return false;
    }
    tcp_socket& r = *record;
    if (!data.empty()) {
        if (r.output_buffer.empty() && r.output_queue.empty())
            r.output_buffer = data; // the common case: no copy
        else
            r.output_queue.push_back(data);
    }
    while (r.output_buffer.length() < send_size && !r.output_queue.empty()) {
        if (r.output_buffer.empty())
            r.output_buffer = r.output_queue.front();
        else
            r.output_buffer.append(r.output_queue.front());
        r.output_queue.pop_front();
    }

    if (r.tunnel) {
        if (!r.output_buffer.empty()) {
            if (net_neighbours.tunnel_send_packet)
                net_neighbours.tunnel_send_packet(r.tunnel, r.remote, r.output_buffer);
            r.output_buffer.clear();
        }
        return true;
    }
    if (!r.tunnel_name.empty()) {
        if (!r.output_buffer.empty()) {
            if (net_neighbours.tunnel_client_send)
                net_neighbours.tunnel_client_send(r.tunnel_name, r.remote, r.output_buffer);
            r.output_buffer.clear();
        }
        return true;
    }
    if (r.handle == -1) {
        if (log_enabled(log_category_general, 1)) {
            shared_string line;
            tcp_socket_log_general(1, format_text(line, "Could not send via TCP: %d bytes to %s, invalid socket", 2,
                                       format_arg_int(data.length()),
                                       format_arg_string(ip_to_string(r.remote.address, true))));
        }
        r.output_queue.clear();
        r.output_buffer.clear();
        return false;
    }
    if (r.output_buffer.empty())
        return true;

    const int length = r.output_buffer.length() < send_size ? r.output_buffer.length() : send_size;
    ssize_t n;
    do {
        n = ::send(r.handle, r.output_buffer.data(), size_t(length), MSG_NOSIGNAL);
    } while (n < 0 && errno == EINTR);
    if (n >= 0) {
        if (n >= r.output_buffer.length())
            r.output_buffer.clear();
        else
            r.output_buffer = r.output_buffer.substr_from(int(n));
        return true;
    }
    const int error = errno;
    if (error == EAGAIN || error == EWOULDBLOCK || error == ENOTCONN)
        return true;
    // A hard error: the stream has lost bytes, so nothing queued behind them
    // may follow. The connection is dead from here on.
    if (log_enabled(log_category_general, 5)) {
        shared_string line;
        tcp_socket_log_general(5, format_text(line, "Could not send %d bytes to %s, error code %d", 3,
                                   format_arg_int(r.output_buffer.length()),
                                   format_arg_string(ip_to_string(r.remote.address, true)), format_arg_int(error)));
    }
    r.output_buffer.clear();
    r.output_queue.clear();
    tcp_socket_close_handle(r.handle);
    return false;
}

void tcp_connection::append(const shared_string& data)
{
    if (!record) {
        tcp_socket_log_text(0, "Could not append PDU because no connection reference available");
        return;
    }
    if (!data.empty())
        record->output_queue.push_back(data);
}

shared_string tcp_connection::receive()
{
    if (!record || record->handle < 0)
        return shared_string();
    char buffer[receive_size];
    ssize_t n;
    do {
        n = ::recv(record->handle, buffer, sizeof buffer, 0);
    } while (n < 0 && errno == EINTR);
    if (n <= 0)
        return shared_string();
    return shared_string(buffer, int(n));
}

address_port tcp_connection::remote_address() const
{
    return record ? record->remote : address_port();
}

address_port tcp_connection::local_address()
{
    if (!record)
        return address_port();
    tcp_socket& r = *record;
    if (r.local.port == 0 && r.handle >= 0) {
        sockaddr_storage a;
        socklen_t length = sizeof a;
        if (getsockname(r.handle, reinterpret_cast<sockaddr*>(&a), &length) == 0) {
            address_port local = from_sockaddr(a);
            if (local.address.length() == 4 && is_unspecified_address(local.address) &&
                !is_unspecified_address(r.remote.address))
                local.address = utils::get_ip_adr(r.remote.address);
            r.local = local;
        }
    }
    return r.local;
}

// ---- tcp_listener ----

tcp_listener::tcp_listener(const tcp_listener& other) : record(other.record)
{
    if (record)
        ++record->references;
}

tcp_listener& tcp_listener::operator=(const tcp_listener& other)
{
    return share_record_of(*this, other);
}

void tcp_listener::close() { release_listen_socket(record); }

bool tcp_listener::open(int port, const shared_string& address)
{
    if (!record) {
        record = new listen_socket;
        record->references = 1;
    }
    listen_socket& r = *record;
    tcp_socket_close_handle(r.handle);
    r.backlog = 0;
    const shared_string text = address.empty() ? shared_string() : ip_to_string(address, true);
    const bool v6 = address.length() == 16;
    const char* family = v6 ? "TCP(IPv6)" : "TCP(IPv4)";

    int fd = socket(v6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        tcp_socket_log_text(0, v6 ? "(IPv6)Could not open socket" : "TCP(IPv4):Could not open socket");
        return false;
    }
    // Rebinding over connections in TIME_WAIT after a restart; a port that a
    // live socket holds stays refused.
    int one = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    int result;
    if (v6) {
        setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &one, sizeof one);
        sockaddr_in6 a;
        memset(&a, 0, sizeof a);
        a.sin6_family = AF_INET6;
        a.sin6_port = htons(uint16_t(port));
        memcpy(&a.sin6_addr, address.data(), 16);
        result = bind(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a);
    } else {
        sockaddr_in a;
        memset(&a, 0, sizeof a);
        a.sin_family = AF_INET;
        a.sin_port = htons(uint16_t(port));
        if (!address.empty()) {
            // The address text back through the platform's conversion; what
            // it cannot read binds every address.
            char buffer[64];
            const int n = text.length() < 63 ? text.length() : 63;
            memcpy(buffer, text.data(), size_t(n));
            buffer[n] = 0;
            if (inet_pton(AF_INET, buffer, &a.sin_addr) != 1)
                a.sin_addr.s_addr = htonl(INADDR_ANY);
        }
        result = bind(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a);
    }
    if (result != 0) {
        ::close(fd);
        if (log_enabled(log_category_general, 0)) {
            shared_string line;
            if (address.empty())
                format_text(line, v6 ? "TCP(IPv6): Could not bind socket to port %d%s"
                                     : "TCP(IPv4): Could not bind socket to port %d%s",
                            2, format_arg_int(port), format_arg_text(""));
            else
                format_text(line, v6 ? "TCP(IPv6): Could not bind socket to port %d on IP %s%s"
                                     : "TCP(IPv4): Could not bind socket to port %d on IP %s%s",
                            3, format_arg_int(port), format_arg_string(text), format_arg_text(""));
            tcp_socket_log_general(0, line);
        }
        return false;
    }
    r.handle = fd;
    if (!v6 && port == 0) {
        sockaddr_storage a;
        socklen_t length = sizeof a;
        if (getsockname(fd, reinterpret_cast<sockaddr*>(&a), &length) == 0)
            port = from_sockaddr(a).port;
    }
    if (log_enabled(log_category_general, 7)) {
        shared_string line;
        tcp_socket_log_general(7, format_text(line, "%s: Opening socket on %s:%d", 3, format_arg_text(family),
                                   format_arg_string(text), format_arg_int(port)));
    }
    if (r.backlog != listen_backlog) {
        r.backlog = listen_backlog;
        if (listen(fd, listen_backlog) != 0) {
            tcp_socket_close_handle(r.handle);
            tcp_socket_log_text(0, "Could not listen");
        }
    }
    r.port = port;
    r.address = address;
    return true;
}

void tcp_listener::accept(tcp_connection& connection)
{
    connection.close();
    connection.record = new_record();
    tcp_socket& s = *connection.record;
    if (!record)
        return;
    s.listener = record;
    ++record->references;
    if (record->handle < 0)
        return;
    sockaddr_storage a;
    socklen_t length = sizeof a;
    int fd;
    do {
        fd = accept4(record->handle, reinterpret_cast<sockaddr*>(&a), &length, SOCK_NONBLOCK | SOCK_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0)
        return;
    s.handle = fd;
    s.remote = from_sockaddr(a);
    connection.local_address();
}

// ---- readiness ----

bool fd_is_set(const plat::poll_set& set, int handle) { return handle != -1 && set.readable_fd(handle); }

bool fd_is_writable(const plat::poll_set& set, int handle) { return handle != -1 && set.writable_fd(handle); }

bool fd_is_set(int handle) { return fd_is_set(main_loop_set, handle); }

} // namespace pbx

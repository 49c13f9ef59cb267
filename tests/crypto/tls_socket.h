#pragma once
// Loopback sockets for the TLS tests against real peers: a listener on a
// port of the kernel's choice, connecting with retries while a peer starts,
// and a loop that runs one of our connections over a socket. Every wait is
// bounded. A peer that listens itself gets its port from
// net_test::free_port (support/free_ports.h).
#include <chrono>
#include <functional>
#include <string>
#include <thread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "crypto/tls/tls_connection.h"

namespace tls_socket {

using namespace pbx;

inline sockaddr_in loopback(int port)
{
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(uint16_t(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return a;
}

// A listening socket on 127.0.0.1 and a port of the kernel's choice.
inline int listen_any(int& port)
{
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a = loopback(0);
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(fd, 16) != 0) {
        if (fd >= 0)
            close(fd);
        return -1;
    }
    socklen_t len = sizeof a;
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    port = ntohs(a.sin_port);
    return fd;
}

// The longest a test waits for a step of a real peer (its start, a
// connection, a handshake, its end). Only a peer that hangs takes this
// long: on a machine whose cores are busy with other tests a peer may
// wait seconds for a core.
constexpr int peer_wait_ms = 30000;

inline int accept_within(int listener, int ms)
{
    pollfd p{listener, POLLIN, 0};
    if (poll(&p, 1, ms) <= 0)
        return -1;
    return accept(listener, nullptr, nullptr);
}

// Connects to 127.0.0.1:port, trying again while the peer is still starting.
inline int connect_within(int port, int ms)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < end) {
        int fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a = loopback(port);
        if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
            int one = 1;
            setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
            return fd;
        }
        close(fd);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return -1;
}

inline bool write_all(int fd, const shared_string& data)
{
    const char* p = data.data();
    size_t left = size_t(data.length());
    while (left > 0) {
        ssize_t n = send(fd, p, left, MSG_NOSIGNAL);
        if (n <= 0)
            return false;
        p += n;
        left -= size_t(n);
    }
    return true;
}

// Runs the connection over the socket: sends what it has (data is handed to
// encrypt once, and leaves when the handshake allows), feeds it what
// arrives and collects the application data in received. Ends when done()
// holds (true), or at the deadline, on failure or when the peer closes
// (done() decides then).
inline bool drive(tls_connection& c, int fd, std::string& received, const std::function<bool()>& done, int ms,
                  const std::string& data = std::string())
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    shared_string first(data.data(), int(data.size()));
    for (;;) {
        shared_string out;
        c.encrypt(out, first);
        first = shared_string();
        if (!out.empty() && !write_all(fd, out))
            return done();
        if (done())
            return true;
        if (c.failed || std::chrono::steady_clock::now() >= end)
            return false;
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 50) <= 0)
            continue;
        char buf[16384];
        ssize_t n = recv(fd, buf, sizeof buf, 0);
        if (n <= 0)
            return done();
        shared_string app;
        c.decrypt(app, shared_string(buf, int(n)));
        received.append(app.data(), size_t(app.length()));
    }
}

} // namespace tls_socket

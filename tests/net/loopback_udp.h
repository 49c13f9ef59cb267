#pragma once
// Test helper of the network tests: a plain kernel UDP socket bound to
// loopback (a peer of our sockets, or a stand-in DNS server), with waits
// that are hang guards, never timings.
#include <cstdint>
#include <string>

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace net_test {

struct loopback_udp {
    int fd = -1;
    int port = 0;
    sockaddr_storage peer{};  // the sender of the last datagram received
    socklen_t peer_length = 0;

    // On 127.0.0.1 or ::1, on wanted_port (0: one the kernel chooses). fd is
    // -1 when the bind fails.
    explicit loopback_udp(bool v6 = false, int wanted_port = 0)
    {
        fd = socket(v6 ? AF_INET6 : AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_storage a{};
        socklen_t n;
        if (v6) {
            auto* s = reinterpret_cast<sockaddr_in6*>(&a);
            s->sin6_family = AF_INET6;
            s->sin6_addr = in6addr_loopback;
            s->sin6_port = htons(uint16_t(wanted_port));
            n = sizeof *s;
        } else {
            auto* s = reinterpret_cast<sockaddr_in*>(&a);
            s->sin_family = AF_INET;
            s->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            s->sin_port = htons(uint16_t(wanted_port));
            n = sizeof *s;
        }
        if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&a), n) != 0) {
            if (fd >= 0)
                ::close(fd);
            fd = -1;
            return;
        }
        n = sizeof a;
        getsockname(fd, reinterpret_cast<sockaddr*>(&a), &n);
        port = ntohs(v6 ? reinterpret_cast<sockaddr_in6*>(&a)->sin6_port : reinterpret_cast<sockaddr_in*>(&a)->sin_port);
    }
    ~loopback_udp()
    {
        if (fd >= 0)
            ::close(fd);
    }
    loopback_udp(const loopback_udp&) = delete;
    loopback_udp& operator=(const loopback_udp&) = delete;

    // To port of 127.0.0.1.
    void send_to(const std::string& data, int to_port)
    {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(uint16_t(to_port));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        sendto(fd, data.data(), data.size(), 0, reinterpret_cast<sockaddr*>(&a), sizeof a);
    }
    // The next datagram within wait_ms.
    bool receive(std::string& data, int wait_ms = 2000)
    {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, wait_ms) != 1)
            return false;
        char buf[4096];
        peer_length = sizeof peer;
        ssize_t n = recvfrom(fd, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&peer), &peer_length);
        if (n < 0)
            return false;
        data.assign(buf, size_t(n));
        return true;
    }
    // Reads every datagram already waiting; returns how many there were.
    int pending_datagrams()
    {
        int count = 0;
        std::string ignored;
        while (receive(ignored, 0))
            count++;
        return count;
    }
    // To the sender of the last datagram received.
    void reply(const std::string& data)
    {
        sendto(fd, data.data(), data.size(), 0, reinterpret_cast<sockaddr*>(&peer), peer_length);
    }
};

} // namespace net_test

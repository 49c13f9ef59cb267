#pragma once
// A connected pair of local stream sockets with 1 MB buffers, the writing
// end non-blocking: a benchmark hands fds[0] to an HTTP connection record
// as its socket and drains what it sent from fds[1]. fds[0] belongs to
// whoever closes the connection record.
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>

namespace rest_bench {

struct socket_pair {
    int fds[2] = {-1, -1};
    socket_pair()
    {
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0)
            std::abort();
        const int size = 1 << 20;
        for (int fd : fds) {
            ::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &size, sizeof size);
            ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
            ::fcntl(fd, F_SETFL, O_NONBLOCK);
        }
    }
    ~socket_pair()
    {
        if (fds[1] >= 0)
            ::close(fds[1]);
    }
    socket_pair(const socket_pair&) = delete;
    socket_pair& operator=(const socket_pair&) = delete;
    // Everything waiting at the reading end; its byte count.
    int64_t drain()
    {
        static char buffer[1 << 16];
        int64_t total = 0;
        ssize_t n;
        while ((n = ::read(fds[1], buffer, sizeof buffer)) > 0)
            total += n;
        return total;
    }
};

} // namespace rest_bench

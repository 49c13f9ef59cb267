#pragma once
// A connected pair of local stream sockets with 1 MB buffers, the writing
// end non-blocking: a benchmark hands fds[0] to an HTTP connection record
// as its socket and drains what it sent from fds[1]. fds[0] belongs to
// whoever closes the connection record. bench_connection is such an HTTP
// connection with a web session of a given type.
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>

#include "net/tcp_socket.h"
#include "web/http_request.h"
#include "web/web_session.h"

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

// An HTTP connection on a socket pair whose request head is the given text,
// holding the session of the id, made with the type (and the domain, when
// not 0).
struct bench_connection {
    socket_pair pair;
    pbx::http_request c;
    bench_connection(const char* head, const char* session_id, int session_type, int32_t domain = 0)
    {
        auto* record = new pbx::tcp_socket;
        record->references = 1;
        record->handle = pair.fds[0];
        c.socket.record = record;
        c.version = "HTTP/1.1";
        c.headers = head;
        pbx::web_session& s = pbx::find_or_create_session(pbx::shared_string(session_id));
        s.type = session_type;
        if (domain != 0)
            s.set("domain", pbx::shared_string(domain));
        c.set_session(pbx::shared_string(session_id));
    }
};

} // namespace rest_bench

/*
 * Sends state texts as single datagrams to the Unix socket named by an environment variable, and
 * passes text lines to syslog. A notification reads the variable afresh and opens and closes its
 * own socket, so nothing is kept between calls.
 */
#include "plat/service_manager.h"

#include <cerrno>
#include <cstdlib>
#include <cstddef>
#include <cstring>

#include <sys/socket.h>
#include <sys/un.h>
#include <syslog.h>
#include <unistd.h>

namespace pbx::plat {

const char* notify_socket_path()
{
    const char* path = std::getenv("NOTIFY_SOCKET");
    return path && *path ? path : nullptr;
}

int notify_service_manager(const char* state)
{
    const char* path = notify_socket_path();
    if (!path)
        return ENOENT;
    const std::size_t length = std::strlen(path);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (length >= sizeof address.sun_path)
        return ENAMETOOLONG;
    std::memcpy(address.sun_path, path, length);
    // An abstract socket's name begins with a zero byte and is not ended
    // by one.
    if (path[0] == '@')
        address.sun_path[0] = 0;
    // The length takes in the final zero of a path, but not of an abstract name, where it would
    // become part of the name: "/run/n" counts 7 bytes after the offset, "@abc" counts 4.
    const socklen_t size = socklen_t(offsetof(sockaddr_un, sun_path) + length + (path[0] == '@' ? 0 : 1));
    const int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return errno;
    int result = 0;
    if (::sendto(fd, state, std::strlen(state), MSG_NOSIGNAL, reinterpret_cast<const sockaddr*>(&address), size) < 0)
        result = errno;
    ::close(fd);
    return result;
}

void system_log(const char* ident, int priority, const char* text)
{
    ::openlog(ident, LOG_PID, LOG_DAEMON);
    ::syslog(LOG_DAEMON | priority, "%s", text);
    ::closelog();
}

} // namespace pbx::plat

/*
 * Plays the service manager's side of the NOTIFY_SOCKET protocol: it binds a local datagram
 * socket, names it in the environment and reads back what plat::notify_service_manager sent. The
 * environment belongs to the whole process, so the test puts the old value back at its end.
 */
#include "plat/service_manager.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <string>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace service_manager_test_cpp {

using namespace pbx;

namespace {

// A datagram socket bound to the name (a path, or '@' and an abstract
// name) that the notifications go to.
int bound_socket(const std::string& name, socklen_t& size)
{
    const int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    name.copy(a.sun_path, name.size());
    // A path counts its closing zero, an abstract name does not, since there every byte belongs to
    // the name. So "/ab" adds 4 to the offset and "@ab" adds 3.
    size = socklen_t(offsetof(sockaddr_un, sun_path) + name.size() + (name[0] == '@' ? 0 : 1));
    if (name[0] == '@')
        a.sun_path[0] = 0;
    if (bind(fd, reinterpret_cast<sockaddr*>(&a), size) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

std::string next_datagram(int fd)
{
    char buffer[128];
    // A missing message gives an empty string and a failed comparison instead of a test that
    // hangs.
    const ssize_t n = recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
    return n > 0 ? std::string(buffer, size_t(n)) : std::string();
}

TEST(service_manager, notifications_reach_a_path_or_an_abstract_socket)
{
    const char* saved = std::getenv("NOTIFY_SOCKET");
    // The text is copied because setenv may invalidate the pointer from getenv. Afterwards saved
    // only tells whether the variable was set.
    const std::string keep = saved ? saved : "";
    const std::string names[] = {"/tmp/pbx_notify_" + std::to_string(getpid()),
                                 "@pbx_notify_" + std::to_string(getpid())};
    for (const std::string& name : names) {
        socklen_t size = 0;
        const int fd = bound_socket(name, size);
        ASSERT_GE(fd, 0) << name;
        setenv("NOTIFY_SOCKET", name.c_str(), 1);
        EXPECT_STREQ(plat::notify_socket_path(), name.c_str());
        EXPECT_EQ(plat::notify_service_manager("READY=1"), 0);
        EXPECT_EQ(plat::notify_service_manager("STOPPING=1"), 0);
        EXPECT_EQ(next_datagram(fd), "READY=1");
        EXPECT_EQ(next_datagram(fd), "STOPPING=1");
        close(fd);
        // Closing the socket leaves its file behind, while an abstract name disappears with the
        // socket.
        if (name[0] == '/')
            unlink(name.c_str());
    }
    // Nobody listening, and no manager at all.
    setenv("NOTIFY_SOCKET", "/tmp/pbx_notify_nobody", 1);
    EXPECT_NE(plat::notify_service_manager("READY=1"), 0);
    setenv("NOTIFY_SOCKET", "", 1);
    EXPECT_EQ(plat::notify_socket_path(), nullptr);
    // An empty value counts as no manager, the same as a null path.
    EXPECT_EQ(plat::notify_service_manager("READY=1"), ENOENT);
    if (saved)
        setenv("NOTIFY_SOCKET", keep.c_str(), 1);
    else
        unsetenv("NOTIFY_SOCKET");
}

} // namespace

} // namespace service_manager_test_cpp

#pragma once

// Ports for the servers and peers a test starts. A port that was free a
// moment ago is taken at random below the kernel's range of ephemeral
// ports: the kernel gives those to the client sockets of every test running
// beside this one, and one of them could take the port before the server
// binds it. Single ports and ranges come from two separate bands. Each port
// handed out is reserved for the test process until it ends, so that two
// tests running side by side never get the same one.
//
// A peer started on such a port is there only once it has bound it: on a
// machine whose cores are busy with other tests that can take seconds, so
// a test that sends to the peer first waits for it (wait_udp_bound).

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <thread>
#include <utility>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace net_test {

// True when a server accepts a TCP connection on the port of 127.0.0.1
// now: the sure sign that a peer the test started listens.
inline bool port_accepts(int port)
{
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(uint16_t(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool ok = connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    close(fd);
    return ok;
}

// True when the port of 0.0.0.0 can be bound now with the type.
inline bool port_is_free(int port, int type)
{
    const int fd = socket(AF_INET, type, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(uint16_t(port));
    const bool ok = bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    close(fd);
    return ok;
}

namespace detail {

inline std::mt19937& random_ports()
{
    thread_local std::mt19937 random(std::random_device{}());
    return random;
}

// The ports single ports come from: 20000 up to the ephemeral range, or
// above it when it starts lower.
inline std::pair<int, int> single_port_band()
{
    int low = 32768, high = 60999;
    std::ifstream("/proc/sys/net/ipv4/ip_local_port_range") >> low >> high;
    if (low > 21000)
        return {20000, low - 1};
    return {std::min(high + 1, 64000), 65535};
}

// Reserves the port for this process among the test processes of the
// machine: a file per port in /tmp/pbx_test_ports names the process that
// took it, and the file of a process that has ended is taken over. False
// when a live process (this one included) holds it. Without the directory
// every port counts as reserved: the bind check alone decides.
inline bool reserve(int port)
{
    static const int dir = [] {
        ::mkdir("/tmp/pbx_test_ports", 0777);
        ::chmod("/tmp/pbx_test_ports", 0777);
        return ::open("/tmp/pbx_test_ports", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    }();
    if (dir < 0)
        return true;
    const std::string name = std::to_string(port);
    ::flock(dir, LOCK_EX);
    bool taken = false;
    const int old = ::openat(dir, name.c_str(), O_RDONLY | O_CLOEXEC);
    if (old >= 0) {
        char text[32] = {};
        const ssize_t n = ::read(old, text, sizeof text - 1);
        ::close(old);
        const long pid = n > 0 ? std::atol(text) : 0;
        taken = pid <= 0 || pid == ::getpid() || ::kill(pid_t(pid), 0) == 0 || errno == EPERM;
    }
    if (!taken) {
        const int fd = ::openat(dir, name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
        if (fd >= 0) {
            const std::string pid = std::to_string(::getpid());
            taken = ::write(fd, pid.data(), pid.size()) != ssize_t(pid.size());
            ::close(fd);
        }
    }
    ::flock(dir, LOCK_UN);
    return !taken;
}

// Gives back a port this process reserved (another process's reservation
// stays).
inline void release(int port)
{
    const int dir = ::open("/tmp/pbx_test_ports", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0)
        return;
    const std::string name = std::to_string(port);
    ::flock(dir, LOCK_EX);
    const int old = ::openat(dir, name.c_str(), O_RDONLY | O_CLOEXEC);
    if (old >= 0) {
        char text[32] = {};
        const ssize_t n = ::read(old, text, sizeof text - 1);
        ::close(old);
        if (n > 0 && std::atol(text) == long(::getpid()))
            ::unlinkat(dir, name.c_str(), 0);
    }
    ::flock(dir, LOCK_UN);
    ::close(dir);
}

// Ports of the single band that tshark decodes as some other protocol by
// their number alone: a SIP or RTP capture on them would read as malformed.
inline bool decoded_elsewhere(int port)
{
    static constexpr int ports[] = {20000, 20256, 20561, 21064, 22222, 23272, 24576, 24577, 24800, 25826, 26000,
                                    27017, 27036, 27500, 27910, 29418, 32000, 32512};
    if ((port >= 27950 && port <= 27963) || (port >= 30000 && port <= 30200))
        return true;
    return std::find(std::begin(ports), std::end(ports), port) != std::end(ports);
}

} // namespace detail

// A port of 0.0.0.0 that was free a moment ago, for TCP and UDP alike.
inline int free_port(int type = SOCK_STREAM)
{
    static const std::pair<int, int> band = detail::single_port_band();
    for (int tries = 0; tries < 200; ++tries) {
        const int port = band.first + int(detail::random_ports()() % unsigned(band.second - band.first + 1));
        // Free for both: some peers listen with TCP and UDP on one port.
        if (!detail::decoded_elsewhere(port) && port_is_free(port, SOCK_STREAM) && port_is_free(port, SOCK_DGRAM) &&
            detail::reserve(port))
            return port;
    }
    // A crowded band: the kernel picks.
    const int fd = socket(AF_INET, type, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    socklen_t n = sizeof a;
    bind(fd, reinterpret_cast<sockaddr*>(&a), n);
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &n);
    close(fd);
    return ntohs(a.sin_port);
}

// A SIP port for a phone that listens with UDP and TCP on it and with TLS
// on the next one: all three were free a moment ago.
inline int free_sip_listen_port()
{
    int port = 0;
    for (int tries = 0; tries < 50; ++tries) {
        port = free_port(SOCK_DGRAM);
        if (port < 65535 && !detail::decoded_elsewhere(port + 1) && port_is_free(port + 1, SOCK_STREAM) &&
            detail::reserve(port + 1))
            return port;
    }
    return port;
}

// The first, even, of count consecutive UDP ports that are all free now,
// between 10000 and 20000; 0 when no such range was found. The search
// starts at a random even port and goes round the whole band: with many
// tests running side by side the band is crowded, and a few random tries
// came back empty (the exchange then took its default media range).
inline int free_udp_range(int count)
{
    if (count <= 0 || count > 9000)
        return 0;
    const int starts = (10000 - count) / 2;
    const int offset = int(detail::random_ports()() % unsigned(starts));
    for (int i = 0; i < starts; ++i) {
        const int first = 10000 + ((offset + i) % starts) * 2;
        bool all_free = true;
        for (int p = first; p < first + count && all_free; ++p)
            all_free = port_is_free(p, SOCK_DGRAM);
        if (!all_free)
            continue;
        // A benchmark runs alone: its range (more than 1,000 ports) is not
        // reserved port by port.
        int reserved = first;
        while (reserved < first + count && count <= 1000 && detail::reserve(reserved))
            ++reserved;
        if (count > 1000 || reserved == first + count)
            return first;
        // Another test holds part of it: give back what this try took.
        for (int p = first; p < reserved; ++p)
            detail::release(p);
    }
    return 0;
}

// Gives back the range of free_udp_range (first, count) once its user has
// ended.
inline void release_udp_range(int first, int count)
{
    for (int p = first; first > 0 && p < first + count && count <= 1000; ++p)
        detail::release(p);
}

// Whether a UDP socket of this host is bound to the port now (its local
// address in /proc/net/udp).
inline bool udp_port_bound(int port)
{
    std::ifstream in("/proc/net/udp");
    std::string line;
    char hex[8];
    std::snprintf(hex, sizeof hex, ":%04X ", port);
    while (std::getline(in, line))
        if (const size_t at = line.find(hex); at != std::string::npos && at < 30)
            return true;
    return false;
}

// True once a UDP socket is bound to the port (a peer that was started to
// listen there), at most ms: a hang guard, long enough for a peer that
// waits for a core on a busy machine.
inline bool wait_udp_bound(int port, int ms = 30000)
{
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!udp_port_bound(port)) {
        if (std::chrono::steady_clock::now() >= until)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

} // namespace net_test

/*
 * Checks the time responder, from the bytes of a single answer up to a real client reading its
 * clock offset. The first tests call ntp_answer() through answer_to() with a fixed time, so fields
 * can be compared byte for byte. The socket tests open the global ntp_socket_v4 and ntp_socket_v6,
 * pass requests to ntp_server() by hand or from a receive loop, and look at what the client gets;
 * the fixture closes both globals after each test. The last test answers ntpdig in a forked child,
 * which sends the printed line to the parent through a pipe.
 */
#include "app/ntp.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>

#include "app/loop_fixture.h"
#include "app/main_loop.h"
#include "core/text_of.h"
#include "net/udp_socket.h"
#include "support/run_peer.h"

namespace ntp_test_cpp {

using namespace pbx;

namespace {

// A client request: 48 bytes, the first one given, a transmit timestamp
// of its own in bytes 40-47.
std::string client_request(char first, std::size_t size = 48)
{
    std::string r(size, '\0');
    r[0] = first;
    const char transmit[] = "\xE9\x0A\x1B\x2C\x3D\x4E\x5F\x60";
    // The second bound allows requests shorter than 48 bytes: with size 47 the loop writes bytes
    // 40 to 46 and stops.
    for (std::size_t i = 0; i < 8 && 40 + i < size; ++i)
        r[40 + i] = transmit[i];
    return r;
}

std::string answer_to(const std::string& request, uint64_t now_ms, const shared_string& local)
{
    return text_of(ntp_answer(shared_string(request.data(), int(request.size())), now_ms, local));
}

// Reads a big-endian number; s needs at least at + 4 bytes. Without the step through unsigned
// char, a signed char holding 0xEE would widen to 0xFFFFFFEE and spoil the higher bytes.
uint32_t u32_at(const std::string& s, std::size_t at)
{
    return uint32_t(static_cast<unsigned char>(s[at])) << 24 | uint32_t(static_cast<unsigned char>(s[at + 1])) << 16 |
           uint32_t(static_cast<unsigned char>(s[at + 2])) << 8 | uint32_t(static_cast<unsigned char>(s[at + 3]));
}

// 2026-12-15 12:00:00.500 UTC.
constexpr uint64_t noon_and_a_half = 1797336000500u;

} // namespace

TEST(ntp, only_client_requests_of_48_bytes_or_more_are_answered)
{
    // The low three bits of the first byte are the NTP mode, the next three the version: 0x1B is
    // version 3 and 0x23 version 4, both mode 3 (client), while 0x19, 0x1A, 0x1C and 0x1D carry
    // modes 1, 2, 4 and 5. A 68-byte request still gets 48 bytes back.
    struct case_ {
        char first;
        std::size_t size;
        bool answered;
    } cases[] = {
        {0x1B, 48, true},  {0x23, 48, true},  {0x1B, 47, false}, {0x19, 48, false},
        {0x1A, 48, false}, {0x1C, 48, false}, {0x1D, 48, false}, {0x1B, 68, true},
    };
    for (const case_& c : cases)
        EXPECT_EQ(answer_to(client_request(c.first, c.size), noon_and_a_half, loop_test::loopback()).size(),
                  c.answered ? 48u : 0u)
            << int(c.first) << "/" << c.size;
}

TEST(ntp, the_answer_is_a_version_3_stratum_2_server_packet)
{
    const std::string request = client_request(0x23);
    const std::string a = answer_to(request, noon_and_a_half, shared_string("\xC0\x00\x02\x07", 4));
    ASSERT_EQ(a.size(), 48u);
    // 0x1C is version 3, mode 4 (server), although the request was version 4. Stratum 2, poll 0
    // and the precision follow; 0xEE as a signed byte is -18, an exponent of two in seconds.
    EXPECT_EQ(a.substr(0, 4), std::string("\x1C\x02\x00\xEE", 4));
    EXPECT_EQ(a.substr(4, 8), std::string(8, '\0')) << "root delay and dispersion";
    EXPECT_EQ(a.substr(12, 4), std::string("\xC0\x00\x02\x07", 4)) << "the local address toward the client";
    EXPECT_EQ(a.substr(16, 8), std::string(8, '\0')) << "reference timestamp";
    EXPECT_EQ(a.substr(24, 8), request.substr(40, 8)) << "originate: the client's transmit timestamp";
    EXPECT_EQ(u32_at(a, 32), uint32_t(noon_and_a_half / 1000 + 2208988800u));
    // The fraction is the milliseconds times 4294967 (2^32 / 1000, rounded down) with the low 16
    // bits cleared: 500 * 4294967 = 0x7FFFFF6C, which leaves 0x7FFF0000.
    EXPECT_EQ(a.substr(36, 4), std::string("\x7F\xFF\x00\x00", 4));
    EXPECT_EQ(a.substr(40, 8), a.substr(32, 8)) << "transmit = receive";

    // Any other local address gives "IPv6"; the seconds wrap at 2^32 (2036).
    const uint64_t after_wrap = (uint64_t(1) << 32) * 1000 - 2208988800000u + 5000u + 999u;
    // after_wrap lies 5.999 s past the wrap: its seconds plus 2208988800 make 2^32 + 5, of which
    // 32 bits keep 5.
    const std::string b =
        answer_to(client_request(0x1B), after_wrap, shared_string("\x20\x01\x0d\xb8\1\1\1\1\1\1\1\1\1\1\1\1", 16));
    EXPECT_EQ(b.substr(12, 4), "IPv6");
    EXPECT_EQ(u32_at(b, 32), 5u);
    EXPECT_EQ(u32_at(b, 36), (999u * 4294967u) & 0xFFFF0000u);
}

namespace {

// A client socket of the family, bound on its loopback address.
int client_socket(bool v6, address_port& me)
{
    // Port 0 in the zeroed address lets the kernel pick a free port, which getsockname() reads
    // back for me. The caller has to close the returned descriptor; -1 means failure and leaves me
    // unchanged.
    const int fd = socket(v6 ? AF_INET6 : AF_INET, SOCK_DGRAM, 0);
    sockaddr_storage a{};
    socklen_t n = 0;
    if (v6) {
        auto* s = reinterpret_cast<sockaddr_in6*>(&a);
        s->sin6_family = AF_INET6;
        s->sin6_addr = in6addr_loopback;
        n = sizeof *s;
    } else {
        auto* s = reinterpret_cast<sockaddr_in*>(&a);
        s->sin_family = AF_INET;
        s->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        n = sizeof *s;
    }
    if (bind(fd, reinterpret_cast<sockaddr*>(&a), n) != 0) {
        close(fd);
        return -1;
    }
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &n);
    if (v6) {
        const auto* s = reinterpret_cast<sockaddr_in6*>(&a);
        me = address_port(shared_string(reinterpret_cast<const char*>(&s->sin6_addr), 16), ntohs(s->sin6_port));
    } else {
        me = address_port(loop_test::loopback(), ntohs(reinterpret_cast<sockaddr_in*>(&a)->sin_port));
    }
    return fd;
}

// The datagram waiting on fd and the port it came from ("" when none).
std::string received(int fd, int& from_port)
{
    char buffer[256];
    sockaddr_storage a{};
    socklen_t n = sizeof a;
    // MSG_DONTWAIT keeps a missing answer from blocking the test, so an expected one must already
    // be queued at this point. With nothing queued the address stays zeroed and from_port becomes
    // 0.
    const ssize_t got = recvfrom(fd, buffer, sizeof buffer, MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&a), &n);
    from_port = a.ss_family == AF_INET6 ? ntohs(reinterpret_cast<sockaddr_in6*>(&a)->sin6_port)
                                        : ntohs(reinterpret_cast<sockaddr_in*>(&a)->sin_port);
    return got > 0 ? std::string(buffer, std::size_t(got)) : std::string();
}

class ntp_sockets : public ::testing::Test {
protected:
    void TearDown() override
    {
        ntp_socket_v4.close();
        ntp_socket_v6.close();
    }
};

} // namespace

TEST_F(ntp_sockets, each_family_is_answered_from_its_own_socket)
{
    const shared_string v6_loopback("\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\1", 16);
    ASSERT_TRUE(ntp_socket_v4.open(0, loop_test::loopback(), false));
    if (!ntp_socket_v6.open(0, v6_loopback, false))
        GTEST_SKIP() << "no IPv6 loopback";
    struct case_ {
        bool v6;
        int port;
        std::string reference;
    } cases[] = {
        {false, ntp_socket_v4.bound.port, std::string("\x7F\x00\x00\x01", 4)},
        {true, ntp_socket_v6.bound.port, "IPv6"},
    };
    for (const case_& c : cases) {
        address_port me;
        const int fd = client_socket(c.v6, me);
        ASSERT_GE(fd, 0);
        const std::string request = client_request(0x23);
        // Handed in on the other family's socket: the answer still leaves
        // from the socket of the client's family.
        ntp_server(c.v6 ? ntp_socket_v4 : ntp_socket_v6, shared_string(request.data(), 48), me);
        int from = 0;
        const std::string a = received(fd, from);
        ASSERT_EQ(a.size(), 48u) << c.v6;
        EXPECT_EQ(from, c.port);
        EXPECT_EQ(a.substr(12, 4), c.reference);
        EXPECT_EQ(a.substr(24, 8), request.substr(40, 8));
        // The packet holds only the low 32 bits of the seconds, so the expected value is masked
        // likewise. Signed 64-bit arithmetic lets the difference be negative.
        const int64_t now = int64_t(time(nullptr)) + 2208988800;
        EXPECT_LE(std::abs(int64_t(u32_at(a, 40)) - (now & 0xFFFFFFFF)), 2);

        // A server's packet gets nothing.
        ntp_server(ntp_socket_v4, shared_string(client_request(0x1C).data(), 48), me);
        EXPECT_EQ(received(fd, from), "");
        close(fd);
    }
}

// ntpdig always asks port 123: the responder runs in a child process of
// its own user and network namespaces, where that port is free to bind.
TEST_F(ntp_sockets, ntpdig_takes_its_time_from_us)
{
    int pipe_fds[2];
    ASSERT_EQ(pipe(pipe_fds), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    // The child reports by exit code, as a failed assertion in it would not reach the parent's
    // result: 77 (no namespaces) becomes a skip, 78 (network setup failed) and 1 (short write)
    // become failures.
    if (child == 0) {
        close(pipe_fds[0]);
        // Read before unshare(): in the new user namespace both ids show as overflow ids until a
        // mapping is written.
        const uid_t uid = getuid();
        const gid_t gid = getgid();
        if (unshare(CLONE_NEWUSER | CLONE_NEWNET) != 0)
            _exit(77);
        auto write_file = [](const char* path, const std::string& text) {
            const int fd = open(path, O_WRONLY);
            const bool ok = fd >= 0 && write(fd, text.data(), text.size()) == ssize_t(text.size());
            if (fd >= 0)
                close(fd);
            return ok;
        };
        // An unprivileged process may write gid_map only after setgroups is denied. The maps then
        // turn the own uid and gid into id 0 inside, one id each.
        write_file("/proc/self/setgroups", "deny");
        if (!write_file("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1") ||
            !write_file("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1"))
            _exit(77);
        if (std::system("ip link set lo up") != 0 || !ntp_socket_v4.open(123, loop_test::loopback(), false))
            _exit(78);
        std::string out;
        {
            peer::process client("ntpdig -t 3 127.0.0.1");
            // Serves and watches the client in turn. Each round counts as 20 ms, so a client that
            // never ends is given up after 1000 rounds.
            for (int waited = 0; !client.wait(0) && waited < 20'000; waited += 20) {
                pollfd p{ntp_socket_v4.handle, POLLIN, 0};
                if (poll(&p, 1, 20) > 0) {
                    shared_string data;
                    address_port sender;
                    ntp_socket_v4.receive(data, sender);
                    if (!data.empty())
                        ntp_server(ntp_socket_v4, data, sender);
                }
            }
            out = client.output();
        }
        const ssize_t written = write(pipe_fds[1], out.data(), out.size());
        _exit(written == ssize_t(out.size()) ? 0 : 1);
    }
    // With the write end still open here, read() would never reach the end of the pipe. Reading
    // comes before waitpid() so that the child cannot hang on a full pipe while the parent waits
    // for it.
    close(pipe_fds[1]);
    std::string out;
    char buffer[1024];
    for (ssize_t n; (n = read(pipe_fds[0], buffer, sizeof buffer)) > 0;)
        out.append(buffer, std::size_t(n));
    close(pipe_fds[0]);
    int status = 0;
    waitpid(child, &status, 0);
    if (WIFEXITED(status) && WEXITSTATUS(status) == 77)
        GTEST_SKIP() << "user namespaces are not available here";
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "child status " << status;
    // "2026-12-15 12:00:00.500123 (+0000) +0.000042 +/- 0.000153 127.0.0.1 s2 no-leap"
    EXPECT_NE(out.find(" 127.0.0.1 s2 "), std::string::npos) << out;
    // The offset starts two characters on, after the bracket and the space; the sample line gives
    // 0.000042. If no number is there, strtod() leaves end equal to number.
    const std::size_t zone = out.find(") ");
    ASSERT_NE(zone, std::string::npos) << out;
    const char* number = out.c_str() + zone + 2;
    char* end = nullptr;
    const double offset = std::strtod(number, &end);
    ASSERT_NE(end, number) << out;
    EXPECT_LT(std::abs(offset), 0.05) << out;
}

} // namespace ntp_test_cpp

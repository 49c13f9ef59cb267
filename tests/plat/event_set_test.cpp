#include "plat/event_set.h"

#include <algorithm>
#include <set>
#include <vector>

#include <arpa/inet.h>
#include <errno.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "plat/clock.h"

namespace event_set_test_cpp {

using namespace pbx;

namespace {

// A UDP socket bound to a free port of 127.0.0.1.
struct udp {
    int fd = -1;
    sockaddr_in address{};

    udp()
    {
        fd = socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0)
            close_now();
    }
    ~udp() { close_now(); }
    udp(const udp&) = delete;
    udp& operator=(const udp&) = delete;
    void close_now()
    {
        if (fd >= 0)
            ::close(fd);
        fd = -1;
    }
    bool send_to(const udp& to, const char* text) const
    {
        return sendto(fd, text, 1, 0, reinterpret_cast<const sockaddr*>(&to.address), sizeof to.address) == 1;
    }
    bool read_one() const
    {
        char c;
        return recv(fd, &c, 1, 0) == 1;
    }
};

// The data of the last wait's reports, sorted.
std::vector<uint64_t> ready_data(const plat::event_set& set)
{
    std::vector<uint64_t> got;
    for (std::size_t i = 0; i < set.ready_count(); ++i)
        got.push_back(set.ready(i).data);
    std::sort(got.begin(), got.end());
    return got;
}

} // namespace

// Sockets are added once and reported by their data while a datagram
// waits (level-triggered: until it is read); one removed while a datagram
// waits on it is not reported any more, and modify changes interest and
// data.
TEST(event_set, reports_ready_sockets_by_their_data_until_read)
{
    plat::event_set set;
    ASSERT_TRUE(set.valid());
    udp a, b, sender;
    ASSERT_GE(a.fd, 0);
    ASSERT_GE(b.fd, 0);
    ASSERT_TRUE(set.add(a.fd, true, false, 11));
    ASSERT_TRUE(set.add(b.fd, true, false, 22));
    EXPECT_FALSE(set.add(a.fd, true, false, 33));
    EXPECT_EQ(errno, EEXIST);
    EXPECT_EQ(set.wait(0), 0);
    EXPECT_EQ(set.ready_count(), 0u);

    ASSERT_TRUE(sender.send_to(a, "x"));
    ASSERT_TRUE(sender.send_to(b, "y"));
    ASSERT_TRUE(sender.send_to(b, "z"));
    EXPECT_EQ(set.wait(1000), 2);
    EXPECT_EQ(ready_data(set), (std::vector<uint64_t>{11, 22}));
    EXPECT_TRUE(set.ready(0).readable);
    EXPECT_FALSE(set.ready(0).writable);
    EXPECT_FALSE(set.ready(0).failed);

    // Still ready: nothing was read.
    EXPECT_EQ(set.wait(0), 2);
    ASSERT_TRUE(a.read_one());
    ASSERT_TRUE(b.read_one());
    EXPECT_EQ(set.wait(0), 1);
    EXPECT_EQ(ready_data(set), std::vector<uint64_t>{22});

    // Removed while its datagram waits.
    EXPECT_TRUE(set.remove(b.fd));
    EXPECT_EQ(set.wait(0), 0);
    EXPECT_FALSE(set.remove(b.fd));
    EXPECT_EQ(errno, ENOENT);

    // Back with another data, and with write interest only.
    EXPECT_FALSE(set.modify(b.fd, true, false, 44));
    ASSERT_TRUE(set.add(b.fd, true, false, 44));
    EXPECT_EQ(set.wait(0), 1);
    EXPECT_EQ(ready_data(set), std::vector<uint64_t>{44});
    ASSERT_TRUE(set.modify(b.fd, false, true, 55));
    EXPECT_EQ(set.wait(0), 1);
    EXPECT_EQ(ready_data(set), std::vector<uint64_t>{55});
    EXPECT_FALSE(set.ready(0).readable);
    EXPECT_TRUE(set.ready(0).writable);
}

// A closed socket leaves the set by itself, also with a datagram waiting;
// its number may come back as a new socket, which is not watched until it
// is added. A descriptor that is not open cannot be added.
TEST(event_set, closed_descriptors_leave_the_set)
{
    plat::event_set set;
    auto* a = new udp;
    udp sender;
    const int number = a->fd;
    ASSERT_TRUE(set.add(number, true, false, 1));
    ASSERT_TRUE(sender.send_to(*a, "x"));
    delete a;
    EXPECT_EQ(set.wait(0), 0);
    EXPECT_FALSE(set.remove(number));

    udp again;  // the lowest free number: the one just closed
    ASSERT_EQ(again.fd, number);
    ASSERT_TRUE(sender.send_to(again, "y"));
    EXPECT_EQ(set.wait(0), 0) << "a new socket with an old number is not watched";
    ASSERT_TRUE(set.add(again.fd, true, false, 2));
    EXPECT_EQ(set.wait(0), 1);
    EXPECT_EQ(ready_data(set), std::vector<uint64_t>{2});

    again.close_now();
    EXPECT_FALSE(set.add(number, true, false, 3));
    EXPECT_EQ(errno, EBADF);
}

// Thousands of sockets, descriptor numbers above 1023: a wait reports the
// ready ones only, at most max_events of them, and the rest in the next.
TEST(event_set, many_sockets_report_only_the_ready_ones)
{
    rlimit limit;
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &limit), 0);
    constexpr int count = 2100;
    if (limit.rlim_cur < count + 100) {
        rlimit raised = limit;
        raised.rlim_cur = std::min<rlim_t>(count + 100, raised.rlim_max);
        if (raised.rlim_cur < count + 100 || setrlimit(RLIMIT_NOFILE, &raised) != 0)
            GTEST_SKIP() << "cannot raise the descriptor limit to " << count + 100;
    }
    {
        plat::event_set set;
        std::vector<udp> sockets(count);
        for (int i = 0; i < count; ++i) {
            ASSERT_GE(sockets[i].fd, 0) << i;
            ASSERT_TRUE(set.add(sockets[i].fd, true, false, uint64_t(i)));
        }
        EXPECT_GT(sockets.back().fd, 1023);
        udp sender;
        const std::vector<int> chosen = {0, 7, 1000, 1023, 1024, 2099};
        for (int i : chosen)
            ASSERT_TRUE(sender.send_to(sockets[i], "x"));
        EXPECT_EQ(set.wait(1000), int(chosen.size()));
        EXPECT_EQ(ready_data(set), (std::vector<uint64_t>{0, 7, 1000, 1023, 1024, 2099}));

        // More ready than one wait reports: the rest come with the next.
        for (int i = 0; i < count; ++i)
            ASSERT_TRUE(sender.send_to(sockets[i], "y"));
        std::set<uint64_t> seen;
        EXPECT_EQ(set.wait(1000), plat::event_set::max_events);
        for (std::size_t i = 0; i < set.ready_count(); ++i) {
            seen.insert(set.ready(i).data);
            sockets[set.ready(i).data].read_one();
            sockets[set.ready(i).data].read_one();
        }
        for (int round = 0; round < 4 && seen.size() < std::size_t(count); ++round) {
            set.wait(0);
            for (std::size_t i = 0; i < set.ready_count(); ++i) {
                seen.insert(set.ready(i).data);
                sockets[set.ready(i).data].read_one();
                sockets[set.ready(i).data].read_one();
            }
        }
        EXPECT_EQ(seen.size(), std::size_t(count));
        EXPECT_EQ(set.wait(0), 0);
    }
    setrlimit(RLIMIT_NOFILE, &limit);
}

// The wait to the microsecond: never shorter than asked, a datagram ends
// it, and a signal does not.
namespace {
void on_alarm(int) {}
} // namespace

TEST(event_set, waits_last_as_asked_and_end_on_data)
{
    plat::event_set set;
    udp a, sender;
    ASSERT_TRUE(set.add(a.fd, true, false, 5));
    for (int64_t timeout_us : {int64_t(0), int64_t(1500), int64_t(20'000)}) {
        const int64_t start = plat::counter_ticks();
        EXPECT_EQ(set.wait_us(timeout_us), 0);
        const int64_t waited_us = (plat::counter_ticks() - start) / (plat::counter_frequency / 1'000'000);
        EXPECT_GE(waited_us, timeout_us);
        EXPECT_LT(waited_us, timeout_us + 2'000'000);
    }
    int64_t start = plat::counter_ticks();
    EXPECT_EQ(set.wait(30), 0);
    EXPECT_GE((plat::counter_ticks() - start) / (plat::counter_frequency / 1000), 30);

    struct sigaction action {}, saved{};
    action.sa_handler = on_alarm;  // no SA_RESTART: the wait sees EINTR
    sigemptyset(&action.sa_mask);
    ASSERT_EQ(sigaction(SIGALRM, &action, &saved), 0);
    itimerval timer{};
    timer.it_value.tv_usec = 20000;
    ASSERT_EQ(setitimer(ITIMER_REAL, &timer, nullptr), 0);
    start = plat::counter_ticks();
    EXPECT_EQ(set.wait_us(80'000), 0);
    EXPECT_GE((plat::counter_ticks() - start) / (plat::counter_frequency / 1000), 80);
    sigaction(SIGALRM, &saved, nullptr);

    ASSERT_TRUE(sender.send_to(a, "x"));
    EXPECT_EQ(set.wait_us(5'000'000), 1);
    EXPECT_EQ(ready_data(set), std::vector<uint64_t>{5});
}

} // namespace event_set_test_cpp

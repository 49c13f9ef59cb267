#include "plat/secure_random.h"

#include <cstring>
#include <vector>

#include <errno.h>
#include <sys/wait.h>
#include <unistd.h>

#include <set>
#include <string>
#include <thread>

#include <gtest/gtest.h>

namespace secure_random_test_cpp {

using namespace pbx;

namespace {

// Puts the kernel's generator back after a test replaced it.
struct source_guard {
    plat::random_source_function saved = plat::random_source;
    ~source_guard() { plat::random_source = saved; }
};

int calls = 0;

// At most 7 bytes per call, counting up, with an interruption every third
// call: the filler must keep asking until the buffer is full.
long dribbling_source(void* buf, std::size_t n, unsigned)
{
    static unsigned char next = 1;
    if (++calls % 3 == 0) {
        errno = EINTR;
        return -1;
    }
    std::size_t give = n < 7 ? n : 7;
    auto* p = static_cast<unsigned char*>(buf);
    for (std::size_t i = 0; i < give; ++i)
        p[i] = next++;
    return long(give);
}

long failing_source(void*, std::size_t, unsigned)
{
    errno = ENOSYS;
    return -1;
}

long empty_source(void*, std::size_t, unsigned)
{
    return 0;
}

} // namespace

TEST(secure_random, bytes_differ_between_calls)
{
    unsigned char a[32], b[32];
    plat::random_fill(a, sizeof a);
    plat::random_fill(b, sizeof b);
    EXPECT_NE(std::memcmp(a, b, sizeof a), 0);

    // A large fill is filled to its last byte: of 64 KiB, no 4 KiB stretch
    // stays zero.
    std::vector<unsigned char> big(65536, 0);
    plat::random_fill(big.data(), big.size());
    for (std::size_t page = 0; page < big.size(); page += 4096) {
        bool any = false;
        for (std::size_t i = page; i < page + 4096; ++i)
            any |= big[i] != 0;
        EXPECT_TRUE(any) << "page at " << page;
    }
}

TEST(secure_random, short_reads_and_interruptions_are_continued)
{
    source_guard guard;
    plat::random_source = dribbling_source;
    calls = 0;
    unsigned char buf[100] = {};
    plat::random_fill(buf, sizeof buf);
    for (std::size_t i = 0; i < sizeof buf; ++i)
        ASSERT_EQ(buf[i], (unsigned char)(i + 1)) << i;
    EXPECT_EQ(calls, 15 + 7); // 15 pieces of 7 or less, 7 interruptions between them

    calls = 0;
    plat::random_fill(buf, 0);
    EXPECT_EQ(calls, 0) << "nothing to fill, nothing asked";
}

TEST(secure_random, failure_ends_the_process_with_a_message)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    unsigned char buf[16];
    EXPECT_DEATH(
        {
            plat::random_source = failing_source;
            plat::random_fill(buf, sizeof buf);
        },
        "random generator failed");
    EXPECT_DEATH(
        {
            plat::random_source = empty_source;
            plat::random_fill(buf, sizeof buf);
        },
        "random generator failed");
}

// Small draws come from a per-thread pool: they must still never repeat,
// not across threads and not between a process and its forked child, which
// inherits the pool's memory.
TEST(secure_random, small_draws_never_repeat_across_threads_and_fork)
{
    auto draw = [] {
        unsigned char b[16];
        plat::random_fill(b, sizeof b);
        return std::string(reinterpret_cast<char*>(b), sizeof b);
    };
    std::set<std::string> seen;
    for (int i = 0; i < 500; ++i) // several pool refills
        EXPECT_TRUE(seen.insert(draw()).second);

    std::string other[2];
    std::thread t([&] { other[0] = draw(); other[1] = draw(); });
    t.join();
    EXPECT_TRUE(seen.insert(other[0]).second);
    EXPECT_TRUE(seen.insert(other[1]).second);

    // The parent's pool is half used; the child must not serve its rest.
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        std::string mine = draw() + draw();
        ssize_t w = write(fds[1], mine.data(), mine.size());
        _exit(w == ssize_t(mine.size()) ? 0 : 1);
    }
    close(fds[1]);
    char buf[32];
    ssize_t got = 0;
    while (got < 32) {
        ssize_t r = read(fds[0], buf + got, size_t(32 - got));
        if (r <= 0)
            break;
        got += r;
    }
    close(fds[0]);
    int status = 0;
    waitpid(child, &status, 0);
    ASSERT_EQ(got, 32);
    EXPECT_EQ(status, 0);
    std::string parent = draw() + draw();
    EXPECT_NE(std::string(buf, 32), parent);
    EXPECT_TRUE(seen.insert(std::string(buf, 16)).second);
    EXPECT_TRUE(seen.insert(std::string(buf + 16, 16)).second);
}

} // namespace secure_random_test_cpp

/*
 * Checks plat::poll_set against real pipes, whose readiness the tests control by writing a byte or
 * closing an end. Each test adds descriptors with read and write interest, calls wait or wait_us,
 * and compares the returned count of ready entries with what the lookups by index or by descriptor
 * report. A wait comes before the lookups, since they describe its result, and clear starts a new
 * round with new indexes. Lower time bounds are exact, while upper bounds leave seconds of slack
 * for a loaded machine.
 */
#include "plat/poll_set.h"

#include <chrono>
#include <thread>

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/time.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "plat/clock.h"

namespace poll_set_test_cpp {

using namespace pbx;

namespace {

int64_t elapsed_ms(int64_t since)
{
    // Division drops the part of a millisecond, so a result of 50 means at least 50 full
    // milliseconds went by. The lower bounds in the tests rely on this.
    return (plat::counter_ticks() - since) / (plat::counter_frequency / 1000);
}

// A pipe whose ends are moved to the given descriptor numbers.
struct pipe_at {
    // A value of -1 means no descriptor is owned, and the destructor skips it. If pipe2 fails,
    // both ends keep that value.
    int read_end = -1, write_end = -1;

    pipe_at(int read_fd = -1, int write_fd = -1)
    {
        int fds[2];
        if (pipe2(fds, O_CLOEXEC) != 0)
            return;
        read_end = move_to(fds[0], read_fd);
        write_end = move_to(fds[1], write_fd);
    }
    ~pipe_at()
    {
        if (read_end >= 0)
            close(read_end);
        if (write_end >= 0)
            close(write_end);
    }
    static int move_to(int fd, int wanted)
    {
        // A negative wish keeps the number the kernel chose.
        if (wanted < 0)
            return fd;
        // dup3 does not carry the close-on-exec flag over, so it is given again. The old number
        // must then be closed: a second descriptor on the write end would keep the pipe open after
        // close_write, and the reader would not see the end.
        int moved = dup3(fd, wanted, O_CLOEXEC);
        close(fd);
        return moved;
    }
    void close_write()
    {
        close(write_end);
        // Forgetting the number keeps the destructor from closing it a second time, when it might
        // already belong to another file.
        write_end = -1;
    }
};

} // namespace

TEST(poll_set, descriptor_above_1023)
{
    // The media engine holds thousands of sockets; descriptor numbers far
    // above 1023 must work.
    rlimit limit;
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &limit), 0);
    // A descriptor number must be below the soft limit, so 2100 leaves room for 2049.
    if (limit.rlim_cur < 2100) {
        rlimit raised = limit;
        raised.rlim_cur = 2100;
        if (raised.rlim_max < raised.rlim_cur)
            raised.rlim_max = raised.rlim_cur; // needs privilege
        if (setrlimit(RLIMIT_NOFILE, &raised) != 0)
            GTEST_SKIP() << "cannot raise the descriptor limit to 2100";
    }
    pipe_at p(1500, 2049);
    ASSERT_EQ(p.read_end, 1500);
    ASSERT_EQ(p.write_end, 2049);

    plat::poll_set set;
    pipe_at low;                              // a low descriptor in the same set
    std::size_t quiet = set.add(low.read_end, true, false);
    std::size_t high = set.add(p.read_end, true, false);
    std::size_t out = set.add(p.write_end, false, true);
    ASSERT_EQ(set.size(), 3u);

    EXPECT_EQ(set.wait(0), 1);                // only the write end is ready
    EXPECT_FALSE(set.readable(high));
    EXPECT_TRUE(set.writable(out));
    EXPECT_FALSE(set.readable(quiet));

    ASSERT_EQ(write(p.write_end, "x", 1), 1);
    // The write end is still writable with one byte in the pipe, and the read end now has data,
    // which makes two.
    EXPECT_EQ(set.wait(1000), 2);
    EXPECT_TRUE(set.readable(high));
    EXPECT_TRUE(set.readable_fd(1500));
    EXPECT_TRUE(set.writable_fd(2049));
    EXPECT_FALSE(set.readable(quiet));
    EXPECT_FALSE(set.readable_fd(77)) << "not in the set";
    // Lowering the limit does not close descriptors already open above it, so p can still be
    // closed normally at the end of the scope.
    setrlimit(RLIMIT_NOFILE, &limit);
}

TEST(poll_set, wait_times_out_within_bounds)
{
    pipe_at p;
    plat::poll_set set;
    set.add(p.read_end, true, false);
    for (int timeout : {0, 50}) {
        int64_t start = plat::counter_ticks();
        EXPECT_EQ(set.wait(timeout), 0);
        int64_t waited = elapsed_ms(start);
        EXPECT_GE(waited, timeout);
        EXPECT_LT(waited, timeout + 2000);
        EXPECT_FALSE(set.readable(0));
    }
    // An empty set just waits.
    plat::poll_set empty;
    int64_t start = plat::counter_ticks();
    EXPECT_EQ(empty.wait(30), 0);
    EXPECT_GE(elapsed_ms(start), 30);
}

// The wait to the microsecond: never shorter than asked, and data ends it.
TEST(poll_set, wait_us_times_out_within_bounds_and_sees_data)
{
    pipe_at p;
    plat::poll_set set;
    set.add(p.read_end, true, false);
    for (int64_t timeout_us : {int64_t(0), int64_t(1500), int64_t(20'000)}) {
        const int64_t start = plat::counter_ticks();
        EXPECT_EQ(set.wait_us(timeout_us), 0);
        // This takes a tick to be one nanosecond: 1,500,000 ticks give 1500. elapsed_ms is too
        // coarse for a wait of 1500 microseconds.
        const int64_t waited_us = (plat::counter_ticks() - start) / 1000;
        EXPECT_GE(waited_us, timeout_us);
        EXPECT_LT(waited_us, timeout_us + 2'000'000);
        EXPECT_FALSE(set.readable(0));
    }
    ASSERT_EQ(write(p.write_end, "x", 1), 1);
    EXPECT_EQ(set.wait_us(5'000'000), 1);
    EXPECT_TRUE(set.readable(0));
}

TEST(poll_set, interest_decides_what_is_reported)
{
    pipe_at a, b;
    ASSERT_EQ(write(a.write_end, "x", 1), 1);
    plat::poll_set set;
    std::size_t write_only = set.add(a.read_end, false, true);  // data waits, but not asked for
    std::size_t read_only = set.add(b.write_end, true, false);  // writable, but not asked for
    EXPECT_EQ(set.wait(0), 0);
    EXPECT_FALSE(set.readable(write_only));
    EXPECT_FALSE(set.writable(read_only));

    // Next round: clear and add again with the other interest.
    set.clear();
    EXPECT_EQ(set.size(), 0u);
    // The byte written to a was not read, so swapping the two interests is enough to turn the
    // count from 0 to 2.
    std::size_t r = set.add(a.read_end, true, false);
    std::size_t w = set.add(b.write_end, false, true);
    EXPECT_EQ(set.wait(0), 2);
    EXPECT_TRUE(set.readable(r));
    EXPECT_TRUE(set.writable(w));
}

TEST(poll_set, hang_up_and_bad_descriptor_count_as_ready)
{
    pipe_at p;
    int closed_fd = dup(p.read_end);   // a number that is not open any more
    ASSERT_GE(closed_fd, 0);
    // The number is free for reuse from here on. Nothing may open a descriptor before the wait, or
    // the entry would name a valid file.
    close(closed_fd);

    // With its only write end closed and no data in it, the pipe reports a hang-up rather than
    // input.
    p.close_write();
    plat::poll_set set;
    std::size_t eof = set.add(p.read_end, true, false);
    std::size_t bad = set.add(closed_fd, true, true);
    // The bad descriptor was added for reading and writing but counts once, as the result counts
    // entries and not events.
    EXPECT_EQ(set.wait(1000), 2);
    EXPECT_TRUE(set.readable(eof)) << "the read that follows sees the end";
    EXPECT_FALSE(set.failed(eof));
    char c;
    EXPECT_EQ(read(p.read_end, &c, 1), 0);
    EXPECT_TRUE(set.failed(bad));
    EXPECT_TRUE(set.readable(bad));
    EXPECT_TRUE(set.writable(bad));
}

namespace {
void on_alarm(int) {}
} // namespace

TEST(poll_set, signal_does_not_end_wait_early)
{
    struct sigaction action {}, saved{};
    action.sa_handler = on_alarm;   // no SA_RESTART: poll sees EINTR
    sigemptyset(&action.sa_mask);
    ASSERT_EQ(sigaction(SIGALRM, &action, &saved), 0);
    itimerval timer{};
    // The interval stays zero, so the timer does not repeat.
    timer.it_value.tv_usec = 20000; // one alarm after 20 ms
    ASSERT_EQ(setitimer(ITIMER_REAL, &timer, nullptr), 0);

    pipe_at p;
    plat::poll_set set;
    set.add(p.read_end, true, false);
    int64_t start = plat::counter_ticks();
    // The alarm falls about 20 ms into the wait. A wait that gave up on EINTR would return near 20
    // and miss the lower bound of 150.
    EXPECT_EQ(set.wait(150), 0);
    int64_t waited = elapsed_ms(start);
    // The alarm must have fired before this: the default action of SIGALRM ends the process.
    sigaction(SIGALRM, &saved, nullptr);
    EXPECT_GE(waited, 150);
    EXPECT_LT(waited, 3000);
}

TEST(poll_set, threads_wait_wakes_when_data_arrives)
{
    pipe_at p;
    plat::poll_set set;
    set.add(p.read_end, true, false);
    // The thread uses p by reference, so it is joined before p goes away. Up to the join only
    // EXPECT checks are used, because an early return would destroy a joinable thread and end the
    // process.
    std::thread writer([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        ASSERT_EQ(write(p.write_end, "x", 1), 1);
    });
    int64_t start = plat::counter_ticks();
    // The limit of 20 s lies far above the 5 s checked below, so a wait that merely ran out cannot
    // pass as a wake-up.
    EXPECT_EQ(set.wait(20000), 1);
    EXPECT_LT(elapsed_ms(start), 5000);
    EXPECT_TRUE(set.readable(0));
    writer.join();
}

// Lookups by descriptor follow each round: a descriptor of an earlier round
// is not in the next one; the first entry of a descriptor answers.
TEST(poll_set, lookups_by_descriptor_follow_each_round)
{
    pipe_at a, b;
    ASSERT_EQ(write(a.write_end, "x", 1), 1);
    plat::poll_set set;
    set.add(a.read_end, true, false);
    set.add(b.read_end, true, false);
    EXPECT_EQ(set.index_of(a.read_end), 0);
    EXPECT_EQ(set.index_of(b.read_end), 1);
    EXPECT_EQ(set.wait(1000), 1);
    EXPECT_TRUE(set.readable_fd(a.read_end));
    EXPECT_FALSE(set.readable_fd(b.read_end));

    set.clear();
    set.add(b.read_end, true, false);
    set.add(b.read_end, false, true); // a second entry of the same descriptor
    EXPECT_EQ(set.index_of(a.read_end), -1);
    EXPECT_EQ(set.index_of(b.read_end), 0);
    // The byte in a is still unread, but a is not in this round. Neither entry of b is ready: its
    // pipe is empty, and a read end does not become writable.
    EXPECT_EQ(set.wait(0), 0);
    EXPECT_FALSE(set.readable_fd(a.read_end));
    EXPECT_EQ(set.index_of(-1), -1);
    // 1048576 was not added, and a lookup that far beyond the numbers in the set must still answer
    // -1.
    EXPECT_EQ(set.index_of(1 << 20), -1);
}

} // namespace poll_set_test_cpp

#include "plat/thread.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <sched.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "plat/neighbours.h"
#include "plat/semaphore.h"

namespace thread_test_cpp {

using namespace pbx;

namespace {

struct probe {
    std::atomic<uint32_t> seen_tid{0};
    plat::semaphore go;
    plat::semaphore stopped;
};

void run_probe(void* arg)
{
    auto* p = static_cast<probe*>(arg);
    p->seen_tid = plat::current_thread_id();
    p->go.wait(-1);
    p->stopped.release();
}

std::vector<std::string> logged;
void collect_log(int level, const char* text)
{
    logged.push_back(std::to_string(level) + " " + text);
}

// The lowest CPU of a mask.
uint64_t lowest_bit(uint64_t mask)
{
    return mask & (~mask + 1);
}

} // namespace

TEST(thread, threads_start_runs_function_and_join_waits)
{
    probe p;
    plat::thread t;
    EXPECT_FALSE(t.join()) << "nothing started yet";
    ASSERT_EQ(t.start(run_probe, &p), 0);
    EXPECT_TRUE(t.running());
    EXPECT_EQ(t.start(run_probe, &p), EBUSY);
    // The id is known as soon as start returns, before the thread ran far.
    EXPECT_NE(t.id(), 0u);
    EXPECT_NE(t.id(), plat::current_thread_id());
    p.go.release();
    EXPECT_TRUE(t.join());
    EXPECT_FALSE(t.running());
    EXPECT_EQ(p.seen_tid.load(), t.id());
    EXPECT_TRUE(p.stopped.wait(0));
}

// The kernel's name of a thread of this process.
std::string task_name(uint32_t tid)
{
    std::string path = "/proc/self/task/" + std::to_string(tid) + "/comm";
    FILE* f = fopen(path.c_str(), "r");
    if (!f)
        return "";
    char line[64] = {};
    if (!fgets(line, sizeof line, f))
        line[0] = 0;
    fclose(f);
    std::string name(line);
    if (!name.empty() && name.back() == '\n')
        name.pop_back();
    return name;
}

TEST(thread, names_are_seen_by_the_kernel_and_cut_to_fifteen_bytes)
{
    plat::thread idle;
    EXPECT_FALSE(idle.set_name("early")) << "no thread yet";
    struct case_ {
        const char* name;
        const char* seen;
    } cases[] = {
        {"sip-timer", "sip-timer"},
        {"a-name-far-too-long-for-it", "a-name-far-too-"},
    };
    for (const case_& c : cases) {
        probe p;
        plat::thread t;
        ASSERT_EQ(t.start(run_probe, &p), 0);
        EXPECT_TRUE(t.set_name(c.name));
        EXPECT_EQ(task_name(t.id()), c.seen);
        p.go.release();
        t.join();
    }
}

TEST(thread, ids_of_thread_and_process)
{
    EXPECT_EQ(plat::process_id(), uint32_t(getpid()));
    // The main thread's id is the process id on Linux.
    EXPECT_EQ(plat::current_thread_id(), uint32_t(getpid()));
}

// Runs in a child process that starts at normal priority (a test runner
// started with nice is put back when it can be: as root) and then has no
// right to raise priorities. Lowering a thread needs no right, and it
// changes that thread alone.
[[noreturn]] void lower_priority_child()
{
    if (getuid() == 0 && (setpriority(PRIO_PROCESS, 0, 0) != 0 || setuid(65534) != 0))
        _exit(10);
    rlimit limit{0, 0};
    setrlimit(RLIMIT_NICE, &limit);
    errno = 0;
    const int before = getpriority(PRIO_PROCESS, 0);
    if (errno != 0 || before >= 10) {
        fprintf(stderr, "the test runs at nice %d without the right to lower it: no lower priority to ask for\n",
                before);
        _exit(11);
    }
    probe p;
    plat::thread t;
    if (t.start(run_probe, &p) != 0)
        _exit(12);
    if (!t.set_priority(plat::thread_priority::lowest, "refused"))
        _exit(13);
    errno = 0;
    const int nice_now = getpriority(PRIO_PROCESS, id_t(t.id()));
    if (errno != 0 || nice_now <= before) {
        fprintf(stderr, "the thread runs at nice %d, the caller at %d\n", nice_now, before);
        _exit(14);
    }
    if (getpriority(PRIO_PROCESS, 0) != before) {
        fprintf(stderr, "the caller's priority changed\n");
        _exit(15);
    }
    // idle: the background policy, also without a right; the caller keeps
    // its own. Going back from it needs the right the child lacks.
    if (!t.set_priority(plat::thread_priority::idle, "refused"))
        _exit(17);
    if (sched_getscheduler(pid_t(t.id())) != SCHED_IDLE || sched_getscheduler(0) != SCHED_OTHER) {
        fprintf(stderr, "idle gave the thread policy %d, the caller %d\n", sched_getscheduler(pid_t(t.id())),
                sched_getscheduler(0));
        _exit(18);
    }
    if (t.set_priority(plat::thread_priority::normal, nullptr) || sched_getscheduler(pid_t(t.id())) != SCHED_IDLE)
        _exit(19);
    p.go.release();
    if (!p.stopped.wait(5000) || !t.join())
        _exit(16);
    _exit(0);
}

TEST(thread, threads_lower_priority_is_granted)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(lower_priority_child(), testing::ExitedWithCode(0), "");
}

// Runs in a child process: drops the right to raise priorities, then asks
// for a higher one. The request is refused, logged once, and the thread
// keeps running.
[[noreturn]] void refused_priority_child()
{
    if (getuid() == 0 && setuid(65534) != 0)
        _exit(10);
    rlimit limit{0, 0};
    setrlimit(RLIMIT_NICE, &limit);
    plat::neighbours.log = collect_log;
    probe p;
    plat::thread t;
    if (t.start(run_probe, &p) != 0)
        _exit(11);
    if (t.set_priority(plat::thread_priority::time_critical, "Could not set thread priority for RTP thread"))
        _exit(12);
    if (logged.size() != 1 || logged[0] != "0 Could not set thread priority for RTP thread")
        _exit(13);
    if (t.set_priority(plat::thread_priority::highest, nullptr) || logged.size() != 1)
        _exit(14);
    p.go.release();
    if (!p.stopped.wait(5000) || !t.join())
        _exit(15);
    _exit(0);
}

TEST(thread, refused_priority_is_logged_and_thread_goes_on)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(refused_priority_child(), testing::ExitedWithCode(0), "");
}

TEST(thread, threads_affinity_of_calling_thread)
{
    uint64_t allowed = plat::current_cpu_mask();
    ASSERT_NE(allowed, 0u);
    EXPECT_EQ(allowed & ~plat::system_cpu_mask(), 0u);
    uint64_t one = lowest_bit(allowed);
    int error = -1;
    uint64_t seen = 0;
    int cpu = -1;
    // In a thread of its own, so that the test process keeps its CPUs.
    std::thread t([&] {
        error = plat::set_thread_affinity(one);
        seen = plat::current_cpu_mask();
        cpu = sched_getcpu();
    });
    t.join();
    EXPECT_EQ(error, 0);
    EXPECT_EQ(seen, one);
    EXPECT_EQ(uint64_t(1) << cpu, one);
    EXPECT_EQ(plat::current_cpu_mask(), allowed);
    EXPECT_EQ(plat::set_thread_affinity(0), EINVAL);
    EXPECT_EQ(plat::current_cpu_mask(), allowed);
}

// Runs in a child process: the mask reaches a thread that already runs.
[[noreturn]] void process_affinity_child()
{
    probe p;
    plat::thread t;
    if (t.start(run_probe, &p) != 0)
        _exit(11);
    uint64_t one = lowest_bit(plat::current_cpu_mask());
    if (plat::set_process_affinity(one) != 0)
        _exit(12);
    cpu_set_t set;
    if (sched_getaffinity(pid_t(t.id()), sizeof set, &set) != 0 || CPU_COUNT(&set) != 1)
        _exit(13);
    if (plat::current_cpu_mask() != one)
        _exit(14);
    p.go.release();
    t.join();
    _exit(0);
}

TEST(thread, process_affinity_reaches_every_thread)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(process_affinity_child(), testing::ExitedWithCode(0), "");
}

} // namespace thread_test_cpp

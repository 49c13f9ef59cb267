#include "app/threads.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <dirent.h>
#include <fstream>
#include <set>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <sys/resource.h>
#include <unistd.h>

#include "app/neighbours.h"
#include "bus/queues.h"
#include "bus/tlv.h"
#include "core/callback.h"
#include "core/logging.h"
#include "core/memory_pool.h"
#include "core/settings_reader.h"
#include "core/text_of.h"
#include "core/timeout.h"
#include "core/usage.h"
#include "db/setting_changes.h"
#include "net/ip_utils.h"
#include "plat/neighbours.h"
#include "plat/semaphore.h"
#include "support/log_capture.h"

namespace threads_test_cpp {

using namespace pbx;

namespace {

// The log of the running test.
std::unique_ptr<test_support::log_capture> capture;

// ---- the order of start_threads ----

std::vector<std::string> started;
shared_string thread_level_text;

const char* priority_name(plat::thread_priority p)
{
    switch (p) {
    case plat::thread_priority::time_critical: return "time_critical";
    case plat::thread_priority::highest: return "highest";
    default: return "other";
    }
}

int record_start(plat::thread&, plat::thread_function, const char* name)
{
    started.push_back(std::string("start ") + name + (single_thread_mode.load() ? " single" : ""));
    return 0;
}

bool record_priority(plat::thread&, plat::thread_priority p, const char* refusal)
{
    started.push_back(std::string("priority ") + priority_name(p) + " / " + refusal);
    return true;
}

shared_string read_thread_level(int index)
{
    return index == setting_thread_level ? thread_level_text : shared_string();
}

void media_file_body(void*) {}

// Everything start_threads changes, put back afterwards.
class start_state {
public:
    start_state()
        : calls_(thread_start), reader_(ctrl_read_registry), neighbours_(app_neighbours),
          single_(single_thread_mode.load()), ctrl_level_(ctrl_run_mutex.trace_level),
          srv_level_(srv_run_mutex.trace_level), log_level_(log_lock.trace_level), ip_level_(utils_mutex.trace_level)
    {
    }
    ~start_state()
    {
        thread_start = calls_;
        ctrl_read_registry = reader_;
        app_neighbours = neighbours_;
        single_thread_mode = single_;
        ctrl_run_mutex.trace_level = ctrl_level_;
        srv_run_mutex.trace_level = srv_level_;
        log_lock.trace_level = log_level_;
        utils_mutex.trace_level = ip_level_;
    }

private:
    thread_start_calls calls_;
    settings_reader reader_;
    operations_neighbours neighbours_;
    bool single_;
    uint32_t ctrl_level_, srv_level_, log_level_, ip_level_;
};

} // namespace

TEST(threads, thread_level_gives_the_four_lock_levels)
{
    struct case_ {
        const char* text;
        uint32_t ctrl, srv, log, ip;
    } cases[] = {
        {"ctrl=2 srv=1", 2, 1, 0, 0},
        {"ctrl=1 ctrl=2", 2, 0, 0, 0},
        {"ctrl", 0, 0, 0, 0},
        {"ctrl=2 ctrl", 0, 0, 0, 0},
        {"bw=3 str=3", 0, 0, 0, 0},
        {"  log=3   ip=1 other=9 ", 0, 0, 3, 1},
        {"ctrl=x srv=-2", 0, 0, 0, 0},
        {"", 0, 0, 0, 0},
    };
    for (const case_& c : cases) {
        const lock_trace_levels l = parse_thread_level(shared_string(c.text));
        EXPECT_EQ(l.ctrl, c.ctrl) << c.text;
        EXPECT_EQ(l.srv, c.srv) << c.text;
        EXPECT_EQ(l.log, c.log) << c.text;
        EXPECT_EQ(l.ip, c.ip) << c.text;
    }

    start_state state;
    ctrl_run_mutex.trace_level = 7;
    set_lock_trace_levels(shared_string("srv=1 log=2 ip=3"));
    EXPECT_EQ(ctrl_run_mutex.trace_level, 0u) << "a name that is not there gets 0";
    EXPECT_EQ(srv_run_mutex.trace_level, 1u);
    EXPECT_EQ(log_lock.trace_level, 2u);
    EXPECT_EQ(utils_mutex.trace_level, 3u);
}

TEST(threads, start_threads_names_the_mutexes_then_starts_in_order)
{
    start_state state;
    started.clear();
    thread_start = {record_start, record_priority};
    thread_level_text = shared_string("ctrl=2 srv=1");
    ctrl_read_registry = read_thread_level;
    app_neighbours.media_file_thread = media_file_body;
    single_thread_mode = true;

    start_threads();

    EXPECT_EQ(started, (std::vector<std::string>{
                           "start rtp",
                           "start sip",
                           "start sip-timer",
                           "priority time_critical / Could not set thread priority for RTP thread",
                           "priority highest / Could not set thread priority for SIP thread",
                           "priority highest / Could not set thread priority for SIP timer thread",
                           "start ctrl-timer",
                           "priority highest / Could not set thread priority for cthread_func thread",
                           "start log",
                           "start media-file",
                       }))
        << "single_thread_mode is cleared before the first thread";
    EXPECT_STREQ(ctrl_run_mutex.name, "ctrl_run_mutex");
    EXPECT_STREQ(srv_run_mutex.name, "srv_run_mutex");
    EXPECT_EQ(ctrl_run_mutex.trace_level, 2u);
    EXPECT_EQ(srv_run_mutex.trace_level, 1u);

    // Without a media file worker there is no such thread.
    started.clear();
    app_neighbours.media_file_thread = nullptr;
    start_threads();
    EXPECT_EQ(started.back(), "start log");
}

namespace {

// The names of this process's threads.
std::multiset<std::string> task_names()
{
    std::multiset<std::string> names;
    DIR* dir = opendir("/proc/self/task");
    if (!dir)
        return names;
    while (dirent* e = readdir(dir)) {
        if (e->d_name[0] == '.')
            continue;
        std::ifstream in(std::string("/proc/self/task/") + e->d_name + "/comm");
        std::string name;
        std::getline(in, name);
        names.insert(name);
    }
    closedir(dir);
    return names;
}

std::atomic<int> timers_run{0};
void count_timer() { ++timers_run; }

plat::semaphore& media_file_idle()
{
    static plat::semaphore s(0, 1);
    return s;
}
void idle_media_file_body(void*) { media_file_idle().wait(-1); }

// In a child process without the right to raise priorities: the real
// threads start, each refusal is logged once, and the threads run on.
[[noreturn]] void real_start_child()
{
    if (getuid() == 0 && setuid(65534) != 0)
        _exit(10);
    rlimit limit{0, 0};
    setrlimit(RLIMIT_NICE, &limit);
    capture = std::make_unique<test_support::log_capture>(log_category_general, 5);
    plat::neighbours.log = log_platform_line;
    app_neighbours.media_file_thread = idle_media_file_body;
    ipv6_enabled = false;

    start_threads();

    // The timer threads serve their queues.
    timeout control, server;
    control.callback(ctrl_timer_queue, 0, callback_argument(count_timer));
    server.callback(srv_timer_queue, 0, callback_argument(count_timer));
    for (int i = 0; i < 5000 && timers_run < 2; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    if (timers_run != 2)
        _exit(11);
    if (single_thread_mode)
        _exit(12);
    const std::multiset<std::string> names = task_names();
    for (const char* name : {"rtp", "sip", "sip-timer", "ctrl-timer", "log", "media-file"})
        if (names.count(name) != 1)
            _exit(13);
    for (const char* line : {"0 Could not set thread priority for RTP thread",
                             "0 Could not set thread priority for SIP thread",
                             "0 Could not set thread priority for SIP timer thread",
                             "0 Could not set thread priority for cthread_func thread"})
        if (capture->count(line) != 1)
            _exit(14);
    if (!capture->has("5 Starting threads"))
        _exit(15);
    _exit(0);
}

} // namespace

TEST(threads, real_threads_start_named_and_run_on_after_a_refused_priority)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(real_start_child(), testing::ExitedWithCode(0), "");
}

// ---- the control timer thread ----

namespace {

// The control timer loop on a thread of its own for one test.
class control_loop {
public:
    control_loop()
    {
        single_ = single_thread_mode.load();
        single_thread_mode = false;
        thread_ = std::thread([this] { run_control_timer_loop(&stop_); });
    }
    ~control_loop()
    {
        stop_ = true;
        timeout wake;
        wake.callback(ctrl_timer_queue, 0, callback_argument());
        thread_.join();
        wake.clear();
        single_thread_mode = single_;
    }

private:
    std::atomic<bool> stop_{false};
    std::thread thread_;
    bool single_ = true;
};

bool wait_for(const std::atomic<int>& value, int wanted)
{
    for (int i = 0; i < 5000 && value.load() < wanted; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return value.load() >= wanted;
}

std::atomic<int> runs{0};
std::string seen;  // written by the loop's thread, read after it ran

timeout first_timer, second_timer;

void second()
{
    // The first callback's post was handed over before this pass: the
    // drain of pbxsrv_queue is armed on the server's queue.
    seen = "queued " + std::to_string(bus_queue_size(pbxsrv_queue)) + ", drain armed " +
           std::to_string(srv_timer_queue.size());
    ++runs;
}

void first()
{
    tlv_builder b;
    b.add(4, "name");
    pbxsrv_post(b.message(23));
    second_timer.callback(ctrl_timer_queue, 0, callback_argument(second));
    ++runs;
}

void inside_scope()
{
    // Held: the mutex can be released (and is taken again).
    const bool held = ctrl_run_mutex.unlock("threads test", 1);
    if (held)
        ctrl_run_mutex.lock("threads test", 2);
    seen = text_of(current_usage_label()) + (held ? " held" : " not held");
    ++runs;
}

} // namespace

TEST(threads, control_loop_threads_run_a_zero_delay_timer_after_the_flush_of_its_posts)
{
    runs = 0;
    seen.clear();
    {
        control_loop loop;
        // An empty queue: the loop waits with the mutex released.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        ctrl_run_mutex.lock("threads test", 1);
        first_timer.callback(ctrl_timer_queue, 0, callback_argument(first));
        ctrl_run_mutex.unlock("threads test", 2);
        EXPECT_TRUE(wait_for(runs, 2));
    }
    EXPECT_EQ(seen, "queued 1, drain armed 1");
    // The server half is not running here: drain by hand.
    srv_timer_queue.next();
    EXPECT_EQ(bus_queue_size(pbxsrv_queue), 0u);
}

TEST(threads, control_loop_threads_run_callbacks_under_the_mutex_in_a_usage_scope)
{
    runs = 0;
    seen.clear();
    {
        control_loop loop;
        // While the test holds the mutex no callback runs.
        ctrl_run_mutex.lock("threads test", 1);
        first_timer.callback(ctrl_timer_queue, 0, callback_argument(inside_scope));
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        EXPECT_EQ(runs.load(), 0);
        ctrl_run_mutex.unlock("threads test", 2);
        EXPECT_TRUE(wait_for(runs, 1));
    }
    EXPECT_EQ(seen, "Cthread timeout held");
}

} // namespace threads_test_cpp

/*
 * Starts, joins and tunes threads, and reads and sets CPU affinity as 64-bit masks, in which CPUs
 * numbered 64 and up have no place. start lends a record on its own stack to the new thread, which
 * writes its kernel id there and signals a semaphore; start waits for that, so the id is known
 * when it returns. Priority is a scheduling policy plus a nice value, both applied through that
 * id.
 */
#include "plat/thread.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <sched.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <unistd.h>

#include "plat/neighbours.h"
#include "plat/semaphore.h"

namespace pbx::plat {

namespace {

struct start_record {
    thread_function function;
    void* argument;
    uint32_t tid;
    semaphore ready;
};

void* thread_entry(void* p)
{
    auto* start = static_cast<start_record*>(p);
    // Copied out before the signal, since start may return after it and the record goes with its
    // stack frame.
    thread_function function = start->function;
    void* argument = start->argument;
    start->tid = current_thread_id();
    start->ready.release();
    // From here on the record belongs to the starting thread again.
    function(argument);
    return nullptr;
}

int nice_value(thread_priority priority)
{
    switch (priority) {
    case thread_priority::idle: return 19;
    case thread_priority::lowest: return 10;
    case thread_priority::below_normal: return 5;
    case thread_priority::normal: return 0;
    case thread_priority::above_normal: return -5;
    case thread_priority::highest: return -10;
    case thread_priority::time_critical: return -15;
    }
    return 0;
}

uint64_t mask_of(const cpu_set_t& set)
{
    uint64_t mask = 0;
    for (int cpu = 0; cpu < 64; ++cpu)
        if (CPU_ISSET(cpu, &set))
            mask |= uint64_t(1) << cpu;
    return mask;
}

cpu_set_t set_of(uint64_t mask)
{
    cpu_set_t set;
    CPU_ZERO(&set);
    for (int cpu = 0; cpu < 64; ++cpu)
        if (mask & (uint64_t(1) << cpu))
            CPU_SET(cpu, &set);
    return set;
}

// The thread's policy: SCHED_IDLE for idle, SCHED_OTHER (the nice values)
// for the rest; nothing when it has that policy already. 0 or -1.
int set_policy(uint32_t tid, thread_priority priority)
{
    const int wanted = priority == thread_priority::idle ? SCHED_IDLE : SCHED_OTHER;
    if (sched_getscheduler(pid_t(tid)) == wanted)
        return 0;
    // Both policies require a static priority of 0; the nice value ranks threads within
    // SCHED_OTHER.
    const sched_param none{};
    return sched_setscheduler(pid_t(tid), wanted, &none);
}

} // namespace

thread::~thread()
{
    // A thread that was not joined runs on; detaching lets the system free its resources when it
    // ends.
    if (started_)
        pthread_detach(handle_);
}

int thread::start(thread_function function, void* argument)
{
    if (started_)
        return EBUSY;
    start_record record{function, argument, 0, semaphore(0, 1)};
    int r = pthread_create(&handle_, nullptr, thread_entry, &record);
    if (r != 0)
        return r;
    // Waits without limit, because the record must outlive the new thread's use of it.
    record.ready.wait(-1);
    tid_ = record.tid;
    started_ = true;
    return 0;
}

bool thread::join()
{
    if (!started_)
        return false;
    // Cleared before the join, so a second join returns false and the destructor does not detach a
    // joined handle.
    started_ = false;
    return pthread_join(handle_, nullptr) == 0;
}

bool thread::set_priority(thread_priority priority, const char* refusal_text)
{
    // On Linux, setpriority with a thread id acts on that thread alone, not on the whole process.
    if (started_ && set_policy(tid_, priority) == 0 &&
        setpriority(PRIO_PROCESS, id_t(tid_), nice_value(priority)) == 0)
        return true;
    if (refusal_text)
        neighbours.log(0, refusal_text);
    return false;
}

bool thread::set_name(const char* name)
{
    if (!started_ || name == nullptr)
        return false;
    // Linux takes names of at most 15 bytes plus the zero and refuses longer ones, so the name is
    // cut to fit.
    char cut[16];
    snprintf(cut, sizeof cut, "%s", name);
    return pthread_setname_np(handle_, cut) == 0;
}

uint32_t current_thread_id()
{
    return uint32_t(gettid());
}

uint32_t process_id()
{
    return uint32_t(getpid());
}

uint64_t system_cpu_mask()
{
    long n = sysconf(_SC_NPROCESSORS_ONLN);
    if (n <= 0)
        return 1;
    // Shifting a 64-bit value by 64 is undefined, so full masks are handled apart; 4 CPUs give 0xF
    // below.
    if (n >= 64)
        return ~uint64_t(0);
    return (uint64_t(1) << n) - 1;
}

uint64_t current_cpu_mask()
{
    cpu_set_t set;
    if (sched_getaffinity(0, sizeof set, &set) != 0)
        return 0;
    return mask_of(set);
}

int set_thread_affinity(uint64_t mask)
{
    cpu_set_t set = set_of(mask);
    return sched_setaffinity(0, sizeof set, &set) == 0 ? 0 : errno;
}

int set_process_affinity(uint64_t mask)
{
    // Affinity belongs to each thread on Linux: apply it to every thread
    // of the process as listed in /proc/self/task.
    cpu_set_t set = set_of(mask);
    DIR* tasks = opendir("/proc/self/task");
    // Without the listing, the mask reaches just the calling thread.
    if (!tasks)
        return sched_setaffinity(0, sizeof set, &set) == 0 ? 0 : errno;
    int result = 0;
    while (dirent* entry = readdir(tasks)) {
        // Passes over "." and "..", which are not thread ids.
        if (entry->d_name[0] < '0' || entry->d_name[0] > '9')
            continue;
        pid_t tid = pid_t(strtol(entry->d_name, nullptr, 10));
        // A thread may end between the listing and this call, so ESRCH is no failure. The first
        // other error is kept for the result while the remaining threads still get the mask.
        if (sched_setaffinity(tid, sizeof set, &set) != 0 && errno != ESRCH && result == 0)
            result = errno;
    }
    closedir(tasks);
    return result;
}

int set_timer_slack(unsigned long nanoseconds)
{
    // Timer slack belongs to the calling thread; other running threads keep theirs.
    return prctl(PR_SET_TIMERSLACK, nanoseconds, 0, 0, 0) == 0 ? 0 : errno;
}

} // namespace pbx::plat

#pragma once
// Threads of the process: start and join, priority, CPU affinity, ids.
#include <cstdint>
#include <pthread.h>

namespace pbx::plat {

using thread_function = void (*)(void* argument);

// Scheduling priorities in the steps the rest of the system asks for. On
// Linux they map to nice values of the thread (normal = 0); raising above
// normal needs CAP_SYS_NICE or a raised RLIMIT_NICE. idle is background
// work that runs only on a processor nothing else wants (the SCHED_IDLE
// policy): any other thread that wakes takes the processor from it at
// once, where one at lowest may wait out the rest of its time slice. A
// thread at idle goes back to another priority only with the right to
// raise priorities.
enum class thread_priority { idle, lowest, below_normal, normal, above_normal, highest, time_critical };

// Owner record of one thread. The destructor lets a running thread go on
// alone (it is detached); join it first to wait for its end.
class thread {
public:
    thread() = default;
    ~thread();
    thread(const thread&) = delete;
    thread& operator=(const thread&) = delete;

    // Starts function(argument) on a new thread. Returns 0, or the error
    // number when the thread could not be created. Once it returns 0,
    // id() is valid.
    int start(thread_function function, void* argument);
    // Waits for the thread to end. False when there is no joinable thread.
    bool join();
    bool running() const { return started_; }
    // Kernel thread id of the started thread (0 before start).
    uint32_t id() const { return tid_; }

    // Asks for a priority. A refusal writes refusal_text (when not null) to
    // the platform log at level 0 and returns false; the thread keeps
    // running at its present priority.
    bool set_priority(thread_priority priority, const char* refusal_text);
    // Names the started thread (seen in /proc/<pid>/task/<tid>/comm, ps and
    // debuggers); the kernel keeps the first 15 bytes. False before start
    // or when the name is refused.
    bool set_name(const char* name);

private:
    pthread_t handle_{};
    uint32_t tid_ = 0;
    bool started_ = false;
};

// Kernel thread id of the calling thread (gettid).
uint32_t current_thread_id();
// Process id (getpid).
uint32_t process_id();

// CPU masks: bit i stands for CPU i (CPUs 0..63).
// The CPUs the system has online.
uint64_t system_cpu_mask();
// The CPUs the calling thread may run on.
uint64_t current_cpu_mask();
// Restricts the calling thread to the CPUs of mask. Returns 0 or the error
// number (EINVAL when mask names no usable CPU).
int set_thread_affinity(uint64_t mask);
// Restricts every thread of the process to the CPUs of mask. Returns 0 or
// the error number of the first thread that refused.
int set_process_affinity(uint64_t mask);
// The timer slack of the calling thread in nanoseconds (how late the kernel
// may end its timed waits to group wake-ups). Returns 0 or the error number.
int set_timer_slack(unsigned long nanoseconds);

} // namespace pbx::plat

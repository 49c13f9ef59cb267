#include "plat/word_wait.h"

#include <linux/futex.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

namespace pbx::plat {

static_assert(sizeof(std::atomic<uint32_t>) == sizeof(uint32_t) && std::atomic<uint32_t>::is_always_lock_free);

namespace {

uint32_t* word_address(std::atomic<uint32_t>& word)
{
    return reinterpret_cast<uint32_t*>(&word);
}

} // namespace

void word_wait(std::atomic<uint32_t>& word, uint32_t expected)
{
    // EAGAIN (the word changed) and EINTR both send the caller back to look.
    syscall(SYS_futex, word_address(word), FUTEX_WAIT_PRIVATE, expected, nullptr, nullptr, 0);
}

void word_wait_for(std::atomic<uint32_t>& word, uint32_t expected, int64_t timeout_ms)
{
    // A relative time: the kernel measures it on the monotonic clock.
    timespec limit{};
    limit.tv_sec = time_t(timeout_ms / 1000);
    limit.tv_nsec = long(timeout_ms % 1000) * 1'000'000;
    syscall(SYS_futex, word_address(word), FUTEX_WAIT_PRIVATE, expected, &limit, nullptr, 0);
}

void word_wake_one(std::atomic<uint32_t>& word)
{
    syscall(SYS_futex, word_address(word), FUTEX_WAKE_PRIVATE, 1, nullptr, nullptr, 0);
}

} // namespace pbx::plat

#pragma once
// Sleeping on a 32-bit word until another thread changes it and wakes the
// sleepers: the waiting half of a lock built on an atomic word. Only the
// sleeping goes through the kernel; the word's value is the lock's own
// business (its atomic operations order the memory).
#include <atomic>
#include <cstdint>

namespace pbx::plat {

// Sleeps while word holds expected: returns at once when it holds another
// value, else when woken, or now and then without cause; the caller looks
// at the word again.
void word_wait(std::atomic<uint32_t>& word, uint32_t expected);
// The same, sleeping at most timeout_ms milliseconds.
void word_wait_for(std::atomic<uint32_t>& word, uint32_t expected, int64_t timeout_ms);
// Wakes one thread sleeping on word, if any.
void word_wake_one(std::atomic<uint32_t>& word);

} // namespace pbx::plat

#pragma once
// Secure random bytes from the kernel's generator. There is no fallback:
// when the generator fails, the process ends with a message.
#include <cstddef>

namespace pbx::plat {

// Fills buf with n unpredictable bytes (getrandom). Aborts on failure.
void random_fill(void* buf, std::size_t n);

// The call behind random_fill, with getrandom's contract: bytes written, or
// -1 with errno set. Tests replace it to make the generator fail.
using random_source_function = long (*)(void* buf, std::size_t n, unsigned flags);
extern random_source_function random_source;

} // namespace pbx::plat

#pragma once
// A fuzz target's own checks of what the code under test gave: a failed
// check names its line and aborts, so the fuzzer keeps the input. Include
// it after every other header: check is a macro.
#include <cstdio>
#include <cstdlib>

namespace fuzz_check {

inline void check_at(bool condition, int line)
{
    if (condition)
        return;
    std::fprintf(stderr, "check failed at line %d\n", line);
    std::abort();
}

} // namespace fuzz_check

#define check(condition) fuzz_check::check_at((condition), __LINE__)

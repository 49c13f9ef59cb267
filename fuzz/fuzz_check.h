#pragma once
// A fuzz target's own checks of what the code under test gave: a failed
// check names its line and aborts, so the fuzzer keeps the input. A target
// takes it into its own namespace with "using fuzz_check::check;".
#include <cstdio>
#include <cstdlib>

namespace fuzz_check {

// The line is the caller's (the default argument is read where check is
// called), so no macro is needed: the test build compiles the targets in
// batches, where a macro would reach the files after this one.
inline void check(bool condition, int line = __builtin_LINE())
{
    if (condition)
        return;
    std::fprintf(stderr, "check failed at line %d\n", line);
    std::abort();
}

} // namespace fuzz_check

#include "plat/secure_random.h"

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/random.h>
#include <unistd.h>

namespace pbx::plat {

namespace {

long kernel_random(void* buf, std::size_t n, unsigned flags)
{
    return ::getrandom(buf, n, flags);
}

[[noreturn]] void random_failed(int error)
{
    char line[160];
    int n = snprintf(line, sizeof line, "random: the kernel's random generator failed (%s); stopping\n",
                     strerror(error));
    if (n > 0) {
        ssize_t r = ::write(2, line, size_t(n) < sizeof line ? size_t(n) : sizeof line - 1);
        (void)r;
    }
    abort();
}

} // namespace

random_source_function random_source = kernel_random;

void random_fill(void* buf, std::size_t n)
{
    auto* p = static_cast<unsigned char*>(buf);
    while (n > 0) {
        long got = random_source(p, n, 0);
        if (got < 0) {
            if (errno == EINTR)
                continue;
            random_failed(errno);
        }
        if (got == 0)
            random_failed(EIO);
        p += got;
        n -= std::size_t(got);
    }
}

} // namespace pbx::plat

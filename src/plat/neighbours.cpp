#include "plat/neighbours.h"

#include <string.h>
#include <unistd.h>

namespace pbx::plat {

namespace {

void log_to_stderr(int, const char* text)
{
    // One write per line, so that lines of different threads do not mix.
    char line[512];
    size_t n = strlen(text);
    if (n > sizeof line - 8)
        n = sizeof line - 8;
    memcpy(line, "plat: ", 6);
    memcpy(line + 6, text, n);
    line[6 + n] = '\n';
    ssize_t r = ::write(2, line, 7 + n);
    (void)r;
}

} // namespace

plat_neighbours neighbours = {log_to_stderr};

} // namespace pbx::plat

#pragma once
// Runs a shell command (openssl making keys and certificates for the
// benchmarks) and gives its standard output.
#include <cstdio>
#include <string>

namespace bench_support {

inline std::string run(const std::string& command)
{
    std::string out;
    FILE* f = popen(command.c_str(), "r");
    char buf[4096];
    size_t n;
    while (f && (n = fread(buf, 1, sizeof buf, f)) > 0)
        out.append(buf, n);
    if (f)
        pclose(f);
    return out;
}

} // namespace bench_support

#pragma once
// Runs python3 as a real peer for the format tests: a program and an input
// file in a fresh temporary folder; gives standard output and error.

#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>
#include <vector>

namespace pbx_test {

inline std::string run_python(const std::string& program, const std::string& input) {
    char dir_template[] = "/tmp/python_peer_XXXXXX";
    const char* dir = mkdtemp(dir_template);
    if (!dir) return "mkdtemp failed";
    const std::string script = std::string(dir) + "/peer.py", in = std::string(dir) + "/input";
    for (const auto& [path, bytes] : {std::pair{script, program}, std::pair{in, input}}) {
        if (FILE* f = fopen(path.c_str(), "wb")) {
            fwrite(bytes.data(), 1, bytes.size(), f);
            fclose(f);
        }
    }
    // Debian's python3 (deps/debian-packages.txt); a version manager's shim
    // earlier in PATH only adds start-up time.
    const char* python = access("/usr/bin/python3", X_OK) == 0 ? "/usr/bin/python3" : "python3";
    const std::string command = std::string(python) + " " + script + " " + in + " 2>&1";
    std::string out;
    if (FILE* p = popen(command.c_str(), "r")) {
        char buf[4096];
        size_t n;
        while ((n = fread(buf, 1, sizeof(buf), p)) > 0) out.append(buf, n);
        pclose(p);
    }
    std::remove(script.c_str());
    std::remove(in.c_str());
    rmdir(dir);
    return out;
}

inline std::vector<std::string> lines_of(const std::string& s) {
    std::vector<std::string> out;
    size_t start = 0;
    for (size_t nl; (nl = s.find('\n', start)) != std::string::npos; start = nl + 1)
        out.push_back(s.substr(start, nl - start));
    if (start < s.size()) out.push_back(s.substr(start));
    return out;
}

}  // namespace pbx_test

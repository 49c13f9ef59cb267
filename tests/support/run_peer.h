#pragma once
// Runs a real peer program from the test: the input goes to its standard
// input through a temporary file, its standard output comes back.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include <unistd.h>

namespace peer {

// Empty optional-like result: ok is false when the program could not run
// or exited with an error.
struct result {
    bool ok = false;
    std::string out;
};

inline result run(const std::string& command, const std::string& input)
{
    char dir_template[] = "/tmp/pbx_peer_XXXXXX";
    const char* dir = mkdtemp(dir_template);
    result r;
    if (!dir)
        return r;
    const std::string in_path = std::string(dir) + "/in";
    {
        std::ofstream in(in_path, std::ios::binary);
        in.write(input.data(), std::streamsize(input.size()));
    }
    FILE* f = popen((command + " < " + in_path).c_str(), "r");
    if (f) {
        char buf[65536];
        size_t n;
        while ((n = fread(buf, 1, sizeof buf, f)) > 0)
            r.out.append(buf, n);
        r.ok = pclose(f) == 0;
    }
    unlink(in_path.c_str());
    rmdir(dir);
    return r;
}

// A peer that runs beside the test: started with its standard output
// readable line by line. The peer must end by itself (a message from the
// test, or its own idle time-out): the destructor waits for it.
class background {
public:
    explicit background(const std::string& command) : f_(popen(command.c_str(), "r")) {}
    ~background()
    {
        if (f_)
            pclose(f_);
    }
    background(const background&) = delete;
    background& operator=(const background&) = delete;

    bool started() const { return f_ != nullptr; }
    // The next line of its output without the line end; empty at its end.
    std::string line()
    {
        std::string out;
        int c;
        while (f_ && (c = fgetc(f_)) != EOF && c != '\n')
            out.push_back(char(c));
        return out;
    }

private:
    FILE* f_;
};

} // namespace peer

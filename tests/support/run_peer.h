#pragma once
// Runs a real peer program from the test: the input goes to its standard
// input through a temporary file, its standard output comes back.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <chrono>
#include <csignal>
#include <sstream>
#include <thread>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace peer {

// Empty optional-like result: ok is false when the program could not run
// or exited with an error.
struct result {
    bool ok = false;
    std::string out;
};

// Removes a peer's directory, trying again for a while when a process the
// peer left behind (a browser's helper) still writes into it. Never throws.
inline void remove_dir(const std::string& dir)
{
    for (int tries = 0; tries < 50; ++tries) {
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
        if (!ec)
            return;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
}

// True once the file (a peer's message trace, a program's log) holds the
// text, at most ms: a hang guard, long enough for peers that wait for a
// core on a busy machine.
inline bool wait_for_text_in_file(const std::string& path, const std::string& text, int ms = 30000)
{
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    for (;;) {
        std::ifstream in(path, std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        if (s.str().find(text) != std::string::npos)
            return true;
        if (std::chrono::steady_clock::now() >= until)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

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

// A peer program running in the background (a server, or a client that
// must run while the test serves it): its standard input comes from a
// file (or /dev/null), standard output and error go to a file. The
// destructor ends its whole process group.
class process {
public:
    explicit process(const std::string& command, const std::string& input_file = "/dev/null")
    {
        char dir_template[] = "/tmp/pbx_bg_XXXXXX";
        if (const char* d = mkdtemp(dir_template))
            dir_ = d;
        out_path_ = dir_ + "/out";
        pid_ = fork();
        if (pid_ == 0) {
            setpgid(0, 0);
            int in = open(input_file.c_str(), O_RDONLY);
            int out = open(out_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            if (in >= 0)
                dup2(in, 0);
            if (out >= 0) {
                dup2(out, 1);
                dup2(out, 2);
            }
            execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
        if (pid_ > 0)
            setpgid(pid_, pid_);
    }
    ~process()
    {
        if (pid_ > 0 && !exited_) {
            kill(-pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
        }
        unlink(out_path_.c_str());
        rmdir(dir_.c_str());
    }
    process(const process&) = delete;
    process& operator=(const process&) = delete;

    // Waits up to ms for the program to end; true when it has ended.
    bool wait(int ms)
    {
        for (int waited = 0; pid_ > 0 && !exited_; waited += 10) {
            int status = 0;
            if (waitpid(pid_, &status, WNOHANG) == pid_) {
                exited_ = true;
                status_ = status;
                break;
            }
            if (waited >= ms)
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return exited_;
    }
    bool exited_cleanly() const { return exited_ && WIFEXITED(status_) && WEXITSTATUS(status_) == 0; }
    // The program's process id (the shell's "exec" makes the program the
    // process itself); -1 when it could not be started.
    pid_t pid() const { return pid_; }
    // Sends the signal to the program (the shell's "exec" makes the program
    // the process itself); nothing once it has ended.
    void signal(int number)
    {
        if (pid_ > 0 && !exited_)
            ::kill(pid_, number);
    }
    // Everything the program wrote so far.
    std::string output() const
    {
        std::ifstream in(out_path_, std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }

private:
    std::string dir_, out_path_;
    pid_t pid_ = -1;
    bool exited_ = false;
    int status_ = 0;
};

} // namespace peer

#pragma once
// The real zlib, reached through python3's zlib module: the test writes its
// inputs to files in a fresh directory, runs a short python3 script over them
// and reads back the files the script wrote.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace zlib_peer {

inline std::string read_file(const std::string& path)
{
    std::ifstream f(path, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

inline void write_file(const std::string& path, const std::string& bytes)
{
    std::ofstream f(path, std::ios::binary);
    f.write(bytes.data(), std::streamsize(bytes.size()));
}

// A scratch directory, removed with its files at the end of the scope.
class scratch_dir {
public:
    scratch_dir()
    {
        char name[] = "/tmp/pbx_zlib_XXXXXX";
        if (mkdtemp(name) != nullptr)
            path_ = name;
    }
    ~scratch_dir()
    {
        if (!path_.empty())
            std::system(("rm -rf '" + path_ + "'").c_str());
    }
    scratch_dir(const scratch_dir&) = delete;
    scratch_dir& operator=(const scratch_dir&) = delete;

    bool ok() const { return !path_.empty(); }
    std::string file(const std::string& name) const { return path_ + "/" + name; }
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

// Runs python3 with the script (argument 1 is the directory); returns the
// exit status, with the script's standard error in errors.
inline int run_python(const scratch_dir& dir, const std::string& script, std::string& errors)
{
    write_file(dir.file("script.py"), script);
    std::string command = "python3 '" + dir.file("script.py") + "' '" + dir.path() + "' 2>'" +
                          dir.file("stderr.txt") + "'";
    int status = std::system(command.c_str());
    errors = read_file(dir.file("stderr.txt"));
    return status;
}

} // namespace zlib_peer

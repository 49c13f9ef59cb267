#pragma once
// Helpers of the public-key tests on top of the shared crypto test support:
// text-based files and hex, python3 scripts as oracles and vector readers.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

#include "core/shared_string.h"
#include "crypto_test_support.h"

namespace pk_test {

using crypto_test::scratch_dir;

// Runs a shell command (a real peer); returns its standard output, and in
// *status 0 when it exited cleanly.
inline std::string run(const std::string& command, int* status = nullptr)
{
    bool ok = false;
    std::string out = crypto_test::run(command, &ok);
    if (status)
        *status = ok ? 0 : 1;
    return out;
}

inline void write_file(const std::string& path, const std::string& data)
{
    std::ofstream(path, std::ios::binary) << data;
}

inline std::string read_file(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

inline std::string to_hex(const std::string& bytes)
{
    static const char digits[] = "0123456789abcdef";
    std::string s;
    for (unsigned char c : bytes) {
        s += digits[c >> 4];
        s += digits[c & 15];
    }
    return s;
}

inline std::string from_hex(const std::string& hex)
{
    std::string out;
    auto val = [](char c) { return c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10; };
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        out += char(val(hex[i]) * 16 + val(hex[i + 1]));
    return out;
}

inline pbx::shared_string ss(const std::string& s)
{
    return pbx::shared_string(s.data(), int(s.size()));
}

inline std::string str(const pbx::shared_string& s)
{
    return std::string(s.data(), size_t(s.length()));
}

inline pbx::shared_string hex_ss(const std::string& hex)
{
    return ss(from_hex(hex));
}

} // namespace pk_test

namespace pk_test {

// Runs a python3 script (with arguments) and splits its output into lines of
// blank-separated fields; scripts print "-" for an empty field.
inline std::vector<std::vector<std::string>> python_rows(const std::string& script, const std::string& args)
{
    scratch_dir dir;
    write_file(dir.file("script.py"), script);
    int status = 0;
    std::string out = run("python3 '" + dir.file("script.py") + "' " + args, &status);
    std::vector<std::vector<std::string>> rows;
    if (status != 0)
        return rows;
    std::istringstream in(out);
    for (std::string line; std::getline(in, line);) {
        std::istringstream fields(line);
        std::vector<std::string> row;
        for (std::string f; fields >> f;)
            row.push_back(f == "-" ? std::string() : f);
        if (!row.empty())
            rows.push_back(row);
    }
    return rows;
}

// The folder of the public test vectors, empty when it is not there.
inline std::string testdata_file(const std::string& name)
{
    std::string path = std::string(PBX_TESTDATA_DIR) + "/" + name;
    return access(path.c_str(), R_OK) == 0 ? path : std::string();
}

} // namespace pk_test

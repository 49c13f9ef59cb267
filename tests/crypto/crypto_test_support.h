#pragma once
// Helpers shared by the crypto tests: hex vectors, random inputs, a scratch
// folder, the openssl command-line peer and the Wycheproof vector files.
#include "core/shared_string.h"
#include "support/run_peer.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace crypto_test {

using bytes = std::vector<uint8_t>;

inline bytes unhex(std::string_view text)
{
    auto digit = [](char c) { return c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10; };
    bytes out;
    std::string clean;
    for (char c : text)
        if (c != ' ' && c != '\n')
            clean += c;
    for (size_t i = 0; i + 1 < clean.size(); i += 2)
        out.push_back(uint8_t(digit(clean[i]) << 4 | digit(clean[i + 1])));
    return out;
}

inline std::string hex(const uint8_t* p, size_t n)
{
    static const char digits[] = "0123456789abcdef";
    std::string s;
    for (size_t i = 0; i < n; ++i) {
        s += digits[p[i] >> 4];
        s += digits[p[i] & 15];
    }
    return s;
}

inline std::string hex(const bytes& b) { return hex(b.data(), b.size()); }

inline std::string hex(const pbx::shared_string& s)
{
    return hex(reinterpret_cast<const uint8_t*>(s.data()), size_t(s.length()));
}

inline pbx::shared_string str(const bytes& b) { return pbx::shared_string(reinterpret_cast<const char*>(b.data()), int(b.size())); }

inline bytes bytes_of(const pbx::shared_string& s)
{
    const uint8_t* p = reinterpret_cast<const uint8_t*>(s.data());
    return bytes(p, p + s.length());
}

inline bytes random_bytes(std::mt19937& rng, size_t n)
{
    bytes b(n);
    for (auto& x : b)
        x = uint8_t(rng());
    return b;
}

// A scratch folder removed with everything in it at the end of the test.
struct scratch_dir {
    std::filesystem::path path;
    scratch_dir()
    {
        static int serial = 0;
        std::random_device rd;
        path = std::filesystem::temp_directory_path()
               / ("pbx-crypto-" + std::to_string(rd()) + "-" + std::to_string(++serial));
        std::filesystem::create_directories(path);
    }
    ~scratch_dir() { std::filesystem::remove_all(path); }
    std::string file(const std::string& name) const { return (path / name).string(); }
};

inline void write_file(const std::string& name, const bytes& b)
{
    std::ofstream(name, std::ios::binary).write(reinterpret_cast<const char*>(b.data()), std::streamsize(b.size()));
}

inline bytes read_file(const std::string& name)
{
    std::ifstream in(name, std::ios::binary | std::ios::ate);
    bytes b(in ? size_t(in.tellg()) : 0);
    in.seekg(0);
    in.read(reinterpret_cast<char*>(b.data()), std::streamsize(b.size()));
    return b;
}

// Runs a shell command (a real peer) and returns its standard output; `ok`
// tells whether it exited with status 0.
inline std::string run(const std::string& command, bool* ok = nullptr)
{
    peer::result r = peer::run(command, "");
    if (ok)
        *ok = r.ok;
    return r.out;
}

inline bool have_openssl()
{
    static const bool found = [] {
        bool ok = false;
        run("openssl version >/dev/null 2>&1", &ok);
        return ok;
    }();
    return found;
}

#define REQUIRE_OPENSSL()                                                                          \
    do {                                                                                           \
        if (!crypto_test::have_openssl())                                                          \
            GTEST_SKIP() << "openssl not installed (deps/debian-packages.txt lists it)";           \
    } while (0)

inline std::string wycheproof_path(const std::string& file)
{
    return std::string(PBX_TESTDATA_DIR) + "/wycheproof/" + file;
}

#define REQUIRE_WYCHEPROOF(file)                                                                   \
    do {                                                                                           \
        if (!std::filesystem::exists(crypto_test::wycheproof_path(file)))                          \
            GTEST_SKIP() << "Wycheproof vectors not found: " << crypto_test::wycheproof_path(file); \
    } while (0)

// Random messages written as files "0", "1", ... in dir: every length below
// `every_length_below` first, then random lengths of 0 to 10,000 bytes.
inline std::vector<bytes> write_messages(const scratch_dir& dir, std::mt19937& rng, size_t count,
                                         size_t every_length_below)
{
    std::vector<bytes> messages;
    for (size_t i = 0; i < count; ++i) {
        messages.push_back(random_bytes(rng, i < every_length_below ? i : rng() % 10001));
        write_file(dir.file(std::to_string(i)), messages.back());
    }
    return messages;
}

// `openssl dgst <args> -r <files>` in dir: (message number, hex digest) of
// each file, empty when openssl failed.
inline std::vector<std::pair<size_t, std::string>> openssl_dgst(const scratch_dir& dir, const std::string& args,
                                                                const std::string& files)
{
    std::vector<std::pair<size_t, std::string>> digests;
    bool ok = false;
    std::string out = run("cd " + dir.path.string() + " && openssl dgst " + args + " -r " + files, &ok);
    if (!ok)
        return digests;
    std::istringstream lines(out);
    std::string digest, file;
    while (lines >> digest >> file)
        digests.emplace_back(std::stoul(file.substr(file[0] == '*' ? 1 : 0)), digest);
    return digests;
}

// `openssl enc <args>` over plain; empty with *ok false when it failed.
inline bytes openssl_enc(const scratch_dir& dir, const std::string& args, const bytes& plain, bool* ok)
{
    write_file(dir.file("plain"), plain);
    run("openssl enc " + args + " -in " + dir.file("plain") + " -out " + dir.file("cipher"), ok);
    return *ok ? read_file(dir.file("cipher")) : bytes();
}

// The test cases of a Wycheproof vector file, each as a map of its string
// and number fields, with the fields of its test group ("keySize", "tagSize",
// "ivSize"...) merged in. Empty when the file is absent.
inline std::vector<std::map<std::string, std::string>> wycheproof_cases(const std::string& file)
{
    std::vector<std::map<std::string, std::string>> cases;
    std::ifstream in(wycheproof_path(file));
    if (!in)
        return cases;
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // A flat walk over the JSON: objects nest as file > group > test; the
    // scalar fields of each level are collected, arrays of scalars skipped.
    std::vector<std::map<std::string, std::string>> levels;
    std::string key;
    size_t i = 0;
    auto read_string = [&]() {
        std::string s;
        for (++i; i < text.size() && text[i] != '"'; ++i) {
            if (text[i] == '\\')
                ++i;
            s += text[i];
        }
        ++i;
        return s;
    };
    std::vector<char> nesting;
    while (i < text.size()) {
        char c = text[i];
        if (c == '{') {
            nesting.push_back('{');
            levels.emplace_back(levels.empty() ? std::map<std::string, std::string>() : levels.back());
            key.clear();
            ++i;
        } else if (c == '}') {
            if (levels.back().count("tcId"))
                cases.push_back(levels.back());
            levels.pop_back();
            nesting.pop_back();
            key.clear();
            ++i;
        } else if (c == '[') {
            nesting.push_back('[');
            key.clear();
            ++i;
        } else if (c == ']') {
            nesting.pop_back();
            ++i;
        } else if (c == '"') {
            std::string s = read_string();
            size_t j = text.find_first_not_of(" \t\r\n", i);
            if (j != std::string::npos && text[j] == ':') {
                key = s;
                i = j + 1;
            } else if (!key.empty() && !nesting.empty() && nesting.back() == '{') {
                levels.back()[key] = s;
                key.clear();
            }
        } else if ((c == '-' || (c >= '0' && c <= '9')) && !key.empty() && nesting.back() == '{') {
            size_t j = text.find_first_of(",}\n", i);
            levels.back()[key] = text.substr(i, j - i);
            key.clear();
            i = j;
        } else {
            ++i;
        }
    }
    return cases;
}

} // namespace crypto_test

#pragma once
// Helpers of the media tests: sample buffers as byte strings, the public
// test sequences, and the peers (sox; the telephony library libspandsp
// through python3) run from the tests.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core/text_of.h"
#include "core/shared_string.h"
#include "support/run_peer.h"

namespace media_test {

using pbx::shared_string;
using samples = std::vector<int16_t>;
using bytes = std::vector<uint8_t>;

inline shared_string as_string(const samples& s)
{
    return shared_string(reinterpret_cast<const char*>(s.data()), int(s.size() * 2));
}
inline shared_string as_string(const bytes& b)
{
    return shared_string(reinterpret_cast<const char*>(b.data()), int(b.size()));
}
inline shared_string as_string(const std::string& b) { return shared_string(b.data(), int(b.size())); }

inline samples samples_of(const shared_string& s)
{
    const std::string t = text_of(s);
    samples out(t.size() / 2);
    if (!out.empty())
        std::memcpy(out.data(), t.data(), out.size() * 2);
    return out;
}
inline samples samples_of(const std::string& t)
{
    samples out(t.size() / 2);
    if (!out.empty())
        std::memcpy(out.data(), t.data(), out.size() * 2);
    return out;
}
inline bytes bytes_of(const shared_string& s)
{
    const std::string t = text_of(s);
    return bytes(t.begin(), t.end());
}
inline bytes bytes_of(const std::string& t) { return bytes(t.begin(), t.end()); }
inline std::string raw(const samples& s) { return std::string(reinterpret_cast<const char*>(s.data()), s.size() * 2); }
inline std::string raw(const bytes& b) { return std::string(b.begin(), b.end()); }

// A sine of the frequency and amplitude at 8000 Hz, from phase 0.
inline samples tone(double hz, double amplitude, int n, int rate = 8000)
{
    samples s(size_t(n), 0);
    for (int i = 0; i < n; ++i)
        s[size_t(i)] = int16_t(std::lround(amplitude * std::sin(2 * M_PI * hz * i / rate)));
    return s;
}

// Amplitude of the frequency's component in s[from, to) (Goertzel).
inline double amplitude_at(const samples& s, double hz, size_t from, size_t to, int rate = 8000)
{
    const double w = 2 * M_PI * hz / rate;
    double re = 0, im = 0;
    for (size_t i = from; i < to; ++i) {
        re += s[i] * std::cos(w * double(i));
        im += s[i] * std::sin(w * double(i));
    }
    return 2 * std::sqrt(re * re + im * im) / double(to - from);
}

// ---- the public test sequences ----

inline std::string itu_dir() { return std::string(PBX_TESTDATA_DIR) + "/itu/"; }

inline bool read_file(const std::string& path, std::string& out)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return false;
    std::stringstream s;
    s << in.rdbuf();
    out = s.str();
    return true;
}

// The 16-bit little-endian words of a sequence file; empty when absent.
inline samples itu_words(const std::string& relative)
{
    std::string t;
    if (!read_file(itu_dir() + relative, t))
        return {};
    samples out(t.size() / 2);
    for (size_t i = 0; i < out.size(); ++i)
        out[i] = int16_t(uint16_t(uint8_t(t[2 * i]) | (uint8_t(t[2 * i + 1]) << 8)));
    return out;
}

#define SKIP_WITHOUT_ITU_DATA(file)                                                                    \
    do {                                                                                               \
        std::ifstream probe_(media_test::itu_dir() + (file));                                          \
        if (!probe_)                                                                                   \
            GTEST_SKIP() << "ITU-T test sequences not found under " << media_test::itu_dir();          \
    } while (0)

// ---- peers ----

// sox converting standard input to standard output, no dither.
inline peer::result sox(const std::string& from, const std::string& to, const std::string& input)
{
    return peer::run("sox -D -V1 " + from + " - " + to + " -", input);
}

// The G.711 µ-law/A-law conversion tables of libspandsp (through python3
// ctypes): 256 A-law bytes of the µ-law bytes 0..255, then the 256 µ-law
// bytes of the A-law bytes. Empty when the library cannot be loaded.
inline bytes spandsp_conversion_tables()
{
    static bytes tables;  // asked once per test program
    if (!tables.empty())
        return tables;
    const std::string script =
        "import ctypes,sys\n"
        "L=ctypes.CDLL('libspandsp.so.2')\n"
        "L.ulaw_to_alaw.restype=ctypes.c_uint8\n"
        "L.alaw_to_ulaw.restype=ctypes.c_uint8\n"
        "sys.stdout.buffer.write(bytes(L.ulaw_to_alaw(ctypes.c_uint8(i)) for i in range(256)))\n"
        "sys.stdout.buffer.write(bytes(L.alaw_to_ulaw(ctypes.c_uint8(i)) for i in range(256)))\n";
    const peer::result r = peer::run("python3 -", script);
    if (r.ok && r.out.size() == 512)
        tables = bytes_of(r.out);
    return tables;
}

} // namespace media_test

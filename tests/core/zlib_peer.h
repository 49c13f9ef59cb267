#pragma once
// The real zlib, reached through python3's zlib module. One python3 run
// serves a whole batch: the items go to its standard input and come back on
// its standard output, each as a 4-byte big-endian length and the bytes.
#include "support/run_peer.h"

#include <string>
#include <vector>

namespace zlib_peer {

inline std::string frame(const std::vector<std::string>& items)
{
    std::string out;
    for (const std::string& item : items) {
        uint32_t n = uint32_t(item.size());
        for (int shift = 24; shift >= 0; shift -= 8)
            out += char(n >> shift);
        out += item;
    }
    return out;
}

// Runs body in python3 with the list "items" (bytes) given; body fills the
// list "out". Returns out, or nothing when python3 failed.
inline std::vector<std::string> run(const std::string& body, const std::vector<std::string>& items, bool& ok)
{
    std::string script = "import sys, struct, zlib\n"
                         "data = sys.stdin.buffer.read()\n"
                         "items, i = [], 0\n"
                         "while i < len(data):\n"
                         "    n = struct.unpack('>I', data[i:i + 4])[0]\n"
                         "    items.append(data[i + 4:i + 4 + n])\n"
                         "    i += 4 + n\n"
                         "out = []\n" +
                         body +
                         "sys.stdout.buffer.write(b''.join(struct.pack('>I', len(x)) + x for x in out))\n";
    // The script goes on the command line (standard input carries the
    // items), quoted for the shell.
    std::string quoted = "'";
    for (char c : script)
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    quoted += "'";
    peer::result r = peer::run("python3 -c " + quoted, frame(items));
    std::vector<std::string> out;
    ok = r.ok;
    if (!ok)
        return out;
    size_t i = 0;
    while (i + 4 <= r.out.size()) {
        uint32_t n = 0;
        for (int k = 0; k < 4; ++k)
            n = n << 8 | uint8_t(r.out[i + size_t(k)]);
        out.push_back(r.out.substr(i + 4, n));
        i += 4 + n;
    }
    return out;
}

} // namespace zlib_peer

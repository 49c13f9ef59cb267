#pragma once
// Python 3 as the peer of the PNG tests: a script of the test runs with a
// file's bytes on its standard input. The scripts use the standard library
// (struct, zlib) or the imaging package.
#include <string>

#include <gtest/gtest.h>

#include "support/run_peer.h"

namespace png_test {

inline peer::result run_python(const std::string& script, const std::string& input)
{
    char dir_template[] = "/tmp/pbx_png_XXXXXX";
    const char* dir = mkdtemp(dir_template);
    if (!dir)
        return {};
    const std::string path = std::string(dir) + "/peer.py";
    {
        std::ofstream out(path);
        out << script;
    }
    peer::result r = peer::run("python3 " + path + " 2>&1", input);
    peer::remove_dir(dir);
    return r;
}

// A strict decoder of the writers' files: every chunk's CRC checked, the
// IDAT chunks joined and given to zlib.decompress (which wants the complete
// stream and checks the Adler-32), filters undone. Prints "W H TYPE
// IDATS" and a line of the pixels in hex, 4 bytes (RGBA) or 2 bytes (grey,
// alpha) each.
inline const char* python_png_decoder = R"(import sys, struct, zlib
d = sys.stdin.buffer.read()
assert d[:8] == b'\x89PNG\r\n\x1a\n', 'signature'
p, idat, ihdr, n_idat, types = 8, b'', None, 0, []
while p < len(d):
    n, t = struct.unpack('>I4s', d[p:p + 8])
    body = d[p + 4:p + 8 + n]
    assert struct.unpack('>I', d[p + 8 + n:p + 12 + n])[0] == zlib.crc32(body), 'crc ' + t.decode()
    types.append(t.decode())
    if t == b'IHDR': ihdr = struct.unpack('>IIBBBBB', d[p + 8:p + 8 + n])
    if t == b'IDAT': idat += d[p + 8:p + 8 + n]; n_idat += 1
    p += 12 + n
assert types[0] == 'IHDR' and types[-1] == 'IEND', types
w, h, depth, ctype, _, _, _ = ihdr
bpp = 4 if ctype == 6 else 2
raw = zlib.decompress(idat) if idat else b''
assert len(raw) == h * (1 + w * bpp), 'length'
out, prev = bytearray(), bytearray(w * bpp)
for y in range(h):
    f, row = raw[y * (1 + w * bpp)], bytearray(raw[y * (1 + w * bpp) + 1:(y + 1) * (1 + w * bpp)])
    assert f == 0, 'filter'
    out += row
print(w, h, ctype, n_idat)
print(out.hex())
)";

} // namespace png_test

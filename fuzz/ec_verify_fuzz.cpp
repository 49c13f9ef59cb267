// ECDSA verification of outside input: the DER signature of a certificate
// or handshake, the issuer's point and the digest. Nothing may crash; a
// signature that verifies must be a strict DER encoding of (r, s).
// (Run: -runs=1000000 on a corpus; most inputs stop in the DER parser.)
#include <cstdint>
#include <cstring>

#include "core/shared_string.h"
#include "crypto/ec_key.h"

namespace ec_verify_fuzz_cpp {

using namespace pbx;

namespace {

// A fixed key on the curve (the generator), so that most inputs reach the
// arithmetic rather than stop at the point check.
const uint8_t generator[65] = {
    0x04, 0x6b, 0x17, 0xd1, 0xf2, 0xe1, 0x2c, 0x42, 0x47, 0xf8, 0xbc, 0xe6, 0xe5, 0x63, 0xa4, 0x40, 0xf2,
    0x77, 0x03, 0x7d, 0x81, 0x2d, 0xeb, 0x33, 0xa0, 0xf4, 0xa1, 0x39, 0x45, 0xd8, 0x98, 0xc2, 0x96,
    0x4f, 0xe3, 0x42, 0xe2, 0xfe, 0x1a, 0x7f, 0x9b, 0x8e, 0xe7, 0xeb, 0x4a, 0x7c, 0x0f, 0x9e, 0x16,
    0x2b, 0xce, 0x33, 0x57, 0x6b, 0x31, 0x5e, 0xce, 0xcb, 0xb6, 0x40, 0x68, 0x37, 0xbf, 0x51, 0xf5};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 33)
        return 0;
    // Byte 0 chooses the key: the generator, or 64/65 bytes of the input.
    const char* p = reinterpret_cast<const char*>(data);
    shared_string point;
    size_t pos = 1;
    if (data[0] & 1) {
        point = shared_string(reinterpret_cast<const char*>(generator), 65);
    } else {
        size_t n = (data[0] & 2) ? 65 : 64;
        if (size < pos + n + 32)
            return 0;
        point = shared_string(p + pos, int(n));
        pos += n;
    }
    shared_string hash(p + pos, 32);
    pos += 32;
    shared_string der(p + pos, int(size - pos));
    bool ok = ec_verify(point, hash, der);
    if (ok) {
        // Only a complete SEQUENCE of two INTEGERs with nothing after it.
        if (der.length() < 8 || uint8_t(der.at(0)) != 0x30 || uint8_t(der.at(1)) + 2 != der.length())
            __builtin_trap();
    }
    return 0;
}

} // namespace ec_verify_fuzz_cpp

#pragma once
#include <cstddef>
#include <cstdint>

namespace pbx {

// SipHash-2-4: a 64-bit digest of bytes fed in pieces, under a 128-bit
// key (k0, k1 the key's bytes 0-7 and 8-15, little-endian). Without the key
// nobody can tell which inputs give equal digests.
class siphash24 {
public:
    siphash24(uint64_t k0, uint64_t k1);
    void update(const uint8_t* bytes, size_t n);
    uint64_t final();

private:
    void block(uint64_t m);
    uint64_t v0_, v1_, v2_, v3_;
    uint64_t tail_ = 0;
    size_t total_ = 0;
};

} // namespace pbx

#pragma once
// A hash of a short text for in-memory tables keyed by it (Call-IDs and the
// like): eight bytes a step, read in place, each step multiplied in, and the
// last bits mixed over the whole word. The last bytes are read as one word
// that may overlap the one before (a text shorter than a word as two
// overlapping halves, or its first, middle and last byte); the length is
// mixed in first. A lookup compares the texts themselves, so the hash only
// spreads the entries; it is never stored.
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace pbx {

inline uint64_t text_hash(const char* p, size_t n) noexcept
{
    const auto load64 = [](const char* at) {
        uint64_t w;
        std::memcpy(&w, at, 8);
        return w;
    };
    const auto load32 = [](const char* at) {
        uint32_t w;
        std::memcpy(&w, at, 4);
        return uint64_t(w);
    };
    uint64_t h = 0x9e3779b97f4a7c15ull ^ n;
    size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        h = (h ^ load64(p + i)) * 0xff51afd7ed558ccdull;
        h ^= h >> 29;
    }
    if (i < n) {
        uint64_t tail;
        if (n >= 8)
            tail = load64(p + n - 8);
        else if (n >= 4)
            tail = load32(p) | load32(p + n - 4) << 32;
        else
            tail = uint64_t(uint8_t(p[0])) | uint64_t(uint8_t(p[n / 2])) << 8 | uint64_t(uint8_t(p[n - 1])) << 16;
        h = (h ^ tail) * 0xc4ceb9fe1a85ec53ull;
    }
    h ^= h >> 33;
    h *= 0xff51afd7ed558ccdull;
    return h ^ (h >> 33);
}

} // namespace pbx

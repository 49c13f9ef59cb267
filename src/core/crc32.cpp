#include "core/crc32.h"

#include <array>

#include "core/byte_order.h"
#include "core/string_bytes.h"

namespace pbx {

namespace {

// Slicing by eight: table k maps a byte to its contribution k bytes further
// on, so that eight bytes fold into the remainder with eight look-ups.
struct crc_tables {
    std::array<std::array<uint32_t, 256>, 8> t{};
    constexpr crc_tables()
    {
        for (uint32_t i = 0; i < 256; ++i) {
            uint32_t c = i;
            for (int k = 0; k < 8; ++k)
                c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            t[0][i] = c;
        }
        for (uint32_t i = 0; i < 256; ++i)
            for (int k = 1; k < 8; ++k)
                t[k][i] = (t[k - 1][i] >> 8) ^ t[0][t[k - 1][i] & 0xFF];
    }
};

constexpr crc_tables tables;

} // namespace

uint32_t crc32(uint32_t crc, const uint8_t* bytes, std::size_t n)
{
    const auto& t = tables.t;
    uint32_t c = ~crc;
    while (n >= 8) {
        const uint32_t a = load_le32(bytes) ^ c;
        const uint32_t b = load_le32(bytes + 4);
        c = t[7][a & 0xFF] ^ t[6][(a >> 8) & 0xFF] ^ t[5][(a >> 16) & 0xFF] ^ t[4][a >> 24] ^ t[3][b & 0xFF] ^
            t[2][(b >> 8) & 0xFF] ^ t[1][(b >> 16) & 0xFF] ^ t[0][b >> 24];
        bytes += 8;
        n -= 8;
    }
    while (n-- > 0)
        c = t[0][(c ^ *bytes++) & 0xFF] ^ (c >> 8);
    return ~c;
}

uint32_t crc32(const shared_string& bytes)
{
    return crc32(0, reinterpret_cast<const uint8_t*>(string_bytes::of(bytes)), std::size_t(bytes.length()));
}

} // namespace pbx

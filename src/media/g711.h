#pragma once
// G.711 µ-law by tables, and A-law through the standard's µ-law/A-law
// conversion tables (there is no direct A-law table).
//
// µ-law expansion gives the standard's decoder values scaled from 14 to 16
// bits (0x80 gives +32124, 0x00 gives -32124, 0xFF and 0x7F give 0).
// µ-law compression divides the sample by 4 truncating toward zero and codes
// that 14-bit value (bias 33, clip at 8159).
#include <array>
#include <cstdint>

#include "core/shared_string.h"

namespace pbx {

struct g711_tables {
    std::array<int16_t, 256> ulaw_linear;     // µ-law byte -> sample
    std::array<uint8_t, 16384> linear_ulaw;   // 14-bit value + 8192 -> µ-law byte
    std::array<uint8_t, 256> ulaw_alaw;       // µ-law byte -> A-law byte
    std::array<uint8_t, 256> alaw_ulaw;       // A-law byte -> µ-law byte
};

namespace g711_detail {

// The conversion tables of the standard by magnitude: µ-law magnitude
// number i (0 the smallest) -> A-law magnitude number (1 the smallest),
// and A-law magnitude number i (0 the smallest) -> µ-law magnitude number.
inline constexpr uint8_t ulaw_to_alaw_magnitude[128] = {
    1,   1,   2,   2,   3,   3,   4,   4,   5,   5,   6,   6,   7,   7,   8,   8,   9,   10,  11,  12,  13,  14,
    15,  16,  17,  18,  19,  20,  21,  22,  23,  24,  25,  27,  29,  31,  33,  34,  35,  36,  37,  38,  39,  40,
    41,  42,  43,  44,  46,  48,  49,  50,  51,  52,  53,  54,  55,  56,  57,  58,  59,  60,  61,  62,  64,  65,
    66,  67,  68,  69,  70,  71,  72,  73,  74,  75,  76,  77,  78,  79,  80,  82,  83,  84,  85,  86,  87,  88,
    89,  90,  91,  92,  93,  94,  95,  96,  97,  98,  99,  100, 101, 102, 103, 104, 105, 106, 107, 108, 109, 110,
    111, 112, 113, 114, 115, 116, 117, 118, 119, 120, 121, 122, 123, 124, 125, 126, 127, 128};
inline constexpr uint8_t alaw_to_ulaw_magnitude[128] = {
    1,   3,   5,   7,   9,   11,  13,  15,  16,  17,  18,  19,  20,  21,  22,  23,  24,  25,  26,  27,  28,  29,
    30,  31,  32,  32,  33,  33,  34,  34,  35,  35,  36,  37,  38,  39,  40,  41,  42,  43,  44,  45,  46,  47,
    48,  48,  49,  49,  50,  51,  52,  53,  54,  55,  56,  57,  58,  59,  60,  61,  62,  63,  64,  64,  65,  66,
    67,  68,  69,  70,  71,  72,  73,  74,  75,  76,  77,  78,  79,  80,  80,  81,  82,  83,  84,  85,  86,  87,
    88,  89,  90,  91,  92,  93,  94,  95,  96,  97,  98,  99,  100, 101, 102, 103, 104, 105, 106, 107, 108, 109,
    110, 111, 112, 113, 114, 115, 116, 117, 118, 119, 120, 121, 122, 123, 124, 125, 126, 127};

// µ-law code of a 14-bit value (-8192..8191).
constexpr uint8_t ulaw_of_14bit(int value)
{
    int mask = 0xFF;
    if (value < 0) {
        value = -value;
        mask = 0x7F;
    }
    if (value > 8159)
        value = 8159;
    value += 33;
    int segment = 0;
    for (int limit = 0x3F; segment < 8 && value > limit; limit = limit * 2 + 1)
        ++segment;
    // The clipped top (8159 + 33) lies past the last segment: the largest code.
    const int code = segment >= 8 ? 0x7F : (segment << 4) | ((value >> (segment + 1)) & 0x0F);
    return uint8_t(code ^ mask);
}

constexpr int16_t linear_of_ulaw(uint8_t code)
{
    const int u = ~code & 0xFF;
    int t = ((u & 0x0F) << 3) + 0x84;
    t <<= (u & 0x70) >> 4;
    return int16_t((u & 0x80) ? 0x84 - t : t - 0x84);
}

constexpr g711_tables make_tables()
{
    g711_tables t{};
    for (int b = 0; b < 256; ++b)
        t.ulaw_linear[size_t(b)] = linear_of_ulaw(uint8_t(b));
    for (int v = -8192; v < 8192; ++v)
        t.linear_ulaw[size_t(v + 8192)] = ulaw_of_14bit(v);
    // Magnitude numbers count up from the smallest level; µ-law bytes
    // carry them inverted (0xFF ^ n positive, 0x7F ^ n negative), A-law
    // bytes with the even bits inverted (0xD5 ^ n positive, 0x55 ^ n
    // negative).
    for (int n = 0; n < 128; ++n) {
        const int a = ulaw_to_alaw_magnitude[n] - 1;
        t.ulaw_alaw[size_t(0xFF ^ n)] = uint8_t(0xD5 ^ a);
        t.ulaw_alaw[size_t(0x7F ^ n)] = uint8_t(0x55 ^ a);
        const int u = alaw_to_ulaw_magnitude[n];
        t.alaw_ulaw[size_t(0xD5 ^ n)] = uint8_t(0xFF ^ u);
        t.alaw_ulaw[size_t(0x55 ^ n)] = uint8_t(0x7F ^ u);
    }
    return t;
}

} // namespace g711_detail

inline constexpr g711_tables g711 = g711_detail::make_tables();

inline int16_t ulaw_to_linear(uint8_t code) { return g711.ulaw_linear[code]; }
inline uint8_t linear_to_ulaw(int16_t sample)
{
    // Division truncates toward zero: -32768..32767 becomes -8192..8191.
    return g711.linear_ulaw[size_t(sample / 4 + 8192)];
}
inline uint8_t ulaw_to_alaw(uint8_t code) { return g711.ulaw_alaw[code]; }
inline uint8_t alaw_to_ulaw(uint8_t code) { return g711.alaw_ulaw[code]; }

// Buffer forms: n bytes to n samples and back.
void ulaw_expand(const uint8_t* in, int n, int16_t* out);
void alaw_expand(const uint8_t* in, int n, int16_t* out);
void ulaw_compress(const int16_t* in, int n, uint8_t* out);
void alaw_compress(const int16_t* in, int n, uint8_t* out);

// µ-law bytes -> samples (host order) and samples -> µ-law bytes; a lone
// byte after the last whole sample is dropped.
shared_string ulaw_decode(const shared_string& bytes);
shared_string ulaw_encode(const shared_string& samples);

} // namespace pbx

#include "core/random.h"

#include <cstdint>
#include <cstdio>
#include <vector>

#include "plat/secure_random.h"

namespace pbx {

bool secure_random_available = true;

void random_seed()
{
}

int random_int()
{
    // Three draws, the first discarded; 15 bits from each of the others.
    uint32_t draws[3];
    plat::random_fill(draws, sizeof draws);
    return int((draws[1] & 0x7fff) * 32768u + (draws[2] & 0x7fff));
}

shared_string random_bytes(int n)
{
    if (n <= 0)
        return shared_string();
    // One request for all the bytes: each byte is as unpredictable as the
    // low byte of its own draw, at a fraction of the cost.
    shared_string out(nullptr, n);
    plat::random_fill(out.extend(0), static_cast<size_t>(n));
    return out;
}

shared_string random_decimal_tag()
{
    uint8_t bytes[4];
    plat::random_fill(bytes, sizeof bytes);
    const uint32_t value = uint32_t(bytes[0]) << 24 | uint32_t(bytes[1]) << 16 | uint32_t(bytes[2]) << 8 | bytes[3];
    char text[16];
    const int n = snprintf(text, sizeof text, "%u", value);
    return shared_string(text, n);
}

shared_string random_token(int n)
{
    static const char alphabet[] = "0123456789abcdefghijklmnopqrstuvwxyz";
    if (n <= 0)
        return shared_string();
    std::vector<uint32_t> draws(static_cast<size_t>(n));
    plat::random_fill(draws.data(), draws.size() * sizeof(uint32_t));
    shared_string out(nullptr, n);
    char* p = out.extend(0);
    for (int i = 0; i < n; i++)
        p[i] = alphabet[(draws[size_t(i)] & 0xffff) % 36];
    return out;
}

} // namespace pbx

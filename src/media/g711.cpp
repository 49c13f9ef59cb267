#include "media/g711.h"

#include <cstring>

namespace pbx {

void ulaw_expand(const uint8_t* in, int n, int16_t* out)
{
    for (int i = 0; i < n; ++i)
        out[i] = g711.ulaw_linear[in[i]];
}

void alaw_expand(const uint8_t* in, int n, int16_t* out)
{
    for (int i = 0; i < n; ++i)
        out[i] = g711.ulaw_linear[g711.alaw_ulaw[in[i]]];
}

void ulaw_compress(const int16_t* in, int n, uint8_t* out)
{
    for (int i = 0; i < n; ++i)
        out[i] = linear_to_ulaw(in[i]);
}

void alaw_compress(const int16_t* in, int n, uint8_t* out)
{
    for (int i = 0; i < n; ++i)
        out[i] = g711.ulaw_alaw[linear_to_ulaw(in[i])];
}

shared_string ulaw_decode(const shared_string& bytes)
{
    const int n = bytes.length();
    shared_string out;
    if (n == 0)
        return out;
    char* p = out.extend(n * 2);
    const uint8_t* in = reinterpret_cast<const uint8_t*>(bytes.data());
    for (int i = 0; i < n; ++i) {
        const int16_t v = g711.ulaw_linear[in[i]];
        std::memcpy(p + 2 * i, &v, 2);
    }
    return out;
}

shared_string ulaw_encode(const shared_string& samples)
{
    const int n = samples.length() / 2;
    shared_string out;
    if (n == 0)
        return out;
    char* p = out.extend(n);
    const char* in = samples.data();
    for (int i = 0; i < n; ++i) {
        int16_t v;
        std::memcpy(&v, in + 2 * i, 2);
        p[i] = char(linear_to_ulaw(v));
    }
    return out;
}

} // namespace pbx

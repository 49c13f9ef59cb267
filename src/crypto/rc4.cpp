/*
 * Keys a 256-entry permutation, then steps it once per data byte and XORs the byte with a selected
 * entry. A key must be set before process, because the default state is all zeros and no
 * permutation.
 */
#include "crypto/rc4.h"

#include "crypto/crypto_string.h"

namespace pbx {

void rc4::set_key(const uint8_t* key, size_t key_len)
{
    static const uint8_t zero_key = 0;
    // Keeps key_len from being a zero divisor in the modulo below.
    if (key_len == 0) {
        key = &zero_key;
        key_len = 1;
    }
    for (int n = 0; n < 256; ++n)
        s[n] = n;
    int32_t k = 0;
    for (int n = 0; n < 256; ++n) {
        k = (k + s[n] + key[size_t(n) % key_len]) & 0xff;
        int32_t t = s[n];
        s[n] = s[k];
        s[k] = t;
    }
    // Rekeying a used object therefore restarts the keystream.
    i = j = 0;
}

void rc4::process(const uint8_t* in, size_t n, uint8_t* out)
{
    uint32_t x = uint32_t(i) & 0xff, y = uint32_t(j) & 0xff;
    for (size_t p = 0; p < n; ++p) {
        x = (x + 1) & 0xff;
        y = (y + uint32_t(s[x])) & 0xff;
        int32_t t = s[x];
        s[x] = s[y];
        s[y] = t;
        // After the swap t equals s[y], so the index sums both swapped entries.
        out[p] = in[p] ^ uint8_t(s[(uint32_t(s[x]) + uint32_t(t)) & 0xff]);
    }
    i = int32_t(x);
    j = int32_t(y);
}

void rc4::set_key(const shared_string& key) { set_key(crypto_string::bytes_of(key), crypto_string::size_of(key)); }

shared_string rc4::process(const shared_string& data)
{
    uint8_t* out;
    shared_string result = crypto_string::make(crypto_string::size_of(data), &out);
    process(crypto_string::bytes_of(data), crypto_string::size_of(data), out);
    return result;
}

} // namespace pbx

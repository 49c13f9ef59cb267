#pragma once
// The RC4 stream cipher (ARCFOUR), for the TLS suites with RC4_128 and the
// script cipher objects. Encryption and decryption are the same operation;
// no keystream bytes are dropped after keying.
#include "core/shared_string.h"

#include <cstddef>
#include <cstdint>

namespace pbx {

// A plain record: the indices and the permutation, each entry a 32-bit
// integer holding 0 to 255 (1032 bytes in all).
class rc4 {
public:
    // Key scheduling; an empty key acts as one zero byte.
    void set_key(const uint8_t* key, size_t key_len);
    void set_key(const shared_string& key);
    // data XOR keystream (out may equal in); the state runs on into the
    // next call.
    void process(const uint8_t* in, size_t n, uint8_t* out);
    shared_string process(const shared_string& data);

    int32_t i = 0, j = 0;
    int32_t s[256] = {};
};

} // namespace pbx

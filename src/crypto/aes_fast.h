#pragma once
// AES-128 block encryption for the media path (SRTP counter mode): one
// block at a time with a 176-byte key schedule, nothing allocated.
//
// The tables are constants computed by the compiler, shared with aes_key;
// aes_fast_init_tables is kept for the start-up code of the main function
// and the RTP thread and does nothing, so calling it from any thread at any
// time is safe.
#include "core/shared_string.h"

#include <cstddef>
#include <cstdint>

namespace pbx {

struct aes_fast_round_keys {
    uint32_t w[44]; // 176 bytes: 11 round keys of four words
};

inline void aes_fast_init_tables() {}
// The same, under the name used by the TLS start-up code.
inline void aes_build_tables() { aes_fast_init_tables(); }

// The first 16 bytes of data into the block, zero where data is shorter.
void aes_fast_load_block(uint8_t block[16], const uint8_t* data, size_t n);
void aes_fast_load_block(uint8_t block[16], const shared_string& data);
// AES-128 key schedule (round constants 0x01 to 0x36).
void aes_fast_expand_key(const uint8_t key[16], aes_fast_round_keys& round_keys);
// Encrypts the block in place.
void aes_fast_encrypt_block(uint8_t block[16], const aes_fast_round_keys& round_keys);

} // namespace pbx

#include "crypto/aes_fast.h"

#include "crypto/aes_tables.h"
#include "crypto/crypto_string.h"

#include <cstring>

namespace pbx {

void aes_fast_load_block(uint8_t block[16], const uint8_t* data, size_t n)
{
    if (n > 16)
        n = 16;
    if (n > 0)
        std::memcpy(block, data, n);
    std::memset(block + n, 0, 16 - n);
}

void aes_fast_load_block(uint8_t block[16], const shared_string& data)
{
    aes_fast_load_block(block, crypto_string::bytes_of(data), crypto_string::size_of(data));
}

void aes_fast_expand_key(const uint8_t key[16], aes_fast_round_keys& round_keys)
{
    aes_detail::expand_key(key, 4, 10, round_keys.w);
}

void aes_fast_encrypt_block(uint8_t block[16], const aes_fast_round_keys& round_keys)
{
    aes_detail::encrypt_block(round_keys.w, 10, block, block);
}

} // namespace pbx

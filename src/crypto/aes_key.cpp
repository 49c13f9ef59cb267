#include "crypto/aes_key.h"

#include "crypto/aes_tables.h"
#include "crypto/crypto_string.h"

#include <cstring>

namespace pbx {

namespace {

void copy_padded(uint8_t* dst, size_t size, const uint8_t* src, size_t n)
{
    if (n > size)
        n = size;
    if (n > 0)
        std::memcpy(dst, src, n);
    std::memset(dst + n, 0, size - n);
}

} // namespace

void aes_key::set_size(int bits, int new_mode)
{
    mode = new_mode;
    if (bits == 128 || bits == 192 || bits == 256) {
        Nb = 4;
        Nk = bits / 32;
        Nr = Nk + 6;
    } else {
        Nb = Nk = Nr = 0;
    }
}

void aes_key::expand_key(const uint8_t* key, size_t key_len)
{
    if (Nb == 0)
        return;
    uint8_t padded[32];
    copy_padded(padded, size_t(4 * Nk), key, key_len);
    aes_detail::expand_key(padded, Nk, Nr, round_keys);
}

void aes_key::set_decrypt_key(const uint8_t* key, size_t key_len, const uint8_t* iv, size_t iv_len)
{
    set_chain(iv, iv_len);
    expand_key(key, key_len);
    if (mode == aes_mode_cbc && Nb != 0)
        aes_detail::invert_schedule(Nr, round_keys);
}

void aes_key::set_chain(const uint8_t* iv, size_t iv_len)
{
    copy_padded(chain_, 16, iv, iv_len);
    cfb_used_ = 0;
}

void aes_key::encrypt_block(const uint8_t in[16], uint8_t out[16]) const
{
    aes_detail::encrypt_block(round_keys, Nr, in, out);
}

void aes_key::decrypt_block(const uint8_t in[16], uint8_t out[16]) const
{
    aes_detail::decrypt_block(round_keys, Nr, in, out);
}

size_t aes_key::encrypt(const uint8_t* in, size_t n, uint8_t* out)
{
    if (Nb == 0 || n == 0)
        return 0;
    if (mode == aes_mode_cfb)
        return cfb(in, n, out, false);
    size_t blocks = n / 16;
    for (size_t b = 0; b < blocks; ++b) {
        uint8_t x[16];
        for (int i = 0; i < 16; ++i)
            x[i] = chain_[i] ^ in[16 * b + i];
        aes_detail::encrypt_block(round_keys, Nr, x, chain_);
        std::memcpy(out + 16 * b, chain_, 16);
    }
    return blocks * 16;
}

size_t aes_key::decrypt(const uint8_t* in, size_t n, uint8_t* out)
{
    if (Nb == 0 || n == 0)
        return 0;
    if (mode == aes_mode_cfb)
        return cfb(in, n, out, true);
    size_t blocks = n / 16;
    for (size_t b = 0; b < blocks; ++b) {
        uint8_t c[16], p[16];
        std::memcpy(c, in + 16 * b, 16); // in may be out
        aes_detail::decrypt_block(round_keys, Nr, c, p);
        for (int i = 0; i < 16; ++i)
            out[16 * b + i] = p[i] ^ chain_[i];
        std::memcpy(chain_, c, 16);
    }
    return blocks * 16;
}

// CFB-128: the chain register holds the previous ciphertext block; each new
// block of keystream is E(chain), and every ciphertext byte replaces the
// keystream byte it used, so after 16 bytes the register holds the
// ciphertext block again.
size_t aes_key::cfb(const uint8_t* in, size_t n, uint8_t* out, bool decrypting)
{
    for (size_t i = 0; i < n; ++i) {
        if (cfb_used_ == 0 || cfb_used_ == 16) {
            aes_detail::encrypt_block(round_keys, Nr, chain_, chain_);
            cfb_used_ = 0;
        }
        uint8_t c = decrypting ? in[i] : uint8_t(in[i] ^ chain_[cfb_used_]);
        out[i] = in[i] ^ chain_[cfb_used_];
        chain_[cfb_used_++] = c;
    }
    return n;
}

// ---------------------------------------------------------------- strings

void aes_key::expand_key(const shared_string& key)
{
    expand_key(crypto_string::bytes_of(key), crypto_string::size_of(key));
}

void aes_key::set_decrypt_key(const shared_string& key, const shared_string& iv)
{
    set_decrypt_key(crypto_string::bytes_of(key), crypto_string::size_of(key), crypto_string::bytes_of(iv),
                    crypto_string::size_of(iv));
}

void aes_key::set_chain(const shared_string& iv) { set_chain(crypto_string::bytes_of(iv), crypto_string::size_of(iv)); }

namespace {

// The block argument of encrypt_block and decrypt_block, zero-padded; false
// for an input above the 128-byte limit.
bool block_argument(const shared_string& block, uint8_t in[16])
{
    if (block.length() > 128)
        return false;
    copy_padded(in, 16, crypto_string::bytes_of(block), crypto_string::size_of(block));
    return true;
}

} // namespace

shared_string aes_key::encrypt_block(const shared_string& block) const
{
    uint8_t in[16], *out;
    if (!block_argument(block, in))
        return shared_string();
    shared_string result = crypto_string::make(16, &out);
    encrypt_block(in, out);
    return result;
}

shared_string aes_key::decrypt_block(const shared_string& block) const
{
    uint8_t in[16], *out;
    if (!block_argument(block, in))
        return shared_string();
    shared_string result = crypto_string::make(16, &out);
    decrypt_block(in, out);
    return result;
}

shared_string aes_key::crypt(const shared_string& data, bool decrypting)
{
    if (Nb == 0 || data.empty())
        return shared_string();
    size_t n = mode == aes_mode_cbc ? crypto_string::size_of(data) / 16 * 16 : crypto_string::size_of(data);
    if (n == 0)
        return shared_string();
    uint8_t* out;
    shared_string result = crypto_string::make(n, &out);
    if (decrypting)
        decrypt(crypto_string::bytes_of(data), n, out);
    else
        encrypt(crypto_string::bytes_of(data), n, out);
    return result;
}

shared_string aes_key::encrypt(const shared_string& data) { return crypt(data, false); }

shared_string aes_key::decrypt(const shared_string& data) { return crypt(data, true); }

} // namespace pbx

// Properties of the hashes, HMAC, ciphers and the digest response over
// arbitrary input: no crash or sanitizer report on any length or key size,
// pieces equal one call, and every cipher comes back to its plaintext.
#include "crypto/aes_key.h"
#include "crypto/hash.h"
#include "crypto/hmac.h"
#include "crypto/rc4.h"
#include "crypto/srtp_cipher.h"

#include <cstdlib>
#include <cstring>
#include <vector>

namespace crypto_fuzz_cpp {

using namespace pbx;

namespace {

// Ends the process with abort, which libFuzzer reports as a crash; unlike assert, it still works
// in a build with NDEBUG.
void check(bool ok)
{
    if (!ok)
        std::abort();
}

shared_string str(const uint8_t* p, size_t n) { return shared_string(reinterpret_cast<const char*>(p), int(n)); }

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // Three control bytes and at least one byte of material are needed.
    if (size < 4)
        return 0;
    // Key lengths run from 0 to 69, so HMAC-SHA1 also meets keys longer than its 64-byte block.
    const uint8_t selector = data[0], split_byte = data[1], key_len = data[2] % 70;
    data += 3;
    size -= 3;
    // The modulus is size + 1, so either piece may be empty: with 10 bytes left, a split byte of
    // 25 gives 25 % 11 = 3.
    size_t split = size ? split_byte % (size + 1) : 0;
    const uint8_t* key = data;
    // The key takes the front of the material and the message the rest, which may be empty. The
    // digest and digest-response cases ignore this cut and use all the bytes.
    size_t klen = key_len < size ? key_len : size;
    const uint8_t* msg = data + klen;
    size_t n = size - klen;

    switch (selector % 6) {
    case 0: { // digests: two pieces equal one call
        // Sized for the largest digest, as every hash below reuses both buffers.
        uint8_t a[sha512_size], b[sha512_size];
        sha256_context one, two;
        one.update(data, size);
        one.final(a);
        two.update(data, split);
        two.update(data + split, size - split);
        two.final(b);
        check(std::memcmp(a, b, sha256_size) == 0);
        sha384_context s384;
        s384.update(data, split);
        s384.update(data + split, size - split);
        s384.final(a);
        sha384(data, size, b);
        check(std::memcmp(a, b, sha384_size) == 0);
        md5_context m;
        m.update(data, split);
        m.update(data + split, size - split);
        m.final(a);
        md5(data, size, b);
        check(std::memcmp(a, b, md5_size) == 0);
        sha1_context s1;
        s1.update(data, split);
        s1.update(data + split, size - split);
        s1.final(a);
        sha1(data, size, b);
        check(std::memcmp(a, b, sha1_size) == 0);
        break;
    }
    case 1: { // HMAC and P_hash with any key length
        uint8_t a[sha1_size], b[sha1_size];
        hmac_sha1(key, klen, msg, n, a);
        hmac_sha1_key prepared;
        prepared.set_key(key, klen);
        // The split was drawn for the whole material, so it is reduced again to stay inside the
        // message: split 7 with n = 4 gives 7 % 5 = 2.
        size_t cut = n ? split % (n + 1) : 0;
        prepared.mac(msg, cut, msg + cut, n - cut, b);
        check(std::memcmp(a, b, sha1_size) == 0);
        check(ct_equals(a, b, sha1_size));
        shared_string out = p_sha256(str(key, klen), str(msg, n), split_byte);
        // The output comes in whole 32-byte blocks: 33 requested bytes give 64, and 0 give none.
        check(out.length() == (split_byte + 31) / 32 * 32);
        break;
    }
    case 2: { // aes_key: any size and mode, round trip
        // With 0 and 512 bits, encrypt must write nothing and return 0.
        static const int sizes[] = {128, 192, 256, 0, 512};
        aes_key e, d;
        int bits = sizes[split_byte % 5], mode = (split_byte >> 3) & 1;
        e.set_size(bits, mode);
        d.set_size(bits, mode);
        // Both sides take the same chaining bytes, at most 16 from the message's start; otherwise
        // the round trip could not match.
        e.set_chain(msg, n < 16 ? n : 16);
        e.expand_key(key, klen);
        d.set_decrypt_key(key, klen, msg, n < 16 ? n : 16);
        // The extra byte keeps data() usable when the message is empty.
        std::vector<uint8_t> c(n + 1), p(n + 1);
        size_t clen = e.encrypt(msg, n, c.data());
        if (bits == 0 || bits == 512) {
            check(clen == 0);
            break;
        }
        // CBC leaves out an incomplete last block, so 37 bytes give 32; the other mode keeps the
        // length.
        check(clen == (mode == aes_mode_cbc ? n / 16 * 16 : n));
        check(d.decrypt(c.data(), clen, p.data()) == clen);
        check(std::memcmp(p.data(), msg, clen) == 0);
        shared_string block = e.encrypt_block(str(msg, n));
        check(block.length() == (n > 128 ? 0 : 16));
        break;
    }
    case 3: { // SRTP: derivation with any salt, keystream twice is the identity
        srtp_cipher c;
        uint8_t master_key[16] = {};
        std::memcpy(master_key, key, klen < 16 ? klen : 16);
        aes_fast_expand_key(master_key, c.round_keys);
        // Salt lengths of 0 to 19 lie on both sides of SRTP's usual 14 bytes, capped by the
        // message.
        size_t salt_len = split_byte % 20 < n ? split_byte % 20 : n;
        c.derive_srtcp_keys(msg, salt_len);
        check(c.encryption_key.length() == 16 && c.authentication_key.length() == 20);
        uint8_t counter[16];
        // Both passes must start from the same counter block, or the two keystreams would not
        // cancel out.
        std::memcpy(counter, c.counter_block, 16);
        std::vector<uint8_t> buf(msg, msg + n);
        c.keystream_xor(buf.data(), buf.size());
        std::memcpy(c.counter_block, counter, 16);
        c.keystream_xor(buf.data(), buf.size());
        check(n == 0 || std::memcmp(buf.data(), msg, n) == 0);
        break;
    }
    case 4: { // RC4 round trip with any key
        // Each direction needs its own state, because RC4's state advances with every byte.
        rc4 a, b;
        a.set_key(key, klen);
        b.set_key(key, klen);
        std::vector<uint8_t> buf(msg, msg + n);
        a.process(buf.data(), buf.size(), buf.data());
        b.process(buf.data(), buf.size(), buf.data());
        check(n == 0 || std::memcmp(buf.data(), msg, n) == 0);
        break;
    }
    case 5: { // the digest response over arbitrary fields
        shared_string all = str(data, size), parts[9];
        // Nine equal slices; 20 bytes give length 2 at offsets 0, 2, 4, 6, 8, 11, 13, 15 and 17,
        // so bytes 10 and 19 go unused.
        for (int i = 0; i < 9; ++i)
            parts[i] = all.substr(int(i * size / 9), int(size / 9));
        shared_string r = digest_response(parts[0], parts[1], parts[2], parts[3], parts[4], parts[5], parts[6],
                                          parts[7], parts[8]);
        check(r.length() == 32);
        for (int i = 0; i < 32; ++i)
            check((r.at(i) >= '0' && r.at(i) <= '9') || (r.at(i) >= 'a' && r.at(i) <= 'f'));
        break;
    }
    }
    return 0;
}

} // namespace crypto_fuzz_cpp

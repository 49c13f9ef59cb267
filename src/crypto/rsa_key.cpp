/*
 * Computes x^d mod n for decryption and signing, and s^e mod n for checking signatures. Loading a
 * private key derives the CRT values and Montgomery contexts once; decrypt and the signing methods
 * then all go through private_operation, which blinds the input, exponentiates, unblinds and
 * checks. Callers learn of a failure only through an empty output string. The key fields are
 * public, but changing p, q or d directly leaves the derived values stale until set_private runs
 * again.
 */
#include "crypto/rsa_key.h"

#include <cstdio>
#include <cstring>
#include <vector>

#include "core/logging.h"
#include "core/random.h"
#include "crypto/montgomery.h"
#include "crypto/byte_string.h"

namespace pbx {

namespace {

void log_line(int level, const char* text)
{
    if (log_enabled(log_category_tls, level))
        log_add_message_global(0, shared_string(text), shared_string(), log_category_tls, level);
}

// Packs pairs of 32-bit words into n limbs, low word first. Bits from 64 * n upwards are dropped,
// so n must be large enough for the value.
std::vector<uint64_t> limbs_of(const big_number& v, int n)
{
    std::vector<uint64_t> l(static_cast<size_t>(n), 0);
    for (int i = 0; i < 2 * n; i++)
        l[size_t(i / 2)] |= uint64_t(v.word(i)) << (32 * (i % 2));
    return l;
}

big_number number_of(const std::vector<uint64_t>& l)
{
    std::vector<uint32_t> w(2 * l.size());
    for (size_t i = 0; i < l.size(); i++) {
        w[2 * i] = uint32_t(l[i]);
        w[2 * i + 1] = uint32_t(l[i] >> 32);
    }
    return big_number::from_words(w.data(), int(w.size()));
}

// Returns null for an even modulus or one below 2, which the Montgomery form can't serve;
// secret_pow then takes its general path. The limb count rounds up so that the top limb isn't
// zero: 1024 bits give 16 limbs, 1025 give 17.
std::shared_ptr<const montgomery_modulus> make_context(const big_number& m)
{
    if (!m.bit(0) || m.bit_length() < 2)
        return nullptr;
    int n = (m.bit_length() + 63) / 64;
    return std::make_shared<const montgomery_modulus>(limbs_of(m, n).data(), n);
}

// base^exp mod m over all the modulus' bits, in constant time for the key
// size; general exponentiation when the key has no context (an even prime
// would be a broken key, but the result is still the arithmetic one).
big_number secret_pow(const big_number& base, const big_number& exp, const big_number& m,
                      const montgomery_modulus* ctx)
{
    if (!ctx)
        return base.mod_pow(exp, m);
    int n = ctx->limbs();
    int bits = m.bit_length();
    // pow reads exactly this many exponent bits, so a longer exponent must widen the count or its
    // top bits would be ignored.
    if (exp.bit_length() > bits)
        bits = exp.bit_length();
    // The blinded value is reduced modulo n, not modulo the prime, while pow requires a base below
    // its modulus.
    std::vector<uint64_t> b = limbs_of(base % m, n);
    std::vector<uint64_t> x = limbs_of(exp, (bits + 63) / 64);
    std::vector<uint64_t> out(static_cast<size_t>(n));
    ctx->pow(out.data(), b.data(), x.data(), bits);
    return number_of(out);
}

// A random value in [1, n) that has an inverse modulo n, and that inverse.
void blinding_factor(const big_number& n, big_number& r, big_number& r_inverse)
{
    // Eight bytes more than the modulus needs make the bias left by the reduction negligible.
    int bytes = (n.bit_length() + 7) / 8 + 8;
    for (;;) {
        r = big_number(random_bytes(bytes)) % n;
        if (r.is_zero())
            continue;
        r_inverse = r.mod_inverse(n);
        // A zero inverse means r shares a factor with n; such an r could not be divided out again,
        // so another is drawn.
        if (!r_inverse.is_zero())
            return;
    }
}

shared_string strip_zeros(const shared_string& s)
{
    const uint8_t* b = byte_pointer(s);
    int i = 0;
    while (i < s.length() && b[i] == 0)
        i++;
    return byte_string(b + i, s.length() - i);
}

} // namespace

rsa_key::rsa_key() = default;
rsa_key::~rsa_key() = default;
// Copies share the Montgomery contexts. These are const, and prepare replaces pointers rather than
// contents, so loading a new key into one copy leaves the others intact.
rsa_key::rsa_key(const rsa_key&) = default;
rsa_key& rsa_key::operator=(const rsa_key&) = default;

void rsa_key::set_public(const shared_string& e_bytes, const shared_string& n_bytes)
{
    e = big_number(e_bytes);
    n = big_number(n_bytes);
}

void rsa_key::set_private(const shared_string& d_bytes, const shared_string& e_bytes, const shared_string& n_bytes,
                          const shared_string& p_bytes, const shared_string& q_bytes)
{
    d = big_number(d_bytes);
    e = big_number(e_bytes);
    n = big_number(n_bytes);
    p = big_number(p_bytes);
    q = big_number(q_bytes);
    // Clears what an earlier key left behind, since prepare returns early without p and old CRT
    // values would otherwise be used with the new d.
    dp = dq = cp = cq = big_number();
    prepare();
}

void rsa_key::prepare()
{
    mont_p_.reset();
    mont_q_.reset();
    if (p.is_zero())
        return;
    const big_number& one = big_number::one();
    dp = d % (p - one);
    dq = d % (q - one);
    // With p = 5 and q = 11, cp is 11 and cq is 45. Halves m1 = 2 and m2 = 3 then combine to (22 +
    // 135) mod 55 = 47, which is 2 mod 5 and 3 mod 11.
    cp = (q.mod_inverse(p) * q) % n;
    cq = (p.mod_inverse(q) * p) % n;
    mont_p_ = make_context(p);
    mont_q_ = make_context(q);
}

bool rsa_key::private_operation(big_number& out, const big_number& x) const
{
    // All four values must be present for the CRT path; otherwise d alone is used. With neither,
    // the result is x^0 = 1, decided before n is looked at.
    const bool crt = !dp.is_zero() && !dq.is_zero() && !p.is_zero() && !q.is_zero();
    if (!crt && d.is_zero()) {
        out = big_number::one();
        return true;
    }
    if (n.is_zero())
        return false;
    const big_number input = x % n;

    // Blinding needs the public exponent; keys from certificate records
    // always carry it.
    const bool blind = !e.is_zero();
    big_number r, r_inverse, value = input;
    if (blind) {
        blinding_factor(n, r, r_inverse);
        // (x * r^e)^d equals x^d * r modulo n, so multiplying by the inverse of r afterwards
        // leaves x^d.
        value = (value * r.mod_pow(e, n)) % n;
    }

    big_number result;
    if (crt) {
        big_number m1 = secret_pow(value, dp, p, mont_p_.get());
        big_number m2 = secret_pow(value, dq, q, mont_q_.get());
        result = (m1 * cp + m2 * cq) % n;
    } else {
        result = value.mod_pow(d, n);
    }

    if (blind) {
        result = (result * r_inverse) % n;
        // Compares with the reduced input, because x itself may be n or larger. Without e there is
        // neither blinding nor this check.
        if (result.mod_pow(e, n) != input) {
            log_line(1, "RSA private key operation failed its check; result withheld");
            return false;
        }
    }
    out = result;
    return true;
}

void rsa_key::decrypt(shared_string& out, const shared_string& input) const
{
    out = shared_string();
    big_number result;
    if (!private_operation(result, big_number(input)))
        return;
    out = result.to_bytes(input.length());
}

void rsa_key::sign_raw(shared_string& out, const shared_string& data) const
{
    out = shared_string();
    const int k = block_length();
    const int len = data.length();
    // The three bytes are the 00 01 start and the 00 separator. The test also stops a key without
    // a modulus, where k is 0, before the writes into block.
    if (len > k - 3)
        return;
    std::vector<uint8_t> block(static_cast<size_t>(k), 0xff);
    block[0] = 0x00;
    block[1] = 0x01;
    // For k = 128 and len = 51 the separator lands at index 76, after ff bytes at 2 to 75, and the
    // data fills 77 to 127.
    block[size_t(k - len - 1)] = 0x00;
    if (len > 0)
        std::memcpy(block.data() + (k - len), byte_pointer(data), size_t(len));
    big_number result;
    if (!private_operation(result, big_number(block.data(), k)))
        return;
    out = result.to_bytes(k);
}

void rsa_key::sign(shared_string& out, const shared_string& hash, const shared_string& prefix) const
{
    out = shared_string();
    if (block_length() < prefix.length() + hash.length() + 3)
        return;
    shared_string data = prefix;
    data.append(hash);
    sign_raw(out, data);
}

void rsa_public_decrypt(shared_string& out, const shared_string& e_bytes, const shared_string& n_bytes,
                        const shared_string& signature)
{
    out = shared_string();
    // Stripping comes before the size limits, so a 512-byte modulus stored with a leading zero
    // byte still passes.
    shared_string e = strip_zeros(e_bytes), n = strip_zeros(n_bytes);
    if (e.length() > 3 || n.length() > 512) {
        if (log_enabled(log_category_tls, 5)) {
            char line[64];
            std::snprintf(line, sizeof line, "Rejecting certificate with %d bits", n.length() * 8);
            log_add_message_global(0, shared_string(line), shared_string(), log_category_tls, 5);
        }
        return;
    }
    if (signature.empty() || n.empty())
        return;
    // A signature representative must lie below the modulus (RFC 8017
    // RSAVP1); s + n would otherwise pass as a second form of s.
    big_number s(signature), modulus(n);
    if (!magnitude_greater(modulus.magnitude(), s.magnitude()))
        return;
    // The minimal length drops leading zeros, so a type 1 signature block comes back starting with
    // 01, not 00.
    out = s.mod_pow(big_number(e), modulus).to_bytes(0);
}

} // namespace pbx

/*
 * Generates RSA keys by drawing two random primes and inverting the public exponent modulo (p -
 * 1)(q - 1). Each prime search starts at a random odd number and walks upwards in steps of two,
 * using remainders taken once at the start to discard most candidates before the costly
 * Miller-Rabin rounds. The separate primality test for callers shares the small prime table and
 * the same rounds. Unsuitable draws are repeated, so generation fails only on its size check.
 */
#include "crypto/rsa_key_generator.h"

#include <cstdint>
#include <vector>

#include "core/random.h"
#include "crypto/byte_string.h"

namespace pbx {

namespace {

constexpr uint32_t public_exponent = 65537;

// Holds the odd primes below 4096, built on first use. Two is left out because both users deal
// with even numbers separately.
const std::vector<uint32_t>& small_primes()
{
    static const std::vector<uint32_t> primes = [] {
        std::vector<uint32_t> list;
        for (uint32_t c = 3; c < 4096; c += 2) {
            bool prime = true;
            for (uint32_t p : list) {
                if (p * p > c)
                    break;
                if (c % p == 0) {
                    prime = false;
                    break;
                }
            }
            if (prime)
                list.push_back(c);
        }
        return list;
    }();
    return primes;
}

uint32_t remainder_of(const big_number& value, uint32_t divisor)
{
    uint64_t r = 0;
    // r stays below the 32-bit divisor, so shifting it up by one word can't overflow 64 bits.
    for (int i = value.word_count() - 1; i >= 0; --i)
        r = ((r << 32) | value.word(i)) % divisor;
    return uint32_t(r);
}

// A random value below limit and at least 2 (limit above 4).
big_number random_below(const big_number& limit)
{
    int bytes = (limit.bit_length() + 7) / 8 + 8;
    big_number value(random_bytes(bytes));
    // The remainder is at most limit - 3, so the sum ends at limit - 1. Called with n - 1, this
    // gives bases from 2 to n - 2, leaving out the trivial 1 and n - 1.
    return value % (limit - big_number::from_uint(2)) + big_number::from_uint(2);
}

// n must be odd and above 5. It writes n - 1 as 2^s * d with d odd: 13 gives d = 3 and s = 2. Base
// 2 then yields 8, whose square is 12 mod 13, that is n - 1, so the round passes.
bool miller_rabin(const big_number& n, int rounds)
{
    const big_number& one = big_number::one();
    big_number n_minus_1 = n - one;
    big_number d = n_minus_1;
    int s = 0;
    while (!d.bit(0)) {
        d = d.half();
        ++s;
    }
    for (int round = 0; round < rounds; ++round) {
        big_number x = random_below(n_minus_1).mod_pow(d, n);
        if (x == one || x == n_minus_1)
            continue;
        bool witness = true;
        for (int i = 1; i < s && witness; ++i) {
            x = x * x % n;
            if (x == n_minus_1)
                witness = false;
        }
        if (witness)
            return false;
    }
    return true;
}

// A prime of exactly `bits` bits with its two top bits set (so that two of
// them multiply to 2 * bits bits) and p - 1 prime to the public exponent.
big_number random_prime(int bits)
{
    const std::vector<uint32_t>& primes = small_primes();
    std::vector<uint32_t> remainders(primes.size());
    int bytes = (bits + 7) / 8;
    for (;;) {
        shared_string random = random_bytes(bytes);
        char* p = random.extend(0);
        int excess = bytes * 8 - bits;
        p[0] = char(uint8_t(p[0]) & (0xFF >> excess));
        // For 257 bits there are 33 bytes and an excess of 7: the first byte keeps a single bit,
        // which is why the second top bit must be set in the next byte.
        p[0] = char(uint8_t(p[0]) | (0xC0 >> excess));
        if (excess == 7)
            p[1] = char(uint8_t(p[1]) | 0x80);
        p[bytes - 1] = char(uint8_t(p[bytes - 1]) | 1);
        big_number base(random);
        for (size_t i = 0; i < primes.size(); ++i)
            remainders[i] = remainder_of(base, primes[i]);
        uint32_t base_e = remainder_of(base, public_exponent);
        // Odd candidates base, base + 2, ... up to a window; then new bits.
        for (uint32_t delta = 0; delta < 1u << 16; delta += 2) {
            // A remainder of 1 means 65537 divides candidate - 1, and e would then have no inverse
            // modulo phi.
            bool divisible = (base_e + delta) % public_exponent == 1;
            for (size_t i = 0; i < primes.size() && !divisible; ++i)
                divisible = (remainders[i] + delta) % primes[i] == 0;
            if (divisible)
                continue;
            big_number candidate = base + big_number::from_uint(delta);
            // Adding delta can carry past the top bit, and larger deltas would be too long as
            // well.
            if (candidate.bit_length() != bits)
                break;
            if (miller_rabin(candidate, 40))
                return candidate;
        }
    }
}

} // namespace

bool is_probable_prime(const big_number& candidate, int rounds)
{
    // Values below 4096 get plain trial division, since the sieve further down would reject a
    // small prime such as 13 as divisible by itself. Negative values count as 0 and are refused.
    if (candidate.negative() || candidate.bit_length() <= 12) {
        uint64_t v = candidate.negative() || candidate.word_count() == 0 ? 0 : candidate.word(0);
        if (v < 2)
            return false;
        for (uint64_t f = 2; f * f <= v; ++f)
            if (v % f == 0)
                return false;
        return true;
    }
    if (!candidate.bit(0))
        return false;
    for (uint32_t p : small_primes())
        if (remainder_of(candidate, p) == 0)
            return false;
    return miller_rabin(candidate, rounds);
}

bool rsa_generate_key(rsa_key_parts& out, int bits)
{
    if (bits < 512 || bits > 8192 || bits % 2 != 0)
        return false;
    const big_number& one = big_number::one();
    big_number e = big_number::from_uint(public_exponent);
    for (;;) {
        big_number p = random_prime(bits / 2);
        big_number q = random_prime(bits / 2);
        if (p == q)
            continue;
        big_number n = p * q;
        // Both primes are at least 3/4 of their power of two, so the product is at least 9/16 of
        // 2^bits and has full length.
        if (n.bit_length() != bits)
            continue;
        big_number phi = (p - one) * (q - one);
        // Brings d into the range 0 to phi - 1, whatever sign the inverse has.
        big_number d = e.mod_inverse(phi) % phi;
        if (d.negative())
            d += phi;
        if (d.is_zero())
            continue;
        out.n = n.to_bytes(0);
        out.e = e.to_bytes(0);
        out.d = d.to_bytes(0);
        out.p = p.to_bytes(0);
        out.q = q.to_bytes(0);
        return true;
    }
}

} // namespace pbx

#pragma once
// New RSA keys for the installation's own certificates: two random primes
// found by a sieve over small primes and the Miller-Rabin test on the
// system's big numbers, the public exponent 65537. Random values come from
// the kernel's generator (random_bytes).
#include "core/shared_string.h"
#include "crypto/big_number.h"

namespace pbx {

// Big-endian parts without leading zero bytes, the form certificate_record
// keeps.
struct rsa_key_parts {
    shared_string n, e, d, p, q;
};

// A key whose modulus has exactly `bits` bits (an even number, at least
// 512). False only for a size outside 512..8192.
bool rsa_generate_key(rsa_key_parts& out, int bits);

// Miller-Rabin with `rounds` random bases (after trial division by the
// small primes): false for composites except with probability 4^-rounds.
bool is_probable_prime(const big_number& candidate, int rounds);

} // namespace pbx

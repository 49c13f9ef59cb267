#pragma once
// Arbitrary-precision signed integers for the public-key code: RSA, the
// P-256 conversions and inverses, and the TLS key exchange.
//
// A value is a sign and a magnitude: 32-bit words, least significant first,
// held in a shared_string (each word in little-endian byte order, no most
// significant zero words). Copies share the magnitude's buffer. Values come
// from and go to big-endian byte strings, the form of ASN.1 integers, RSA
// blocks and curve coordinates.
//
// Division truncates toward zero; the remainder is never negative. A zero
// divisor gives quotient and remainder zero. Exponentiation modulo an odd
// number runs in constant time for a given exponent length (Montgomery
// multiplication with a fixed window); inverses use the binary extended
// Euclidean algorithm and are not constant time.
#include <cstdint>

#include "core/shared_string.h"

namespace pbx {

struct fixed_number;

class big_number {
public:
    big_number() = default;
    // The non-negative value of big-endian bytes (leading zeros allowed; the
    // empty string is zero).
    explicit big_number(const shared_string& bytes);
    big_number(const uint8_t* bytes, int n);
    // The value of the nine words of a fixed_number.
    explicit big_number(const fixed_number& value);
    // A small non-negative value.
    static big_number from_uint(uint64_t value);

    // Process-wide constant one.
    static const big_number& one();

    // Big-endian bytes: the minimal form padded with zero bytes in front to
    // `length`; a value that needs more bytes comes out longer. Zero with
    // length 0 is the empty string.
    shared_string to_bytes(int length) const;
    // Writes exactly `length` bytes (the low bytes when the value is longer).
    void to_bytes(uint8_t* out, int length) const;
    int bit_length() const;
    // The lowest sixteen words, zero above the magnitude.
    void to_words16(uint32_t out[16]) const;

    bool is_zero() const { return magnitude_.empty(); }
    bool negative() const { return negative_; }
    const shared_string& magnitude() const { return magnitude_; }
    int word_count() const { return magnitude_.length() / 4; }
    uint32_t word(int i) const;
    // Bit i of the magnitude.
    bool bit(int i) const;

    big_number operator+(const big_number& other) const;
    big_number operator-(const big_number& other) const;
    big_number operator*(const big_number& other) const;
    big_number operator/(const big_number& divisor) const;
    big_number operator%(const big_number& divisor) const;
    big_number& operator+=(const big_number& other) { return *this = *this + other; }
    big_number& operator-=(const big_number& other) { return *this = *this - other; }
    big_number operator-() const;
    bool operator==(const big_number& other) const;
    bool operator!=(const big_number& other) const { return !(*this == other); }

    // 2^bits; one for bits of 0 or less.
    static big_number power_of_two(int bits);
    // The magnitude shifted right by one bit, sign kept.
    big_number half() const;

    // this^exponent mod modulus (the exponent's sign is ignored); zero for a
    // zero modulus.
    big_number mod_pow(const big_number& exponent, const big_number& modulus) const;
    // The inverse modulo modulus, zero when there is none (or the modulus is
    // not positive). The result carries this value's sign. For an even
    // modulus the result is congruent to the inverse but not reduced.
    big_number mod_inverse(const big_number& modulus) const;
    big_number mod_inverse_odd(const big_number& modulus) const;

    // Builds a value from words (least significant first), trimming.
    static big_number from_words(const uint32_t* words, int n, bool negative = false);

private:
    bool negative_ = false;
    shared_string magnitude_;
};

// Bare magnitudes: shared_strings of 32-bit little-endian words as held by
// big_number.
shared_string magnitude_trim(const shared_string& a);
shared_string magnitude_mul(const shared_string& a, const shared_string& b);
bool magnitude_greater(const shared_string& a, const shared_string& b);
shared_string magnitude_shift(const shared_string& a, int bits);
shared_string magnitude_add(const shared_string& a, const shared_string& b);
// a - b, a not smaller than b.
shared_string magnitude_sub(const shared_string& a, const shared_string& b);
void magnitude_divide(const shared_string& dividend, const shared_string& divisor,
                      shared_string& quotient, shared_string& remainder);

// Barrett reduction of x (0 <= x < b^(2k), b = 2^32, k = the modulus' word
// count) with mu = floor(b^(2k) / modulus).
big_number barrett_reduce(const big_number& x, const big_number& modulus, const big_number& mu);

} // namespace pbx

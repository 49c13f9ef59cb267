#pragma once
// Constant-time arithmetic modulo an odd number in Montgomery form, on
// 64-bit limbs (least significant first). It carries every exponentiation
// and every computation with private values: the RSA private-key operation,
// the ECDSA arithmetic modulo the group order and big_number::mod_pow for
// odd moduli.
//
// Nothing here branches on or indexes memory by the values it computes; the
// only things a timing observer learns are the modulus' limb count and the
// exponent bit count the caller passes.
#include <cstdint>
#include <vector>

namespace pbx {

class montgomery_modulus {
public:
    // m: `limbs` limbs, odd, top limb not zero (the caller trims). rr is
    // R^2 mod m when the caller has it (a public modulus, by division);
    // without it R^2 is found by doublings that do not reveal a secret m.
    montgomery_modulus(const uint64_t* m, int limbs, const uint64_t* rr = nullptr);

    int limbs() const { return n_; }
    const uint64_t* modulus() const { return m_.data(); }

    // out = a * b / R mod m for a, b below m (R = 2^(64 * limbs)). out may
    // be a or b.
    void mul(uint64_t* out, const uint64_t* a, const uint64_t* b) const;
    // out = a * R mod m for a below m, and back.
    void to_mont(uint64_t* out, const uint64_t* a) const;
    void from_mont(uint64_t* out, const uint64_t* a) const;
    // R mod m, the Montgomery form of one.
    void one(uint64_t* out) const;
    // out = a + b mod m and a - b mod m for a, b below m.
    void add(uint64_t* out, const uint64_t* a, const uint64_t* b) const;
    void sub(uint64_t* out, const uint64_t* a, const uint64_t* b) const;

    // out = base^exp mod m in normal form, base below m. exp has
    // ceil(exp_bits / 64) limbs; exactly exp_bits bits are processed whatever
    // their values (a fixed window with a table read that touches every
    // entry), so pass a public bound such as the modulus' bit length.
    void pow(uint64_t* out, const uint64_t* base, const uint64_t* exp, int exp_bits) const;

private:
    int n_;
    uint64_t m0inv_; // -m^-1 mod 2^64
    std::vector<uint64_t> m_;
    std::vector<uint64_t> rr_; // R^2 mod m
};

// Limb helpers shared by the users of montgomery_modulus.

// out = a - b over n limbs; returns the borrow (0 or 1).
uint64_t limbs_sub(uint64_t* out, const uint64_t* a, const uint64_t* b, int n);
// out = a + b over n limbs; returns the carry.
uint64_t limbs_add(uint64_t* out, const uint64_t* a, const uint64_t* b, int n);
// out = mask ? a : b, mask all ones or zero.
void limbs_select(uint64_t* out, uint64_t mask, const uint64_t* a, const uint64_t* b, int n);
// All ones when a == b, else zero, without a branch on the values.
uint64_t limbs_equal_mask(const uint64_t* a, const uint64_t* b, int n);
// All ones when a is zero.
uint64_t limbs_zero_mask(const uint64_t* a, int n);

} // namespace pbx

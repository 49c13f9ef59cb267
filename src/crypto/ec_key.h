#pragma once
// NIST P-256 (secp256r1): ECDHE key agreement, ECDSA signing and
// verification, the uncompressed point encoding and the curve check.
//
// Every multiplication by a secret scalar (key generation, ECDH, the nonce of
// a signature) runs in constant time: a fixed 4-bit window over all 256 bits
// with complete projective addition formulas, a table read that touches every
// entry, and the final inversion by exponentiation. The arithmetic modulo the
// group order in signing is constant time as well (Montgomery form).
#include <cstdint>

#include "core/shared_string.h"
#include "crypto/big_number.h"
#include "crypto/fixed_number.h"

namespace pbx {

// A point in Jacobian coordinates: the affine point is (X/Z^2, Y/Z^3); Z = 0
// is the point at infinity. Stored points are affine with Z = 1.
struct ec_point {
    fixed_number x, y, z;

    // X from bytes 1 to 32 and Y from bytes 33 to 64, Z = 1 (the format byte
    // is not examined).
    static ec_point from_uncompressed(const shared_string& encoded);

    // this = this + other; doubles when they are equal.
    void add(const ec_point& other);
    void double_point();
    // To affine coordinates (Z = 1). The point at infinity stays as it is
    // and is logged.
    void to_affine();
    bool is_infinity() const;
};

// The published P-256 domain parameters.
struct ec_curve_constants {
    fixed_number gx, gy, p, a, b, n, p2;
    big_number p_big, n_big;
};
const ec_curve_constants& p256_curve();

class ec_key {
public:
    // The ephemeral key made by generate(), used for ECDH.
    big_number ephemeral_d;
    ec_point ephemeral_q;
    // The signing key, set by the owner before sign().
    big_number signing_d;

    // New ephemeral key: 32 random bytes modulo n, drawn again while zero,
    // and its public point.
    void generate();
    // 0x04, X, Y of the ephemeral public point (65 bytes).
    void public_point(shared_string& out) const;
    // X of the peer's point times the ephemeral scalar (32 bytes). Empty when
    // the peer's point is not a 65-byte uncompressed point on the curve.
    void shared_secret(shared_string& out, const shared_string& peer) const;
    // y^2 = x^3 + ax + b (mod p) for the point's affine coordinates, which
    // must lie below p.
    static bool is_on_curve(const ec_point& point);
    // ECDSA signature (r, s) of the hash with signing_d: big-endian, no
    // leading zero bytes. Hashes longer than 32 bytes are truncated to their
    // first 256 bits. False without a signing key.
    bool sign_raw(const shared_string& hash, shared_string& r, shared_string& s) const;
    // DER SEQUENCE { INTEGER r, INTEGER s }; empty without a signing key.
    void sign(shared_string& out, const shared_string& hash) const;
    // scalar * point in affine coordinates; the zero scalar (or a result at
    // infinity) gives (0, 0).
    static ec_point scalar_multiply(const ec_point& point, const big_number& scalar);
};

// ECDSA P-256 verification. point: 65 bytes (0x04, X, Y) or the 64 bytes X, Y
// of a certificate's key; hash: the digest (truncated to 256 bits);
// der_signature: exactly one DER SEQUENCE of two INTEGERs and nothing after.
bool ec_verify(const shared_string& point, const shared_string& hash, const shared_string& der_signature);

} // namespace pbx

/*
 * Carries out P-256 key agreement, ECDSA signing and ECDSA verification on top of the field
 * operations p256_mul, p256_add, p256_sub and p256_invert. Scalar multiplications run on proj
 * points, whose addition needs no special cases, and proj_affine brings the results back to x and
 * y; ec_point's own Jacobian operations branch on their operands. An ec_key holds two separate
 * secrets: generate sets ephemeral_d and ephemeral_q, which public_point and shared_secret need,
 * while sign_raw and sign read signing_d. Multiplication and inversion modulo the group order n go
 * through order(). That modulus and the generator's table are built on first use and then shared
 * by all keys.
 */
#include "crypto/ec_key.h"

#include <cstring>

#include "core/logging.h"
#include "core/random.h"
#include "crypto/montgomery.h"
#include "crypto/byte_string.h"

namespace pbx {

namespace {

using fe = uint32_t[8];

// 64 hexadecimal digits to eight words, least significant first.
struct words8 {
    uint32_t w[8];
};
constexpr int hex_digit(char c)
{
    // Setting bit 0x20 folds upper-case letters to lower case; a character that is not a
    // hexadecimal digit is not detected.
    return c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10;
}
// The array type admits exactly 64 digits and the terminating zero, so a constant of another
// length does not compile. The first digit has from_end 63 and lands in the top four bits of word
// 7.
constexpr words8 from_hex(const char (&hex)[65])
{
    words8 r{};
    for (int i = 0; i < 64; i++) {
        int from_end = 63 - i;
        r.w[from_end / 8] |= uint32_t(hex_digit(hex[i])) << (4 * (from_end % 8));
    }
    return r;
}

// Field values are plain residues modulo p, not Montgomery form: these constants go straight into
// p256_mul, and the number one is simply a 1 in word 0.
constexpr words8 curve_p = from_hex("ffffffff00000001000000000000000000000000ffffffffffffffffffffffff");
constexpr words8 curve_b = from_hex("5ac635d8aa3a93e7b3ebbd55769886bc651d06b0cc53b0f63bce3c3e27d2604b");
constexpr words8 curve_n = from_hex("ffffffff00000000ffffffffffffffffbce6faada7179e84f3b9cac2fc632551");
constexpr words8 curve_gx = from_hex("6b17d1f2e12c4247f8bce6e563a440f277037d812deb33a0f4a13945d898c296");
constexpr words8 curve_gy = from_hex("4fe342e2fe1a7f9b8ee7eb4a7c0f9e162bce33576b315ececbb6406837bf51f5");

void copy8(uint32_t* out, const uint32_t* in)
{
    std::memcpy(out, in, 32);
}

// Collects all words before the one comparison, so the running time does not show which word was
// set.
bool is_zero8(const uint32_t* a)
{
    uint32_t acc = 0;
    for (int i = 0; i < 8; i++)
        acc |= a[i];
    return acc == 0;
}

// Looks at all 16 words of the number, so a stray bit above the eight field words also makes it
// differ from one.
bool is_one(const fixed_number& f)
{
    uint32_t acc = f.w[0] ^ 1;
    for (int i = 1; i < 16; i++)
        acc |= f.w[i];
    return acc == 0;
}

// a < b over eight words (public values only).
bool less8(const uint32_t* a, const uint32_t* b)
{
    for (int i = 7; i >= 0; i--)
        if (a[i] != b[i])
            return a[i] < b[i];
    return false;
}

void to_limbs4(uint64_t out[4], const uint32_t* w)
{
    for (int i = 0; i < 4; i++)
        out[i] = uint64_t(w[2 * i]) | uint64_t(w[2 * i + 1]) << 32;
}

void from_limbs4(uint32_t* w, const uint64_t in[4])
{
    for (int i = 0; i < 4; i++) {
        w[2 * i] = uint32_t(in[i]);
        w[2 * i + 1] = uint32_t(in[i] >> 32);
    }
}

// Eight words of a non-negative big_number below 2^256.
void big_to8(uint32_t* out, const big_number& v)
{
    for (int i = 0; i < 8; i++)
        out[i] = v.word(i);
}

void be_to8(uint32_t* out, const uint8_t* bytes)
{
    fixed_number f = fixed_number::from_bytes(bytes, 32);
    copy8(out, f.w);
}

// Projective point in homogeneous coordinates (x = X/Z, y = Y/Z); the point
// at infinity is (0 : 1 : 0).
struct proj {
    fe x, y, z;
};

const uint32_t* fe_b()
{
    return curve_b.w;
}

// Complete addition for a = -3 (Renes, Costello, Batina 2016, algorithm 4):
// correct for every pair of inputs, doubling and infinity included.
void proj_add(proj& out, const proj& p, const proj& q)
{
    // The result is built in locals and copied at the end, so out may be p or q, as in
    // proj_add(acc, acc, pick).
    fe t0, t1, t2, t3, t4, x3, y3, z3;
    p256_mul(t0, p.x, q.x);
    p256_mul(t1, p.y, q.y);
    p256_mul(t2, p.z, q.z);
    // (X1 + Y1)(X2 + Y2) less X1 X2 and Y1 Y2 leaves X1 Y2 + X2 Y1, which costs one multiplication
    // instead of two. The next two groups get the Y Z and X Z cross terms in the same way, into t4
    // and y3.
    p256_add(t3, p.x, p.y);
    p256_add(t4, q.x, q.y);
    p256_mul(t3, t3, t4);
    p256_add(t4, t0, t1);
    p256_sub(t3, t3, t4);
    p256_add(t4, p.y, p.z);
    p256_add(x3, q.y, q.z);
    p256_mul(t4, t4, x3);
    p256_add(x3, t1, t2);
    p256_sub(t4, t4, x3);
    p256_add(x3, p.x, p.z);
    p256_add(y3, q.x, q.z);
    p256_mul(x3, x3, y3);
    p256_add(y3, t0, t2);
    p256_sub(y3, x3, y3);
    // Forms 3 (XZ - b ZZ), where XZ is the cross term in y3 and ZZ is t2, then leaves Y1 Y2 minus
    // that in z3 and Y1 Y2 plus that in x3.
    p256_mul(z3, fe_b(), t2);
    p256_sub(x3, y3, z3);
    p256_add(z3, x3, x3);
    p256_add(x3, x3, z3);
    p256_sub(z3, t1, x3);
    p256_add(x3, t1, x3);
    p256_mul(y3, fe_b(), y3);
    p256_add(t1, t2, t2);
    p256_add(t2, t1, t2);
    p256_sub(y3, y3, t2);
    p256_sub(y3, y3, t0);
    p256_add(t1, y3, y3);
    p256_add(y3, t1, y3);
    p256_add(t1, t0, t0);
    p256_add(t0, t1, t0);
    p256_sub(t0, t0, t2);
    // The last steps give X3 = t3 x3 - t4 y3, Y3 = x3 z3 + t0 y3 and Z3 = t4 z3 + t3 t0. Both
    // products with the old y3 are taken before y3 is overwritten, and x3 keeps its old value
    // until Y3 has used it.
    p256_mul(t1, t4, y3);
    p256_mul(t2, t0, y3);
    p256_mul(y3, x3, z3);
    p256_add(y3, y3, t2);
    p256_mul(x3, x3, t3);
    p256_sub(x3, x3, t1);
    p256_mul(z3, z3, t4);
    p256_mul(t1, t3, t0);
    p256_add(z3, z3, t1);
    copy8(out.x, x3);
    copy8(out.y, y3);
    copy8(out.z, z3);
}

// Exception-free doubling for a = -3 (same paper, algorithm 6).
void proj_double(proj& out, const proj& p)
{
    fe t0, t1, t2, t3, x3, y3, z3;
    p256_mul(t0, p.x, p.x);
    p256_mul(t1, p.y, p.y);
    p256_mul(t2, p.z, p.z);
    p256_mul(t3, p.x, p.y);
    p256_add(t3, t3, t3);
    p256_mul(z3, p.x, p.z);
    p256_add(z3, z3, z3);
    p256_mul(y3, fe_b(), t2);
    p256_sub(y3, y3, z3);
    p256_add(x3, y3, y3);
    p256_add(y3, x3, y3);
    p256_sub(x3, t1, y3);
    p256_add(y3, t1, y3);
    p256_mul(y3, x3, y3);
    p256_mul(x3, x3, t3);
    p256_add(t3, t2, t2);
    p256_add(t2, t2, t3);
    p256_mul(z3, fe_b(), z3);
    p256_sub(z3, z3, t2);
    p256_sub(z3, z3, t0);
    p256_add(t3, z3, z3);
    p256_add(z3, z3, t3);
    p256_add(t3, t0, t0);
    p256_add(t0, t3, t0);
    p256_sub(t0, t0, t2);
    p256_mul(t0, t0, z3);
    p256_add(y3, y3, t0);
    // t0 becomes 2 Y Z, which corrects X3 and then gives Z3 = 8 Y^3 Z. With Z = 0 this stays 0, so
    // doubling infinity gives infinity again.
    p256_mul(t0, p.y, p.z);
    p256_add(t0, t0, t0);
    p256_mul(z3, t0, z3);
    p256_sub(x3, x3, z3);
    p256_mul(z3, t0, t1);
    p256_add(z3, z3, z3);
    p256_add(z3, z3, z3);
    copy8(out.x, x3);
    copy8(out.y, y3);
    copy8(out.z, z3);
}

// out = k * p for a 256-bit k, in constant time: a fixed 4-bit window from
// the top, every table entry read for every window.
void proj_multiply(proj& out, const proj& p, const uint32_t k[8])
{
    // table[i] holds i * p. Entry 0 is infinity, so a zero digit is added like any other digit
    // instead of being skipped.
    proj table[16];
    std::memset(&table[0], 0, sizeof(proj));
    table[0].y[0] = 1;
    table[1] = p;
    for (int i = 2; i < 16; i++) {
        if (i % 2 == 0)
            proj_double(table[i], table[i / 2]);
        else
            proj_add(table[i], table[i - 1], p);
    }

    proj acc = table[0];
    // Four doublings multiply the sum by 16 before the next digit is added: for k = 0x2B the digit
    // 2 gives 2p, then 32p, and the digit 11 makes it 43p.
    for (int nibble = 63; nibble >= 0; nibble--) {
        for (int i = 0; i < 4; i++)
            proj_double(acc, acc);
        uint32_t index = (k[nibble / 8] >> (4 * (nibble % 8))) & 15;
        proj pick;
        std::memset(&pick, 0, sizeof pick);
        for (uint32_t i = 0; i < 16; i++) {
            uint32_t d = i ^ index;
            // For d = 0 the shift gives 0 and subtracting 1 sets all bits; for other values d or
            // its negative has the top bit set, so the shift gives 1 and the mask is 0.
            uint32_t mask = ((d | (0u - d)) >> 31) - 1; // all ones when i == index
            const uint32_t* from = &table[i].x[0];
            uint32_t* to = &pick.x[0];
            // The 24 words are x, y and z together. OR-ing works because pick starts at zero and
            // one entry alone passes the mask.
            for (int j = 0; j < 24; j++)
                to[j] |= from[j] & mask;
        }
        proj_add(acc, acc, pick);
    }
    out = acc;
}

// Multiples of G for a fixed-base multiplication: row i holds j * 16^i * G
// for j = 0..15, so k * G is one addition per 4-bit digit of k and no
// doubling. Built on first use (about 100 KB).
struct generator_table {
    proj rows[64][16];
};

proj generator();

const generator_table& g_table()
{
    // The language runs this initialiser once even when several threads arrive together. The table
    // is never freed, so it remains usable while the process shuts down.
    static const generator_table* table = [] {
        auto* t = new generator_table;
        proj base = generator();
        for (int i = 0; i < 64; i++) {
            std::memset(&t->rows[i][0], 0, sizeof(proj));
            t->rows[i][0].y[0] = 1;
            t->rows[i][1] = base;
            for (int j = 2; j < 16; j++)
                proj_add(t->rows[i][j], t->rows[i][j - 1], base);
            // Four doublings turn 16^i * G into 16^(i+1) * G, the base of the next row.
            for (int d = 0; d < 4; d++)
                proj_double(base, base);
        }
        return t;
    }();
    return *table;
}

// out = k * G in constant time: every entry of every row is read.
void proj_multiply_g(proj& out, const uint32_t k[8])
{
    const generator_table& t = g_table();
    proj acc;
    std::memset(&acc, 0, sizeof acc);
    acc.y[0] = 1;
    // Row i already includes the factor 16^i, so the digits can be taken in any order: k = 0x2B
    // adds entry 11 of row 0 (11G) and entry 2 of row 1 (32G), which makes 43G.
    for (int i = 0; i < 64; i++) {
        uint32_t index = (k[i / 8] >> (4 * (i % 8))) & 15;
        proj pick;
        std::memset(&pick, 0, sizeof pick);
        for (uint32_t j = 0; j < 16; j++) {
            uint32_t d = j ^ index;
            uint32_t mask = ((d | (0u - d)) >> 31) - 1;
            const uint32_t* from = &t.rows[i][j].x[0];
            uint32_t* to = &pick.x[0];
            for (int w = 0; w < 24; w++)
                to[w] |= from[w] & mask;
        }
        proj_add(acc, acc, pick);
    }
    out = acc;
}

// Affine coordinates of a projective point, with a constant-time inversion;
// the point at infinity gives (0, 0).
void proj_affine(uint32_t* x, uint32_t* y, const proj& p)
{
    fe zinv;
    // In homogeneous coordinates x and y share the divisor Z, so one inversion serves both.
    // Jacobian points, which need Z^2 and Z^3, go through ec_point::to_affine instead.
    p256_invert(zinv, p.z);
    p256_mul(x, p.x, zinv);
    p256_mul(y, p.y, zinv);
}

proj from_affine(const uint32_t* x, const uint32_t* y)
{
    proj r;
    copy8(r.x, x);
    copy8(r.y, y);
    std::memset(r.z, 0, sizeof r.z);
    r.z[0] = 1;
    return r;
}

proj generator()
{
    return from_affine(curve_gx.w, curve_gy.w);
}

// Arithmetic modulo the group order n.
const montgomery_modulus& order()
{
    static const montgomery_modulus mod = [] {
        uint64_t n[4];
        to_limbs4(n, curve_n.w);
        return montgomery_modulus(n, 4);
    }();
    return mod;
}

// out = a^-1 mod n by Fermat (a^(n-2)), constant time.
void inverse_mod_n(uint64_t out[4], const uint64_t a[4])
{
    uint64_t e[4];
    to_limbs4(e, curve_n.w);
    // The lowest limb of n is far larger than 2, so the subtraction needs no borrow. An input of 0
    // has no inverse, and the callers rule it out beforehand.
    e[0] -= 2;
    order().pow(out, a, e, 256);
}

// The leftmost 256 bits of a hash as a number below n.
void hash_to8(uint32_t* e, const shared_string& hash)
{
    // A 48-byte hash is used by its first 32 bytes alone; a shorter hash is taken whole as a
    // number.
    int n = hash.length() > 32 ? 32 : hash.length();
    fixed_number f = fixed_number::from_bytes(byte_pointer(hash), n);
    copy8(e, f.w);
    // One subtraction is enough because 2^256 is less than 2n, so any eight-word value is below n
    // after it.
    reduce_once8(e, curve_n.w);
}

// 32 random bytes as a scalar modulo n; zero when the draw was zero mod n.
void random_scalar(uint32_t* k)
{
    shared_string bytes = random_bytes(32);
    be_to8(k, byte_pointer(bytes));
    reduce_once8(k, curve_n.w);
}

void ec_key_log_tls(int level, const char* text)
{
    if (log_enabled(log_category_tls, level))
        log_add_message_global(0, shared_string(text), shared_string(), log_category_tls, level);
}

// Writes the number most significant byte first and strips its leading zero bytes; zero itself
// becomes an empty string. The result has no sign byte, which sign adds where DER needs one.
shared_string minimal_bytes(const uint32_t* w)
{
    uint8_t bytes[32];
    for (int k = 0; k < 32; k++)
        bytes[31 - k] = uint8_t(w[k / 4] >> (8 * (k % 4)));
    int skip = 0;
    while (skip < 32 && bytes[skip] == 0)
        skip++;
    return byte_string(bytes + skip, 32 - skip);
}

// Strict DER: one INTEGER, positive, minimal; advances pos.
bool read_der_integer(const uint8_t* der, int end, int& pos, const uint8_t*& value, int& length)
{
    if (pos + 2 > end || der[pos] != 0x02)
        return false;
    int len = der[pos + 1];
    if (len == 0 || len > 0x7f || pos + 2 + len > end)
        return false;
    const uint8_t* v = der + pos + 2;
    if (v[0] & 0x80)
        return false; // negative
    if (v[0] == 0 && (len == 1 || !(v[1] & 0x80)))
        return false; // not minimal (zero itself is rejected later anyway)
    // The leading zero only keeps the number positive. Dropping it before the length check lets a
    // 33-byte encoding such as 00 80 ... through as 32 bytes of value.
    if (v[0] == 0) {
        v++;
        len--;
    }
    if (len > 32)
        return false;
    value = v;
    length = len;
    // Advances by the encoded length, since len may have been shortened by the sign byte. value
    // points into the caller's buffer and lives no longer than that.
    pos += 2 + der[pos + 1];
    return true;
}

} // namespace

// ---- curve constants -------------------------------------------------------

const ec_curve_constants& p256_curve()
{
    static const ec_curve_constants c = [] {
        ec_curve_constants k;
        copy8(k.gx.w, curve_gx.w);
        copy8(k.gy.w, curve_gy.w);
        copy8(k.p.w, curve_p.w);
        copy8(k.b.w, curve_b.w);
        copy8(k.n.w, curve_n.w);
        k.a = k.p;
        // The curve's a is -3, held as p - 3; the lowest word of p is all ones, so no borrow
        // arises.
        k.a.w[0] -= 3;
        fixed_add(k.p, k.p2, k.p);
        k.p_big = big_number(k.p);
        k.n_big = big_number(k.n);
        return k;
    }();
    return c;
}

// ---- ec_point --------------------------------------------------------------

ec_point ec_point::from_uncompressed(const shared_string& encoded)
{
    ec_point pt;
    const uint8_t* b = byte_pointer(encoded);
    int n = encoded.length();
    // The form byte is skipped without being looked at, and short input leaves coordinates short
    // or zero. Callers check length, form byte and curve membership themselves, as shared_secret
    // does.
    if (n > 1)
        pt.x = fixed_number::from_bytes(b + 1, n - 1 < 32 ? n - 1 : 32);
    if (n > 33)
        pt.y = fixed_number::from_bytes(b + 33, n - 33 < 32 ? n - 33 : 32);
    pt.z.w[0] = 1;
    return pt;
}

bool ec_point::is_infinity() const
{
    return is_zero8(z.w);
}

void ec_point::double_point()
{
    // Jacobian doubling for a = -3.
    fe delta, gamma, beta, alpha, t, u, x3, y3, z3;
    // Here x = X / Z^2 and y = Y / Z^3. With a = -3 the slope term 3 X^2 - 3 Z^4 factors into 3 (X
    // - Z^2)(X + Z^2), which saves multiplications.
    p256_mul(delta, z.w, z.w);
    p256_mul(gamma, y.w, y.w);
    p256_mul(beta, x.w, gamma);
    p256_sub(t, x.w, delta);
    p256_add(u, x.w, delta);
    p256_mul(alpha, t, u);
    p256_add(t, alpha, alpha);
    p256_add(alpha, alpha, t);
    // X3 = alpha^2 - 8 beta
    p256_mul(x3, alpha, alpha);
    // t stops at 4 beta because Y3 needs that value further down; u carries on to 8 beta for X3.
    p256_add(t, beta, beta);
    p256_add(t, t, t);
    p256_add(u, t, t);
    p256_sub(x3, x3, u);
    // Z3 = (Y + Z)^2 - gamma - delta
    p256_add(z3, y.w, z.w);
    p256_mul(z3, z3, z3);
    p256_sub(z3, z3, gamma);
    p256_sub(z3, z3, delta);
    // Y3 = alpha (4 beta - X3) - 8 gamma^2
    p256_sub(t, t, x3);
    p256_mul(y3, alpha, t);
    p256_mul(u, gamma, gamma);
    p256_add(u, u, u);
    p256_add(u, u, u);
    p256_add(u, u, u);
    p256_sub(y3, y3, u);
    copy8(x.w, x3);
    copy8(y.w, y3);
    copy8(z.w, z3);
}

// Adds other to this point in place. The steps taken depend on the operands, unlike proj_add,
// which the scalar multiplications use.
void ec_point::add(const ec_point& other)
{
    if (other.is_infinity())
        return;
    if (is_infinity()) {
        *this = other;
        return;
    }
    fe z1z1, z2z2, u1, u2, s1, s2, h, r, t;
    const bool z1_one = is_one(z);
    const bool z2_one = is_one(other.z);
    // U1 = X1 Z2^2, S1 = Y1 Z2^3 (no scaling when Z2 = 1), likewise U2, S2.
    if (z2_one) {
        copy8(u1, x.w);
        copy8(s1, y.w);
    } else {
        p256_mul(z2z2, other.z.w, other.z.w);
        p256_mul(u1, x.w, z2z2);
        p256_mul(t, z2z2, other.z.w);
        p256_mul(s1, y.w, t);
    }
    if (z1_one) {
        copy8(u2, other.x.w);
        copy8(s2, other.y.w);
    } else {
        p256_mul(z1z1, z.w, z.w);
        p256_mul(u2, other.x.w, z1z1);
        p256_mul(t, z1z1, z.w);
        p256_mul(s2, other.y.w, t);
    }
    p256_sub(h, u2, u1);
    p256_sub(r, s2, s1);
    // Equal x leaves two cases: equal y means the same point, for which the general formula would
    // give Z3 = 0, so it is doubled; otherwise the points are opposite and the sum is infinity.
    // The test relies on p256_sub giving a fully reduced result, since p in place of 0 would not
    // be recognised.
    if (is_zero8(h)) {
        if (is_zero8(r)) {
            double_point();
        } else {
            std::memset(x.w, 0, sizeof x.w);
            std::memset(y.w, 0, sizeof y.w);
            std::memset(z.w, 0, sizeof z.w);
            y.w[0] = 1;
        }
        return;
    }
    fe hh, hhh, v, x3, y3, z3;
    p256_mul(hh, h, h);
    p256_mul(hhh, hh, h);
    p256_mul(v, u1, hh);
    // X3 = R^2 - H^3 - 2 V
    p256_mul(x3, r, r);
    p256_sub(x3, x3, hhh);
    p256_sub(x3, x3, v);
    p256_sub(x3, x3, v);
    // Y3 = R (V - X3) - S1 H^3
    p256_sub(t, v, x3);
    p256_mul(y3, r, t);
    p256_mul(t, s1, hhh);
    p256_sub(y3, y3, t);
    // Z3 = H Z1 Z2
    copy8(z3, h);
    if (!z1_one)
        p256_mul(z3, z3, z.w);
    if (!z2_one)
        p256_mul(z3, z3, other.z.w);
    copy8(x.w, x3);
    copy8(y.w, y3);
    copy8(z.w, z3);
}

void ec_point::to_affine()
{
    // Infinity has no affine form and is left as it was, so callers for whom that matters must
    // test for it themselves.
    if (is_infinity()) {
        ec_key_log_tls(3, "Cannot affinify the point at infinity\n");
        return;
    }
    fe zinv, zinv2, zinv3;
    p256_invert(zinv, z.w);
    p256_mul(zinv2, zinv, zinv);
    p256_mul(zinv3, zinv2, zinv);
    p256_mul(x.w, x.w, zinv2);
    p256_mul(y.w, y.w, zinv3);
    std::memset(z.w, 0, sizeof z.w);
    z.w[0] = 1;
}

// ---- ec_key ----------------------------------------------------------------

ec_point ec_key::scalar_multiply(const ec_point& point, const big_number& scalar)
{
    uint32_t k[8];
    // Reducing by n does not change the product for a point of order n. A scalar of up to 256 bits
    // is used as it stands, even when it is n or more.
    if (scalar.bit_length() > 256)
        big_to8(k, scalar % p256_curve().n_big);
    else
        big_to8(k, scalar);
    proj r;
    // Only a generator with Z equal to 1 is recognised; with another Z it takes the general path
    // and gives the same point.
    if (is_one(point.z) && std::memcmp(point.x.w, curve_gx.w, 32) == 0 &&
        std::memcmp(point.y.w, curve_gy.w, 32) == 0 && point.x.w[8] == 0 && point.y.w[8] == 0) {
        // The generator: the fixed-base table.
        proj_multiply_g(r, k);
        ec_point out;
        proj_affine(out.x.w, out.y.w, r);
        out.z.w[0] = 1;
        return out;
    }
    // Jacobian (X, Y, Z) is homogeneous (X Z, Y, Z^3).
    proj p;
    // Dividing by the new Z gives X Z / Z^3 = X / Z^2 and Y / Z^3, the same affine point without
    // an inversion.
    p256_mul(p.x, point.x.w, point.z.w);
    copy8(p.y, point.y.w);
    p256_mul(p.z, point.z.w, point.z.w);
    p256_mul(p.z, p.z, point.z.w);
    proj_multiply(r, p, k);
    ec_point out;
    proj_affine(out.x.w, out.y.w, r);
    out.z.w[0] = 1;
    return out;
}

void ec_key::generate()
{
    uint32_t d[8];
    // Zero is drawn again because it would make the public point infinity; the scalar is therefore
    // between 1 and n - 1.
    do
        random_scalar(d);
    while (is_zero8(d));
    ephemeral_d = big_number::from_words(d, 8);
    proj q;
    proj_multiply_g(q, d);
    ephemeral_q = ec_point();
    proj_affine(ephemeral_q.x.w, ephemeral_q.y.w, q);
    ephemeral_q.z.w[0] = 1;
    std::memset(d, 0, sizeof d);
}

// Writes the 65-byte uncompressed form: 04, then x and y. Z is not consulted, so ephemeral_q has
// to be affine, as generate leaves it.
void ec_key::public_point(shared_string& out) const
{
    uint8_t bytes[65];
    bytes[0] = 0x04;
    ephemeral_q.x.to_bytes(bytes + 1);
    ephemeral_q.y.to_bytes(bytes + 33);
    out = byte_string(bytes, 65);
}

bool ec_key::is_on_curve(const ec_point& point)
{
    ec_point a = point;
    // Works on the copy, so the caller's point keeps its coordinates.
    if (!a.is_infinity() && !is_one(a.z))
        a.to_affine();
    // The field operations read eight words, so anything above them would go unnoticed in the
    // equation. Requiring values below p as well leaves one accepted form for each coordinate.
    for (int i = 8; i < 16; i++)
        if (a.x.w[i] || a.y.w[i])
            return false;
    if (a.is_infinity() || !less8(a.x.w, curve_p.w) || !less8(a.y.w, curve_p.w))
        return false;
    fe lhs, rhs, t;
    // Compares y^2 with x^3 - 3x + b. The pair (0, 0), which proj_affine gives for infinity, fails
    // because b is not zero.
    p256_mul(lhs, a.y.w, a.y.w);
    p256_mul(rhs, a.x.w, a.x.w);
    p256_mul(rhs, rhs, a.x.w);
    p256_add(t, a.x.w, a.x.w);
    p256_add(t, t, a.x.w);
    p256_sub(rhs, rhs, t);
    p256_add(rhs, rhs, curve_b.w);
    return std::memcmp(lhs, rhs, sizeof lhs) == 0;
}

void ec_key::shared_secret(shared_string& out, const shared_string& peer) const
{
    // Cleared first so that each refusal returns an empty string; for that reason out must not be
    // the same object as peer.
    out = shared_string();
    if (peer.length() != 65 || byte_pointer(peer)[0] != 0x04)
        return;
    ec_point q = ec_point::from_uncompressed(peer);
    // The multiplication formulas never use y^2 = x^3 - 3x + b to detect a foreign point, so this
    // check has to come before the secret scalar is applied.
    if (!is_on_curve(q))
        return;
    uint32_t d[8];
    big_to8(d, ephemeral_d);
    proj r;
    proj_multiply(r, from_affine(q.x.w, q.y.w), d);
    fe x, y;
    proj_affine(x, y, r);
    uint8_t bytes[32];
    fixed_number fx;
    copy8(fx.w, x);
    fx.to_bytes(bytes);
    // The secret is the x coordinate at its full 32 bytes. Leading zeros stay, unlike in sign_raw,
    // because both sides must derive the same fixed-length string.
    out = byte_string(bytes, 32);
    std::memset(d, 0, sizeof d);
}

bool ec_key::sign_raw(const shared_string& hash, shared_string& r_out, shared_string& s_out) const
{
    if (signing_d.is_zero())
        return false;
    const montgomery_modulus& mod = order();
    uint32_t e[8], d[8];
    hash_to8(e, hash);
    if (signing_d.bit_length() > 256)
        big_to8(d, signing_d % p256_curve().n_big);
    else
        big_to8(d, signing_d);
    reduce_once8(d, curve_n.w);

    uint64_t e64[4], d64[4], em[4], dm[4];
    to_limbs4(e64, e);
    to_limbs4(d64, d);
    mod.to_mont(em, e64);
    mod.to_mont(dm, d64);

    // Each round draws a fresh k and starts over when k, r or s turns out zero, since none of
    // these can make a valid signature.
    for (;;) {
        uint32_t k[8];
        random_scalar(k);
        if (is_zero8(k))
            continue;
        proj big_r;
        proj_multiply_g(big_r, k);
        uint32_t rx[8], ry[8];
        proj_affine(rx, ry, big_r);
        // x is below p and p is below 2n, so one subtraction gives r = x mod n.
        reduce_once8(rx, curve_n.w);
        if (is_zero8(rx))
            continue;

        // s = k^-1 (e + d r) mod n, all in Montgomery form.
        uint64_t k64[4], kinv[4], r64[4], rm[4], t[4], s64[4];
        to_limbs4(k64, k);
        inverse_mod_n(kinv, k64);
        to_limbs4(r64, rx);
        mod.to_mont(rm, r64);
        mod.mul(t, dm, rm);      // d r R
        mod.add(t, t, em);       // (e + d r) R
        // t carries one factor R and kinv none. The Montgomery product divides by R, so s comes
        // out as a plain number without a separate conversion.
        mod.mul(s64, t, kinv);   // k^-1 (e + d r)
        uint32_t s[8];
        from_limbs4(s, s64);
        std::memset(k, 0, sizeof k);
        std::memset(k64, 0, sizeof k64);
        std::memset(kinv, 0, sizeof kinv);
        if (is_zero8(s))
            continue;
        r_out = minimal_bytes(rx);
        s_out = minimal_bytes(s);
        std::memset(d, 0, sizeof d);
        std::memset(dm, 0, sizeof dm);
        return true;
    }
}

void ec_key::sign(shared_string& out, const shared_string& hash) const
{
    out = shared_string();
    shared_string r, s;
    if (!sign_raw(hash, r, s))
        return;
    // At most 72 bytes: two for the SEQUENCE header and twice 2 + 33 for an INTEGER with sign
    // byte. The content is at most 70 bytes, so single length bytes are enough.
    uint8_t der[72];
    int pos = 2;
    for (const shared_string* v : {&r, &s}) {
        // A set top bit would make the INTEGER negative. A 32-byte r starting with 9A is therefore
        // written as 02 21 00 9A and so on.
        bool pad = v->length() > 0 && (byte_pointer(*v)[0] & 0x80);
        int len = v->length() + (pad ? 1 : 0);
        der[pos++] = 0x02;
        der[pos++] = uint8_t(len);
        if (pad)
            der[pos++] = 0;
        std::memcpy(der + pos, byte_pointer(*v), size_t(v->length()));
        pos += v->length();
    }
    // The header is filled in last, once the length of both numbers is known.
    der[0] = 0x30;
    der[1] = uint8_t(pos - 2);
    out = byte_string(der, pos);
}

bool ec_verify(const shared_string& point, const shared_string& hash, const shared_string& der_signature)
{
    // SEQUENCE { INTEGER r, INTEGER s } and nothing after it.
    const uint8_t* der = byte_pointer(der_signature);
    int end = der_signature.length();
    if (end < 2 || der[0] != 0x30 || der[1] > 0x7f || 2 + der[1] != end)
        return false;
    int pos = 2;
    const uint8_t* rv;
    const uint8_t* sv;
    int rl, sl;
    if (!read_der_integer(der, end, pos, rv, rl) || !read_der_integer(der, end, pos, sv, sl) || pos != end)
        return false;
    fixed_number rf = fixed_number::from_bytes(rv, rl), sf = fixed_number::from_bytes(sv, sl);
    // r and s must lie between 1 and n - 1. This also guarantees that s has an inverse further
    // down.
    if (is_zero8(rf.w) || is_zero8(sf.w) || !less8(rf.w, curve_n.w) || !less8(sf.w, curve_n.w))
        return false;

    // The public key.
    const uint8_t* pb = byte_pointer(point);
    int pn = point.length();
    // The key may come as 65 bytes with the form byte 04 or as the bare 64 bytes of x and y; both
    // continue from the same position.
    if (pn == 65 && pb[0] == 0x04) {
        pb++;
        pn--;
    }
    if (pn != 64)
        return false;
    fe qx, qy;
    be_to8(qx, pb);
    be_to8(qy, pb + 32);
    ec_point q;
    copy8(q.x.w, qx);
    copy8(q.y.w, qy);
    q.z.w[0] = 1;
    if (!ec_key::is_on_curve(q))
        return false;

    // u1 = e / s, u2 = r / s (mod n); R = u1 G + u2 Q; accept when R.x = r.
    const montgomery_modulus& mod = order();
    uint32_t e[8];
    hash_to8(e, hash);
    uint64_t e64[4], r64[4], s64[4], w[4], em[4], rm[4], u1[4], u2[4];
    to_limbs4(e64, e);
    to_limbs4(r64, rf.w);
    to_limbs4(s64, sf.w);
    inverse_mod_n(w, s64);
    mod.to_mont(em, e64);
    mod.to_mont(rm, r64);
    // em carries a factor R and w is plain, so the Montgomery product gives u1 as a plain number;
    // u2 follows in the same way from rm.
    mod.mul(u1, em, w);
    mod.mul(u2, rm, w);
    uint32_t u1w[8], u2w[8];
    from_limbs4(u1w, u1);
    from_limbs4(u2w, u2);

    proj a, b, sum;
    proj_multiply_g(a, u1w);
    proj_multiply(b, from_affine(qx, qy), u2w);
    // The complete addition also covers the case where both products are the same point, so no
    // separate doubling is needed.
    proj_add(sum, a, b);
    // Infinity has no x coordinate to compare, so it is refused before the conversion would turn
    // it into (0, 0).
    if (is_zero8(sum.z))
        return false;
    fe x, y;
    proj_affine(x, y, sum);
    // r was reduced modulo n when signing while x is only below p, so x needs the same reduction
    // before the two can be equal.
    reduce_once8(x, curve_n.w);
    return std::memcmp(x, rf.w, 32) == 0;
}

} // namespace pbx

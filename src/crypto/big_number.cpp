#include "crypto/big_number.h"

#include <cstring>
#include <vector>

#include "crypto/fixed_number.h"
#include "crypto/montgomery.h"
#include "crypto/byte_string.h"

namespace pbx {

namespace {

using words = std::vector<uint32_t>;

void trim(words& w)
{
    while (!w.empty() && w.back() == 0)
        w.pop_back();
}

words read_words(const shared_string& magnitude)
{
    words w(size_t(magnitude.length() / 4));
    if (!w.empty())
        std::memcpy(w.data(), magnitude.data(), w.size() * 4);
    return w;
}

shared_string make_magnitude(words w)
{
    trim(w);
    if (w.empty())
        return shared_string();
    return byte_string(reinterpret_cast<const uint8_t*>(w.data()), int(w.size() * 4));
}

int compare(const words& a, const words& b)
{
    if (a.size() != b.size())
        return a.size() < b.size() ? -1 : 1;
    for (size_t i = a.size(); i-- > 0;)
        if (a[i] != b[i])
            return a[i] < b[i] ? -1 : 1;
    return 0;
}

words add(const words& a, const words& b)
{
    const words& big = a.size() >= b.size() ? a : b;
    const words& small = a.size() >= b.size() ? b : a;
    words r(big.size() + 1);
    uint64_t carry = 0;
    for (size_t i = 0; i < big.size(); i++) {
        uint64_t s = uint64_t(big[i]) + (i < small.size() ? small[i] : 0) + carry;
        r[i] = uint32_t(s);
        carry = s >> 32;
    }
    r[big.size()] = uint32_t(carry);
    trim(r);
    return r;
}

// a - b with a >= b.
words sub(const words& a, const words& b)
{
    words r(a.size());
    int64_t borrow = 0;
    for (size_t i = 0; i < a.size(); i++) {
        int64_t d = int64_t(a[i]) - (i < b.size() ? b[i] : 0) - borrow;
        borrow = d < 0;
        r[i] = uint32_t(d);
    }
    trim(r);
    return r;
}

words mul(const words& a, const words& b)
{
    if (a.empty() || b.empty())
        return {};
    words r(a.size() + b.size(), 0);
    for (size_t i = 0; i < a.size(); i++) {
        uint64_t carry = 0;
        uint64_t ai = a[i];
        for (size_t j = 0; j < b.size(); j++) {
            uint64_t t = ai * b[j] + r[i + j] + carry;
            r[i + j] = uint32_t(t);
            carry = t >> 32;
        }
        r[i + b.size()] = uint32_t(carry);
    }
    trim(r);
    return r;
}

words shift_left(const words& a, int bits)
{
    if (a.empty())
        return {};
    size_t whole = size_t(bits / 32);
    int part = bits % 32;
    words r(a.size() + whole + 1, 0);
    for (size_t i = 0; i < a.size(); i++) {
        uint64_t v = uint64_t(a[i]) << part;
        r[i + whole] |= uint32_t(v);
        r[i + whole + 1] |= uint32_t(v >> 32);
    }
    trim(r);
    return r;
}

words shift_right(const words& a, int bits)
{
    size_t whole = size_t(bits / 32);
    int part = bits % 32;
    if (whole >= a.size())
        return {};
    words r(a.size() - whole);
    for (size_t i = 0; i < r.size(); i++) {
        uint64_t v = a[i + whole];
        if (i + whole + 1 < a.size())
            v |= uint64_t(a[i + whole + 1]) << 32;
        r[i] = uint32_t(v >> part);
    }
    trim(r);
    return r;
}

// Long division (Knuth, algorithm D) on trimmed magnitudes.
void divide(const words& u, const words& v, words& q, words& r)
{
    q.clear();
    r.clear();
    if (v.empty())
        return;
    if (compare(u, v) < 0) {
        r = u;
        return;
    }
    const size_t n = v.size();
    const size_t m = u.size() - n;
    q.assign(m + 1, 0);
    if (n == 1) {
        uint64_t rem = 0;
        for (size_t i = u.size(); i-- > 0;) {
            uint64_t cur = (rem << 32) | u[i];
            q[i] = uint32_t(cur / v[0]);
            rem = cur % v[0];
        }
        trim(q);
        if (rem)
            r.push_back(uint32_t(rem));
        return;
    }
    int s = __builtin_clz(v[n - 1]);
    words vn(n), un(u.size() + 1);
    for (size_t i = n; i-- > 0;)
        vn[i] = (v[i] << s) | (s && i ? uint32_t(uint64_t(v[i - 1]) >> (32 - s)) : 0);
    un[u.size()] = s ? uint32_t(uint64_t(u[u.size() - 1]) >> (32 - s)) : 0;
    for (size_t i = u.size(); i-- > 0;)
        un[i] = (u[i] << s) | (s && i ? uint32_t(uint64_t(u[i - 1]) >> (32 - s)) : 0);

    const uint64_t base = uint64_t(1) << 32;
    for (size_t j = m + 1; j-- > 0;) {
        uint64_t num = (uint64_t(un[j + n]) << 32) | un[j + n - 1];
        uint64_t qhat = num / vn[n - 1];
        uint64_t rhat = num % vn[n - 1];
        while (qhat >= base || qhat * vn[n - 2] > ((rhat << 32) | un[j + n - 2])) {
            qhat--;
            rhat += vn[n - 1];
            if (rhat >= base)
                break;
        }
        // un[j .. j+n] -= qhat * vn
        int64_t borrow = 0;
        uint64_t carry = 0;
        for (size_t i = 0; i < n; i++) {
            uint64_t p = qhat * vn[i] + carry;
            carry = p >> 32;
            int64_t t = int64_t(un[i + j]) - int64_t(uint32_t(p)) - borrow;
            un[i + j] = uint32_t(t);
            borrow = t < 0;
        }
        int64_t t = int64_t(un[j + n]) - int64_t(carry) - borrow;
        un[j + n] = uint32_t(t);
        if (t < 0) {
            // qhat was one too large: add the divisor back.
            qhat--;
            uint64_t c = 0;
            for (size_t i = 0; i < n; i++) {
                uint64_t sum = uint64_t(un[i + j]) + vn[i] + c;
                un[i + j] = uint32_t(sum);
                c = sum >> 32;
            }
            un[j + n] += uint32_t(c);
        }
        q[j] = uint32_t(qhat);
    }
    trim(q);
    r.assign(n, 0);
    for (size_t i = 0; i < n; i++)
        r[i] = (un[i] >> s) | (s ? uint32_t(uint64_t(un[i + 1]) << (32 - s)) : 0);
    trim(r);
}

bool is_odd(const words& w)
{
    return !w.empty() && (w[0] & 1);
}

// 64-bit limbs of a magnitude, padded to n limbs.
std::vector<uint64_t> to_limbs(const words& w, int n)
{
    std::vector<uint64_t> l(static_cast<size_t>(n), 0);
    for (size_t i = 0; i < w.size() && i / 2 < size_t(n); i++)
        l[i / 2] |= uint64_t(w[i]) << (32 * (i % 2));
    return l;
}

words from_limbs(const uint64_t* l, int n)
{
    words w(static_cast<size_t>(2 * n));
    for (int i = 0; i < n; i++) {
        w[size_t(2 * i)] = uint32_t(l[i]);
        w[size_t(2 * i + 1)] = uint32_t(l[i] >> 32);
    }
    trim(w);
    return w;
}

// In-place helpers of the odd-modulus inverse on fixed-length word arrays
// (one word longer than the modulus, so a sum below 2m fits).

int compare_fixed(const uint32_t* a, const uint32_t* b, size_t n)
{
    for (size_t i = n; i-- > 0;)
        if (a[i] != b[i])
            return a[i] < b[i] ? -1 : 1;
    return 0;
}

uint32_t sub_in_place(uint32_t* a, const uint32_t* b, size_t n)
{
    int64_t borrow = 0;
    for (size_t i = 0; i < n; i++) {
        int64_t d = int64_t(a[i]) - b[i] - borrow;
        a[i] = uint32_t(d);
        borrow = d < 0;
    }
    return uint32_t(borrow);
}

void add_in_place(uint32_t* a, const uint32_t* b, size_t n)
{
    uint64_t carry = 0;
    for (size_t i = 0; i < n; i++) {
        uint64_t s = uint64_t(a[i]) + b[i] + carry;
        a[i] = uint32_t(s);
        carry = s >> 32;
    }
}

void halve_in_place(uint32_t* a, size_t n)
{
    for (size_t i = 0; i < n; i++)
        a[i] = (a[i] >> 1) | (i + 1 < n ? a[i + 1] << 31 : 0);
}

bool is_zero_fixed(const uint32_t* a, size_t n)
{
    for (size_t i = 0; i < n; i++)
        if (a[i])
            return false;
    return true;
}

} // namespace

big_number::big_number(const shared_string& bytes)
    : big_number(byte_pointer(bytes), bytes.length())
{
}

big_number::big_number(const uint8_t* bytes, int n)
{
    if (n <= 0)
        return;
    words w(size_t((n + 3) / 4), 0);
    for (int i = 0; i < n; i++) {
        int from_end = n - 1 - i;
        w[size_t(from_end / 4)] |= uint32_t(bytes[i]) << (8 * (from_end % 4));
    }
    magnitude_ = make_magnitude(std::move(w));
}

big_number::big_number(const fixed_number& value)
{
    magnitude_ = make_magnitude(words(value.w, value.w + 9));
}

big_number big_number::from_uint(uint64_t value)
{
    uint32_t w[2] = {uint32_t(value), uint32_t(value >> 32)};
    return from_words(w, 2);
}

big_number big_number::from_words(const uint32_t* w, int n, bool negative)
{
    big_number r;
    r.magnitude_ = make_magnitude(words(w, w + (n > 0 ? n : 0)));
    r.negative_ = negative && !r.magnitude_.empty();
    return r;
}

const big_number& big_number::one()
{
    static const big_number value = from_uint(1);
    return value;
}

uint32_t big_number::word(int i) const
{
    if (i < 0 || i >= word_count())
        return 0;
    uint32_t w;
    std::memcpy(&w, magnitude_.data() + 4 * i, 4);
    return w;
}

bool big_number::bit(int i) const
{
    return i >= 0 && (word(i / 32) >> (i % 32)) & 1;
}

int big_number::bit_length() const
{
    int n = word_count();
    if (n == 0)
        return 0;
    return 32 * (n - 1) + (32 - __builtin_clz(word(n - 1)));
}

void big_number::to_bytes(uint8_t* out, int length) const
{
    for (int i = 0; i < length; i++) {
        int from_end = length - 1 - i;
        out[i] = uint8_t(word(from_end / 4) >> (8 * (from_end % 4)));
    }
}

shared_string big_number::to_bytes(int length) const
{
    int minimal = (bit_length() + 7) / 8;
    int n = minimal > length ? minimal : length;
    if (n <= 0)
        return shared_string();
    std::vector<uint8_t> bytes(static_cast<size_t>(n));
    to_bytes(bytes.data(), n);
    return byte_string(bytes.data(), n);
}

void big_number::to_words16(uint32_t out[16]) const
{
    for (int i = 0; i < 16; i++)
        out[i] = word(i);
}

big_number big_number::operator+(const big_number& other) const
{
    words a = read_words(magnitude_), b = read_words(other.magnitude_);
    big_number r;
    if (negative_ == other.negative_) {
        r.magnitude_ = make_magnitude(add(a, b));
        r.negative_ = negative_;
    } else {
        // |non-negative| - |negative|
        const words& pos = negative_ ? b : a;
        const words& neg = negative_ ? a : b;
        if (compare(pos, neg) >= 0) {
            r.magnitude_ = make_magnitude(sub(pos, neg));
        } else {
            r.magnitude_ = make_magnitude(sub(neg, pos));
            r.negative_ = true;
        }
    }
    if (r.magnitude_.empty())
        r.negative_ = false;
    return r;
}

big_number big_number::operator-() const
{
    big_number r = *this;
    r.negative_ = !negative_ && !magnitude_.empty();
    return r;
}

big_number big_number::operator-(const big_number& other) const
{
    return *this + (-other);
}

big_number big_number::operator*(const big_number& other) const
{
    big_number r;
    r.magnitude_ = magnitude_mul(magnitude_, other.magnitude_);
    r.negative_ = negative_ != other.negative_ && !r.magnitude_.empty();
    return r;
}

big_number big_number::operator/(const big_number& divisor) const
{
    words q, rem;
    divide(read_words(magnitude_), read_words(divisor.magnitude_), q, rem);
    big_number r;
    r.magnitude_ = make_magnitude(std::move(q));
    r.negative_ = negative_ != divisor.negative_ && !r.magnitude_.empty();
    return r;
}

big_number big_number::operator%(const big_number& divisor) const
{
    words q, rem;
    words m = read_words(divisor.magnitude_);
    divide(read_words(magnitude_), m, q, rem);
    big_number r;
    if (rem.empty())
        return r;
    if (negative_ != divisor.negative_)
        rem = sub(m, rem);
    r.magnitude_ = make_magnitude(std::move(rem));
    return r;
}

bool big_number::operator==(const big_number& other) const
{
    return negative_ == other.negative_ && magnitude_.equals(other.magnitude_);
}

big_number big_number::power_of_two(int bits)
{
    if (bits <= 0)
        return one();
    words w(static_cast<size_t>(bits / 32 + 1), 0);
    w.back() = uint32_t(1) << (bits % 32);
    return from_words(w.data(), int(w.size()));
}

big_number big_number::half() const
{
    words w = shift_right(read_words(magnitude_), 1);
    return from_words(w.data(), int(w.size()), negative_);
}

big_number barrett_reduce(const big_number& x, const big_number& modulus, const big_number& mu)
{
    words xw = read_words(x.magnitude());
    words m = read_words(modulus.magnitude());
    words muw = read_words(mu.magnitude());
    const size_t k = m.size();
    words q1 = shift_right(xw, int(32 * (k - 1)));
    words q3 = shift_right(mul(q1, muw), int(32 * (k + 1)));
    auto low = [&](const words& v) {
        words r(v.begin(), v.begin() + long(v.size() < k + 1 ? v.size() : k + 1));
        trim(r);
        return r;
    };
    words r1 = low(xw);
    words r2 = low(mul(q3, m));
    words r;
    if (compare(r1, r2) >= 0) {
        r = sub(r1, r2);
    } else {
        words bk1(k + 2, 0);
        bk1[k + 1] = 1;
        r = sub(add(r1, bk1), r2);
    }
    while (compare(r, m) >= 0)
        r = sub(r, m);
    return big_number::from_words(r.data(), int(r.size()));
}

big_number big_number::mod_pow(const big_number& exponent, const big_number& modulus) const
{
    if (modulus.is_zero() || modulus == one() || modulus == -one())
        return big_number();
    words m = read_words(modulus.magnitude_);
    big_number base = *this % modulus;
    words e = read_words(exponent.magnitude_);

    if (is_odd(m)) {
        int n = int((m.size() + 1) / 2);
        int ebits = exponent.bit_length();
        // The modulus is treated as public here: R^2 by division.
        words q, rr;
        words r2(static_cast<size_t>(4 * n + 1), 0);
        r2.back() = 1;
        divide(r2, m, q, rr);
        montgomery_modulus mont(to_limbs(m, n).data(), n, to_limbs(rr, n).data());
        std::vector<uint64_t> b = to_limbs(read_words(base.magnitude_), n);
        std::vector<uint64_t> x = to_limbs(e, (ebits + 63) / 64 + 1);
        std::vector<uint64_t> out(static_cast<size_t>(n));
        mont.pow(out.data(), b.data(), x.data(), ebits);
        words r = from_limbs(out.data(), n);
        return from_words(r.data(), int(r.size()));
    }

    // Even modulus: right-to-left binary method with Barrett reduction.
    big_number abs_m = from_words(m.data(), int(m.size()));
    big_number mu = power_of_two(int(64 * m.size())) / abs_m;
    big_number result = one() % abs_m;
    int ebits = exponent.bit_length();
    for (int i = 0; i < ebits; i++) {
        if (exponent.bit(i))
            result = barrett_reduce(result * base, abs_m, mu);
        if (i + 1 < ebits)
            base = barrett_reduce(base * base, abs_m, mu);
    }
    return result;
}

big_number big_number::mod_inverse(const big_number& modulus) const
{
    if (modulus.negative_ || modulus.is_zero() || is_zero())
        return big_number();
    if (modulus.bit(0))
        return mod_inverse_odd(modulus);

    // Even modulus: binary extended Euclid with four coefficients; the
    // result is C, congruent to the inverse.
    big_number x = negative_ ? -*this : *this;
    const big_number& y = modulus;
    if (!x.bit(0))
        return big_number();
    big_number u = x, v = y, a = one(), b, c, d = one();
    while (!u.is_zero()) {
        while (!u.bit(0)) {
            u = u.half();
            if (a.bit(0) || b.bit(0)) {
                a += y;
                b -= x;
            }
            a = a.half();
            b = b.half();
        }
        while (!v.bit(0)) {
            v = v.half();
            if (c.bit(0) || d.bit(0)) {
                c += y;
                d -= x;
            }
            c = c.half();
            d = d.half();
        }
        if (magnitude_greater(v.magnitude_, u.magnitude_)) {
            v -= u;
            c -= a;
            d -= b;
        } else {
            u -= v;
            a -= c;
            b -= d;
        }
    }
    if (v == one())
        return c;
    return big_number();
}

big_number big_number::mod_inverse_odd(const big_number& modulus) const
{
    words m = read_words(modulus.magnitude_);
    if (!is_odd(m) || is_zero())
        return big_number();
    // Binary algorithm with the coefficients kept in [0, m): x1 * a = u and
    // x2 * a = v modulo m throughout; v ends as the gcd.
    words q, a;
    divide(read_words(magnitude_), m, q, a);
    if (a.empty())
        return big_number();
    const size_t n = m.size() + 1;
    m.resize(n, 0);
    words u = m, v = a, x1(n, 0), x2(n, 0);
    v.resize(n, 0);
    x2[0] = 1;
    while (!is_zero_fixed(u.data(), n)) {
        while (!(u[0] & 1)) {
            halve_in_place(u.data(), n);
            if (x1[0] & 1)
                add_in_place(x1.data(), m.data(), n);
            halve_in_place(x1.data(), n);
        }
        while (!(v[0] & 1)) {
            halve_in_place(v.data(), n);
            if (x2[0] & 1)
                add_in_place(x2.data(), m.data(), n);
            halve_in_place(x2.data(), n);
        }
        if (compare_fixed(v.data(), u.data(), n) > 0) {
            sub_in_place(v.data(), u.data(), n);
            if (sub_in_place(x2.data(), x1.data(), n))
                add_in_place(x2.data(), m.data(), n);
        } else {
            sub_in_place(u.data(), v.data(), n);
            if (sub_in_place(x1.data(), x2.data(), n))
                add_in_place(x1.data(), m.data(), n);
        }
    }
    trim(v);
    if (v.size() != 1 || v[0] != 1)
        return big_number();
    return from_words(x2.data(), int(x2.size()), negative_);
}

shared_string magnitude_trim(const shared_string& a)
{
    return make_magnitude(read_words(a));
}

shared_string magnitude_mul(const shared_string& a, const shared_string& b)
{
    return make_magnitude(mul(read_words(a), read_words(b)));
}

bool magnitude_greater(const shared_string& a, const shared_string& b)
{
    words x = read_words(a), y = read_words(b);
    trim(x);
    trim(y);
    return compare(x, y) > 0;
}

shared_string magnitude_shift(const shared_string& a, int bits)
{
    words w = read_words(a);
    trim(w);
    return make_magnitude(bits >= 0 ? shift_left(w, bits) : shift_right(w, -bits));
}

shared_string magnitude_add(const shared_string& a, const shared_string& b)
{
    return make_magnitude(add(read_words(a), read_words(b)));
}

shared_string magnitude_sub(const shared_string& a, const shared_string& b)
{
    words x = read_words(a), y = read_words(b);
    trim(x);
    trim(y);
    if (compare(x, y) < 0)
        return shared_string();
    return make_magnitude(sub(x, y));
}

void magnitude_divide(const shared_string& dividend, const shared_string& divisor,
                      shared_string& quotient, shared_string& remainder)
{
    words u = read_words(dividend), v = read_words(divisor), q, r;
    trim(u);
    trim(v);
    divide(u, v, q, r);
    quotient = make_magnitude(std::move(q));
    remainder = make_magnitude(std::move(r));
}

} // namespace pbx

#include "call/dialplan/decimal_amount.h"

#include <string>

namespace pbx {

namespace {

// More fraction digits than this cannot be aligned with a whole amount.
constexpr uint32_t max_scale = 18;

bool decimal_amount_is_digit(char c) { return c >= '0' && c <= '9'; }
bool decimal_amount_is_blank(char c) { return c == ' ' || c == '\t'; }

// m * 10^steps, false when it does not fit.
bool scale_up(int64_t m, uint32_t steps, int64_t& out)
{
    for (uint32_t i = 0; i < steps; i++) {
        if (m == 0)
            break;
        if (__builtin_mul_overflow(m, int64_t(10), &m))
            return false;
    }
    out = m;
    return true;
}

} // namespace

bool decimal_amount::parse(const shared_string& text, decimal_amount& out)
{
    out = decimal_amount();
    const char* p = text.data();
    const int n = text.length();
    int i = 0;
    while (i < n && decimal_amount_is_blank(p[i]))
        i++;
    if (i < n && p[i] == '+')
        i++;
    bool negative = false;
    if (i < n && p[i] == '-') {
        negative = true;
        i++;
    }
    const int int_start = i;
    while (i < n && decimal_amount_is_digit(p[i]))
        i++;
    const int int_end = i;
    int frac_start = i, frac_end = i;
    if (i < n && p[i] == '.') {
        frac_start = ++i;
        while (i < n && decimal_amount_is_digit(p[i]))
            i++;
        frac_end = i;
    }
    // Trailing zeros of the fraction change nothing but the scale, which
    // normalizing takes back.
    while (frac_end > frac_start && p[frac_end - 1] == '0')
        frac_end--;
    const uint32_t scale = uint32_t(frac_end - frac_start);
    if (scale > max_scale)
        return false;
    // The magnitude as an unsigned number: a negative amount may reach
    // 2^63.
    const uint64_t limit = negative ? uint64_t(INT64_MAX) + 1 : uint64_t(INT64_MAX);
    uint64_t magnitude = 0;
    auto take = [&](int from, int to) {
        for (int k = from; k < to; k++) {
            const uint64_t digit = uint64_t(p[k] - '0');
            if (magnitude > (limit - digit) / 10)
                return false;
            magnitude = magnitude * 10 + digit;
        }
        return true;
    };
    if (!take(int_start, int_end) || !take(frac_start, frac_end))
        return false;
    out.scale = scale;
    out.mantissa = negative ? int64_t(0 - magnitude) : int64_t(magnitude);
    out.normalize();
    return true;
}

decimal_amount decimal_amount::parse(const shared_string& text)
{
    decimal_amount out;
    parse(text, out);
    return out;
}

void decimal_amount::normalize()
{
    if (mantissa == 0) {
        scale = 0;
        return;
    }
    while (scale > 0 && mantissa % 10 == 0) {
        mantissa /= 10;
        scale--;
    }
}

shared_string decimal_amount::to_string() const
{
    const bool negative = mantissa < 0;
    const uint64_t magnitude = negative ? 0 - uint64_t(mantissa) : uint64_t(mantissa);
    const std::string digits = std::to_string(magnitude);
    const size_t length = digits.size();
    std::string out = negative ? "-" : "";
    if (scale == 0)
        out += digits;
    else if (scale < length)
        out += digits.substr(0, length - scale) + "." + digits.substr(length - scale);
    else
        out += "0." + std::string(scale - length, '0') + digits;
    return shared_string(out.data(), int(out.size()));
}

bool decimal_amount_align(decimal_amount& a, decimal_amount& b)
{
    decimal_amount& low = a.scale < b.scale ? a : b;
    const decimal_amount& high = a.scale < b.scale ? b : a;
    int64_t m = 0;
    if (!scale_up(low.mantissa, high.scale - low.scale, m))
        return false;
    low.mantissa = m;
    low.scale = high.scale;
    return true;
}

bool decimal_add(const decimal_amount& a, const decimal_amount& b, decimal_amount& out)
{
    decimal_amount x = a, y = b;
    decimal_amount sum;
    if (!decimal_amount_align(x, y) || __builtin_add_overflow(x.mantissa, y.mantissa, &sum.mantissa))
        return false;
    sum.scale = x.scale;
    sum.normalize();
    out = sum;
    return true;
}

bool decimal_subtract(const decimal_amount& a, const decimal_amount& b, decimal_amount& out)
{
    decimal_amount x = a, y = b;
    decimal_amount difference;
    if (!decimal_amount_align(x, y) || __builtin_sub_overflow(x.mantissa, y.mantissa, &difference.mantissa))
        return false;
    difference.scale = x.scale;
    difference.normalize();
    out = difference;
    return true;
}

bool decimal_compare(const decimal_amount& a, const decimal_amount& b, int& result)
{
    decimal_amount x = a, y = b;
    if (!decimal_amount_align(x, y))
        return false;
    result = x.mantissa < y.mantissa ? -1 : x.mantissa > y.mantissa ? 1 : 0;
    return true;
}

bool decimal_multiply(const decimal_amount& a, int64_t factor, decimal_amount& out)
{
    decimal_amount product;
    if (__builtin_mul_overflow(a.mantissa, factor, &product.mantissa))
        return false;
    product.scale = a.scale;
    product.normalize();
    out = product;
    return true;
}

} // namespace pbx

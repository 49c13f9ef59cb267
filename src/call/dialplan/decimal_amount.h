#pragma once
// The exact decimal number in which every amount of money is handled:
// a signed 64-bit mantissa and the number of digits after the point. There
// is no rounding: sums and differences are exact. An amount that does not
// fit the mantissa is an error the caller sees, never a wrapped value.
#include <cstdint>

#include "core/shared_string.h"

namespace pbx {

struct decimal_amount {
    int64_t mantissa = 0;
    // Digits after the decimal point.
    uint32_t scale = 0;

    // The text form: optional blanks or tabs, an optional "+", an optional
    // "-", the integer digits, optionally "." and the fraction digits,
    // optional blanks or tabs. Either digit group may be empty (".5" is a
    // half); a text without any digit is 0. Reading stops at the first
    // character that does not fit that form. Trailing zeros of the
    // fraction are dropped (1.50 is 15 at scale 1, 3.00 is 3).
    // False, with out set to 0, when the digits do not fit the mantissa or
    // there are more than 18 significant fraction digits.
    static bool parse(const shared_string& text, decimal_amount& out);
    // The same, answering 0 for a text that does not fit.
    static decimal_amount parse(const shared_string& text);

    // Drops trailing zeros of the fraction.
    void normalize();
    // The decimal text: 125 at scale 1 is "12.5", 5 at scale 2 "0.05", 50
    // at scale 2 "0.50" (as it stands), -5 at scale 2 "-0.05".
    shared_string to_string() const;
    // -1, 0 or 1.
    int sign() const { return mantissa < 0 ? -1 : mantissa > 0 ? 1 : 0; }
};

// Brings both amounts to the larger scale, values unchanged. False, with
// both left as they were, when a mantissa would not fit.
bool decimal_amount_align(decimal_amount& a, decimal_amount& b);

// a + b and a - b, normalized; false (out untouched) when the result or an
// aligned operand does not fit.
bool decimal_add(const decimal_amount& a, const decimal_amount& b, decimal_amount& out);
bool decimal_subtract(const decimal_amount& a, const decimal_amount& b, decimal_amount& out);
// result = -1, 0 or 1 as a is below, equal to or above b; false (result
// untouched) when aligning does not fit.
bool decimal_compare(const decimal_amount& a, const decimal_amount& b, int& result);
// a times the integer, on the mantissa (the scale stays, then normalized);
// false (out untouched) when the product does not fit.
bool decimal_multiply(const decimal_amount& a, int64_t factor, decimal_amount& out);

} // namespace pbx

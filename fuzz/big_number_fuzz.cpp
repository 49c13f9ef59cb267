// Big-number arithmetic on arbitrary operands (certificate keys, handshake
// values): division, remainders, inverses and exponentiation must agree
// with each other and never crash.
#include <cstdint>

#include "core/shared_string.h"
#include "crypto/big_number.h"

namespace big_number_fuzz_cpp {

using namespace pbx;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 3 || size > 520)
        return 0;
    // Byte 0: signs; byte 1: where the first operand ends.
    size_t split = 2 + (data[1] % (size - 1));
    if (split > size)
        split = size;
    big_number a(data + 2, int(split - 2)), b(data + split, int(size - split));
    if (data[0] & 1)
        a = -a;
    if (data[0] & 2)
        b = -b;

    // Bytes round-trip.
    if (big_number(a.to_bytes(0)) != (a.negative() ? -a : a))
        __builtin_trap();

    big_number q = a / b, r = a % b;
    if (r.negative())
        __builtin_trap();
    if (!b.is_zero()) {
        big_number abs_a = a.negative() ? -a : a, abs_b = b.negative() ? -b : b;
        big_number mq = abs_a / abs_b, mr = abs_a - mq * abs_b;
        if (mr.negative() || !magnitude_greater(abs_b.magnitude(), mr.magnitude()))
            __builtin_trap();
        if ((q.negative() ? -q : q) != mq)
            __builtin_trap();
        if ((a + b) - b != a)
            __builtin_trap();
    }

    big_number m = b.negative() ? -b : b;
    if (!m.is_zero() && m != big_number::one()) {
        big_number x = a.negative() ? -a : a;
        big_number inv = x.mod_inverse(m);
        if (!inv.is_zero() && (x * inv) % m != big_number::one())
            __builtin_trap();
        if (size < 200) {
            big_number e = big_number::from_uint(data[0]);
            // Square and multiply by hand against mod_pow.
            big_number expect = big_number::one() % m, base = x % m;
            for (int i = 7; i >= 0; i--) {
                expect = (expect * expect) % m;
                if ((data[0] >> i) & 1)
                    expect = (expect * base) % m;
            }
            if (x.mod_pow(e, m) != expect)
                __builtin_trap();
        }
    }
    return 0;
}

} // namespace big_number_fuzz_cpp

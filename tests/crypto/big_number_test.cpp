/*
 * Checks signed big-integer arithmetic, modular power, inverse and Barrett reduction, with small
 * worked tables first and then with thousands of random values that python3 computes too. For the
 * latter, a test stores each case and its own result at the same index, sends the cases to one
 * python3 run as hexadecimal lines, and compares the answers as text. The script follows the rules
 * the tables fix: quotients are cut towards zero, remainders are never negative, and a zero
 * divisor or a missing inverse gives 0.
 */
#include "crypto/big_number.h"

#include <gtest/gtest.h>

#include <random>

#include "peer_tools.h"

namespace big_number_test_cpp {

using namespace pbx;
using namespace pk_test;

namespace {

// Builds the value from its magnitude and negates it afterwards, as from_uint takes no sign. v
// must be above the smallest int64_t, whose magnitude -v cannot hold.
big_number num(int64_t v)
{
    big_number r = big_number::from_uint(uint64_t(v < 0 ? -v : v));
    return v < 0 ? -r : r;
}

// Signed hexadecimal text ("-1f", "0").
std::string hex_of(const big_number& v)
{
    std::string h = to_hex(str(v.to_bytes(0)));
    // Drops leading zeros to match Python's format: the byte 01 becomes "1". Zero has no bytes, so
    // the search finds nothing and "0" is used.
    size_t nz = h.find_first_not_of('0');
    h = nz == std::string::npos ? "0" : h.substr(nz);
    return (v.negative() ? "-" : "") + h;
}


// A random value of up to max_bits bits whose words favour 0 and all ones,
// the values that exercise carries and the quotient corrections of division.
big_number random_number(std::mt19937_64& rng, int max_bits, bool allow_negative)
{
    // Halves the size limit 0 to 7 times, so 4096 becomes anything down to 32 and short operands
    // meet long ones; an even choice of length alone would seldom give short ones.
    int scale = int(rng() % 8);
    int top = max_bits >> scale;
    int bits = top > 0 ? 1 + int(rng() % uint64_t(top)) : 1;
    std::vector<uint32_t> w(size_t((bits + 31) / 32));
    for (auto& x : w) {
        switch (rng() % 4) {
        case 0: x = 0; break;
        case 1: x = 0xffffffff; break;
        default: x = uint32_t(rng());
        }
    }
    // With bits a multiple of 32 the top word is full; the mask would then be (1 << 0) - 1 = 0 and
    // wipe it, hence the test.
    if (bits % 32)
        w.back() &= (uint32_t(1) << (bits % 32)) - 1;
    // Sets the top bit so the value has exactly the drawn length: for 40 bits, bit 7 of the second
    // word.
    w.back() |= uint32_t(1) << ((bits - 1) % 32);
    if (rng() % 16 == 0)
        w.assign(1, 0);
    return big_number::from_words(w.data(), int(w.size()), allow_negative && rng() % 2);
}

// python3 computes one result per line for "op a b [c]" lines.
const char* python_oracle = R"PY(
import sys, math
def div(a, b):
    if b == 0: return 0
    q = abs(a) // abs(b)
    return -q if (a < 0) != (b < 0) else q
def mod(a, b):
    if b == 0: return 0
    r = abs(a) % abs(b)
    if r == 0: return 0
    return r if (a < 0) == (b < 0) else abs(b) - r
out = []
for line in sys.stdin:
    f = line.split()
    if not f: continue
    op = f[0]; v = [int(x, 16) for x in f[1:]]
    if op == 'add': r = v[0] + v[1]
    elif op == 'sub': r = v[0] - v[1]
    elif op == 'mul': r = v[0] * v[1]
    elif op == 'div': r = div(v[0], v[1])
    elif op == 'mod': r = mod(v[0], v[1])
    elif op == 'pow': r = pow(v[0], v[1], v[2])
    elif op == 'inv': r = pow(v[0], -1, v[1]) if math.gcd(v[0], v[1]) == 1 else 0
    out.append(('-' if r < 0 else '') + format(abs(r), 'x'))
sys.stdout.write('\n'.join(out) + '\n')
)PY";

struct oracle_case {
    std::string op;
    big_number a, b, c;
};

std::string case_line(const oracle_case& k)
{
    std::string line = k.op + " " + hex_of(k.a) + " " + hex_of(k.b);
    if (k.op == "pow")
        line += " " + hex_of(k.c);
    return line;
}

// Runs the cases through python3 and returns its answers, one per case.
std::vector<std::string> ask_python(const std::vector<oracle_case>& cases)
{
    scratch_dir dir;
    write_file(dir.file("oracle.py"), python_oracle);
    std::string input;
    for (const auto& k : cases)
        input += case_line(k) + "\n";
    peer::result r = peer::run("python3 '" + dir.file("oracle.py") + "'", input);
    // ASSERT_TRUE needs a void function, so this goes on after a failure; the caller's check of
    // the answer count then stops the comparison.
    EXPECT_TRUE(r.ok);
    const std::string& out = r.out;
    std::vector<std::string> answers;
    std::istringstream in(out);
    for (std::string line; std::getline(in, line);)
        answers.push_back(line);
    return answers;
}

// Compares by index and stops after five failures, as one line can hold operands of 4096 bits.
// With reduce_mod_b our value is first reduced by b, because an inverse may come out as another
// number congruent to Python's.
void compare_with_python(const std::vector<oracle_case>& cases, const std::vector<big_number>& ours,
                         bool reduce_mod_b = false)
{
    std::vector<std::string> answers = ask_python(cases);
    ASSERT_EQ(answers.size(), cases.size());
    int failures = 0;
    for (size_t i = 0; i < cases.size() && failures < 5; i++) {
        big_number got = ours[i];
        if (reduce_mod_b && !got.is_zero())
            got = got % cases[i].b;
        if (hex_of(got) != answers[i]) {
            ADD_FAILURE() << case_line(cases[i]) << "\n ours:   " << hex_of(got) << "\n python: " << answers[i];
            failures++;
        }
    }
}

} // namespace

// The length is a minimum, not a limit: 1234 asked for as 1 byte stays 2 bytes, while 00 asked for
// as 3 gets three. With 0, leading zeros go, and the value zero becomes an empty string.
TEST(big_number, bytes_in_and_out)
{
    struct case_ {
        std::string in_hex;
        int length;
        std::string out_hex;
    } cases[] = {
        {"000001", 4, "00000001"},
        {"000001", 0, "01"},
        {"1234", 1, "1234"},
        {"", 0, ""},
        {"0000", 0, ""},
        {"00", 3, "000000"},
        {"0102030405", 0, "0102030405"},
        {"ff00000000", 8, "000000ff00000000"},
    };
    for (const auto& c : cases) {
        big_number v(hex_ss(c.in_hex));
        EXPECT_EQ(to_hex(str(v.to_bytes(c.length))), c.out_hex) << c.in_hex << " / " << c.length;
        EXPECT_FALSE(v.negative());
    }
    EXPECT_EQ(big_number(hex_ss("000001")), big_number::one());
    EXPECT_EQ(big_number(hex_ss("0080")).bit_length(), 8);
    EXPECT_EQ(big_number().bit_length(), 0);

    // Not initialised, so the zero in w[15] shows that to_words16 fills the unused words. The
    // least significant word comes first: the last four bytes, 07 08 09 0a, land in w[0].
    uint32_t w[16];
    big_number(hex_ss("0102030405060708090a")).to_words16(w);
    EXPECT_EQ(w[0], 0x0708090au);
    EXPECT_EQ(w[1], 0x03040506u);
    EXPECT_EQ(w[2], 0x0102u);
    EXPECT_EQ(w[15], 0u);
}

// When the signs differ, a remainder that is not zero is taken from the divisor's magnitude: for
// -7 by 3, 7 % 3 = 1 and 3 - 1 = 2. The quotient is still cut towards zero, so quotient times
// divisor plus remainder need not give back the dividend: -2 * 3 + 2 = -4.
TEST(big_number, signed_arithmetic_rules)
{
    struct case_ {
        int64_t a, b;
        int64_t sum, difference, quotient, remainder;
    } cases[] = {
        {7, -2, 5, 9, -3, 1},
        {-7, 3, -4, -10, -2, 2},
        {7, -3, 4, 10, -2, 2},
        {-6, 3, -3, -9, -2, 0},
        {7, 3, 10, 4, 2, 1},
        {-7, -3, -10, -4, 2, 1},
        {3, 5, 8, -2, 0, 3},
        {5, 5, 10, 0, 1, 0},
        {-5, -5, -10, 0, 1, 0},
        {0, 7, 7, -7, 0, 0},
        {9, 0, 9, 9, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.a) + " and " + std::to_string(c.b));
        EXPECT_EQ(num(c.a) + num(c.b), num(c.sum));
        EXPECT_EQ(num(c.a) - num(c.b), num(c.difference));
        EXPECT_EQ(num(c.a) / num(c.b), num(c.quotient));
        EXPECT_EQ(num(c.a) % num(c.b), num(c.remainder));
        EXPECT_FALSE((num(c.a) % num(c.b)).negative());
    }
    // A zero result is never negative.
    EXPECT_FALSE((num(-5) + num(5)).negative());
    EXPECT_FALSE((num(-5) - num(-5)).negative());
}

TEST(big_number, division_edges)
{
    big_number two32_times7 = big_number::power_of_two(32) * num(7);
    EXPECT_EQ(two32_times7 / num(7), big_number::power_of_two(32));
    EXPECT_TRUE((two32_times7 % num(7)).is_zero());
    EXPECT_EQ(num(3) / num(5), num(0));
    EXPECT_EQ(num(3) % num(5), num(3));
    EXPECT_TRUE((num(12345) / big_number()).is_zero());
    EXPECT_TRUE((num(12345) % big_number()).is_zero());

    shared_string q, r;
    magnitude_divide(num(100).magnitude(), num(7).magnitude(), q, r);
    EXPECT_EQ(big_number::from_words(nullptr, 0), big_number());
    EXPECT_TRUE(magnitude_greater(num(1 << 20).magnitude(), num(3).magnitude()));
    // 1 shifted by 40 needs 41 bits, so two 32-bit words; length counts their bytes.
    EXPECT_EQ(magnitude_shift(num(1).magnitude(), 40).length(), 8);
    EXPECT_EQ(big_number::power_of_two(0), big_number::one());
    EXPECT_EQ(big_number::power_of_two(-3), big_number::one());
    // Halving cuts towards zero; rounding down would give -5.
    EXPECT_EQ(num(-9).half(), num(-4));
}

// 0 stands for no inverse. For -3 mod 7 the inverse of 3 is 5 and the sign is put back, which
// still holds: -3 * -5 = 15 = 2 * 7 + 1.
TEST(big_number, modular_inverse)
{
    struct case_ {
        int64_t a, m, expected;
    } cases[] = {
        {3, 7, 5},
        {6, 9, 0},   // shared factor
        {4, 8, 0},   // both even
        {0, 7, 0},
        {3, 0, 0},
        {3, -7, 0},  // negative modulus
        {-3, 7, -5}, // the sign of the value is kept
        {10, 17, 12},
    };
    for (const auto& c : cases)
        EXPECT_EQ(num(c.a).mod_inverse(num(c.m)), num(c.expected)) << c.a << " mod " << c.m;

    // Even modulus: congruent to the inverse.
    big_number inv = num(3).mod_inverse(num(8));
    EXPECT_EQ(inv % num(8), num(3));
    // 7 * 43 = 301, one above 300. The product is tested since the inverse itself may be given as
    // another congruent number.
    inv = num(7).mod_inverse(num(100));
    EXPECT_EQ((inv * num(7)) % num(100), big_number::one());
}

TEST(big_number, modular_power_and_barrett)
{
    EXPECT_EQ(num(5).mod_pow(big_number(), num(7)), big_number::one());
    EXPECT_EQ(num(4).mod_pow(num(13), num(497)), num(445));
    // 498 divides 498,000, so reducing the larger result by 498 must give the smaller.
    EXPECT_EQ(num(4).mod_pow(num(13), num(498)), num(4).mod_pow(num(13), num(498 * 1000)) % num(498));
    EXPECT_EQ(num(-2).mod_pow(num(3), num(10)), num(2)); // (-8) mod 10
    EXPECT_TRUE(num(5).mod_pow(num(3), big_number()).is_zero());

    // Barrett reduction of values just below the modulus squared.
    std::mt19937_64 rng(7);
    for (int i = 0; i < 50; i++) {
        big_number m = random_number(rng, 1024, false) + num(2);
        // With a small modulus the subtraction can pass zero: 2 * 2 - 1000 is -996. Such draws are
        // skipped below.
        big_number x = m * m - num(1 + int64_t(rng() % 1000));
        if (x.negative())
            continue;
        // The quotient of 2^(2 * 32 * words) by m: a modulus of two words gives 2^128 / m. Barrett
        // reduction uses it to estimate x / m without a division.
        big_number mu = big_number::power_of_two(64 * m.word_count()) / m;
        big_number r = barrett_reduce(x, m, mu);
        EXPECT_EQ(r, x % m);
    }
}

TEST(big_number, python_agrees_on_arithmetic)
{
    std::mt19937_64 rng(20261214);
    std::vector<oracle_case> cases;
    std::vector<big_number> ours;
    const char* ops[] = {"add", "sub", "mul", "div", "mod"};
    for (int i = 0; i < 6000; i++) {
        oracle_case k{ops[i % 5], random_number(rng, 4096, true), random_number(rng, 4096, true), {}};
        if (k.op == "add")
            ours.push_back(k.a + k.b);
        else if (k.op == "sub")
            ours.push_back(k.a - k.b);
        else if (k.op == "mul")
            ours.push_back(k.a * k.b);
        else if (k.op == "div")
            ours.push_back(k.a / k.b);
        else
            ours.push_back(k.a % k.b);
        cases.push_back(k);
    }
    compare_with_python(cases, ours);
}

TEST(big_number, python_agrees_on_modular_power)
{
    std::mt19937_64 rng(42);
    std::vector<oracle_case> cases;
    std::vector<big_number> ours;
    for (int i = 0; i < 2000; i++) {
        big_number m = random_number(rng, 4096, false);
        // Python's pow raises an error for modulus 0, and as the script prints at its end, one
        // such case would lose all answers.
        if (m.is_zero() || m == big_number::one())
            m = num(1000003);
        // Long exponents only on the smaller moduli keep the test quick.
        int ebits = m.bit_length() > 1024 ? 32 : m.bit_length() > 256 ? 256 : 4096;
        // The base may be negative but not the exponent, which Python would take as a request for
        // an inverse.
        oracle_case k{"pow", random_number(rng, 4096, true), m, random_number(rng, ebits, false)};
        // The oracle line is "pow base exponent modulus".
        std::swap(k.b, k.c);
        ours.push_back(k.a.mod_pow(k.b, k.c));
        cases.push_back(k);
    }
    compare_with_python(cases, ours);
}

TEST(big_number, python_agrees_on_inverses)
{
    std::mt19937_64 rng(99);
    std::vector<oracle_case> cases;
    std::vector<big_number> ours;
    for (int i = 0; i < 2000; i++) {
        big_number m = random_number(rng, 4096, false);
        if (m.is_zero())
            m = num(65537);
        // Mostly odd moduli (the ones the system uses), some even ones.
        if (i % 4 && !m.bit(0))
            m = m + big_number::one();
        big_number a = random_number(rng, 4096, false);
        ours.push_back(a.mod_inverse(m));
        cases.push_back({"inv", a, m, {}});
    }
    compare_with_python(cases, ours, true);
}

} // namespace big_number_test_cpp

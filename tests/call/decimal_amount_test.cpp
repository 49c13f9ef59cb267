/*
 * Checks decimal money amounts held as a 64-bit mantissa and a count of decimals, so that 12.5 is
 * mantissa 125 with scale 1. Fixed tables cover reading, writing and arithmetic, including the
 * edges where a result no longer fits and the functions return false instead of wrapping. The last
 * test sends random amounts to a Python script and compares its answers, field by field, with
 * those of the C++ functions.
 */
#include "call/dialplan/decimal_amount.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "support/run_peer.h"

namespace decimal_amount_test_cpp {

using namespace pbx;

namespace {

std::string str(const shared_string& s) { return std::string(s.data(), size_t(s.length())); }

// Sets the fields directly, without the dropping of trailing zeros that parse does, so 50 with
// scale 2 stays 0.50.
decimal_amount amount(int64_t mantissa, uint32_t scale)
{
    decimal_amount a;
    a.mantissa = mantissa;
    a.scale = scale;
    return a;
}

std::string parsed_text(const std::string& t)
{
    decimal_amount a;
    // "E" marks a refusal and cannot be mistaken for the text of an amount.
    return decimal_amount::parse(shared_string(t.c_str()), a) ? str(a.to_string()) : "E";
}

} // namespace

TEST(decimal_amount, parse_reads_mantissa_and_scale)
{
    struct case_ {
        const char* text;
        int64_t mantissa;
        uint32_t scale;
    };
    // Zeros at the end of the decimals are dropped, so "0.050" becomes 5 with scale 2, while "120"
    // keeps its zero because it has no decimals. Reading stops at the first character that does
    // not fit: "1.2.3" gives 1.2 and "- 5" gives 0.
    const case_ cases[] = {
        {"12", 12, 0},       {"0.050", 5, 2},    {"1.50", 15, 1},     {"3.00", 3, 0},
        {"-1.5", -15, 1},    {"-.15", -15, 2},   {".5", 5, 1},        {"", 0, 0},
        {"   ", 0, 0},       {"abc", 0, 0},      {"120", 120, 0},     {" \t+7 ", 7, 0},
        {"+-2.25", -225, 2}, {"0.000", 0, 0},    {"5.", 5, 0},        {"12abc", 12, 0},
        {"1.2.3", 12, 1},    {"- 5", 0, 0},      {"-0", 0, 0},        {"0.000000001", 1, 9},
        {"2147483648.5", 21474836485, 1},        {"9223372036854775807", INT64_MAX, 0},
        {"-9223372036854775808", INT64_MIN, 0},  {"1.500000000000000000000000", 15, 1},
    };
    for (const case_& c : cases) {
        SCOPED_TRACE(c.text);
        decimal_amount a;
        // Text without a number is not a failure; it reads as zero. False is kept for values that
        // do not fit.
        ASSERT_TRUE(decimal_amount::parse(shared_string(c.text), a));
        EXPECT_EQ(a.mantissa, c.mantissa);
        EXPECT_EQ(a.scale, c.scale);
    }
}

// Amounts that a 32-bit reading would have wrapped into other money.
TEST(decimal_amount, texts_that_do_not_fit_are_refused_not_wrapped)
{
    // The second and third texts lie one past either end of the 64-bit range. In the fourth the
    // digits would fit a mantissa, so it is the 19 decimals that are refused.
    const char* cases[] = {
        "123456789012345678901234567890",   "9223372036854775808", "-9223372036854775809",
        "0.1234567890123456789",            "99999999999999999999.5",
    };
    for (const char* text : cases) {
        SCOPED_TRACE(text);
        // Starts as 9.9, so the zeros below prove that a refused parse resets its output.
        decimal_amount a = amount(99, 1);
        EXPECT_FALSE(decimal_amount::parse(shared_string(text), a));
        EXPECT_EQ(a.mantissa, 0);
        EXPECT_EQ(a.scale, 0u);
        // The form that returns the amount gives zero on refusal, which cannot be told from a real
        // "0".
        EXPECT_EQ(decimal_amount::parse(shared_string(text)).mantissa, 0);
    }
}

TEST(decimal_amount, to_string_writes_the_scale_as_it_stands)
{
    struct case_ {
        int64_t mantissa;
        uint32_t scale;
        const char* text;
    };
    // Zeros are filled in after the point, and the sign survives a whole part of 0, as in -0.05.
    // INT64_MIN is listed because its magnitude has no positive int64_t counterpart.
    const case_ cases[] = {
        {125, 1, "12.5"}, {5, 2, "0.05"},  {50, 2, "0.50"}, {-5, 2, "-0.05"},  {0, 0, "0"},
        {7, 0, "7"},      {12, 2, "0.12"}, {-125, 1, "-12.5"}, {INT64_MIN, 0, "-9223372036854775808"},
        {1, 18, "0.000000000000000001"},
    };
    for (const case_& c : cases)
        EXPECT_EQ(str(amount(c.mantissa, c.scale).to_string()), c.text);
    // Read and written again.
    EXPECT_EQ(parsed_text("1.50"), "1.5");
    EXPECT_EQ(parsed_text("0.05"), "0.05");
    EXPECT_EQ(parsed_text("7"), "7");
}

TEST(decimal_amount, arithmetic_is_exact_and_reports_what_does_not_fit)
{
    decimal_amount a = amount(1, 1), b = amount(25, 2);
    // Aligning raises the smaller scale to the larger: 0.1 goes from 1 with scale 1 to 10 with
    // scale 2, and 0.25 stays as it is.
    ASSERT_TRUE(decimal_amount_align(a, b));
    EXPECT_EQ(a.mantissa, 10);
    EXPECT_EQ(a.scale, 2u);
    EXPECT_EQ(b.mantissa, 25);

    decimal_amount out;
    ASSERT_TRUE(decimal_subtract(decimal_amount::parse("0.10"), decimal_amount::parse("0.25"), out));
    EXPECT_EQ(str(out.to_string()), "-0.15");
    // The sum is 100 with scale 2. As to_string writes the scale as it stands, the text "1" shows
    // that the addition drops trailing zeros.
    ASSERT_TRUE(decimal_add(decimal_amount::parse("0.05"), decimal_amount::parse("0.95"), out));
    EXPECT_EQ(str(out.to_string()), "1");
    // 9 is no possible order, so an unwritten output would show.
    int order = 9;
    ASSERT_TRUE(decimal_compare(decimal_amount::parse("0.10"), decimal_amount::parse("0.1"), order));
    EXPECT_EQ(order, 0);
    ASSERT_TRUE(decimal_compare(decimal_amount::parse("0.10"), decimal_amount::parse("0.11"), order));
    EXPECT_EQ(order, -1);
    ASSERT_TRUE(decimal_multiply(decimal_amount::parse("0.25"), 4, out));
    EXPECT_EQ(str(out.to_string()), "1");

    // Repeated debits and large credits run into the mantissa's end; each
    // says so and leaves the output alone.
    const decimal_amount big = amount(INT64_MAX, 0), tiny = amount(1, 18);
    out = amount(42, 0);
    EXPECT_FALSE(decimal_add(big, amount(1, 0), out));
    EXPECT_FALSE(decimal_subtract(amount(INT64_MIN, 0), amount(1, 0), out));
    // At scale 18 the 10 would need a mantissa of 10^19, above the limit of about 9.22 * 10^18, so
    // aligning fails and the addition with it.
    EXPECT_FALSE(decimal_add(amount(10, 0), tiny, out));
    // The mantissa is 2^62, and doubling it gives 2^63, one more than fits.
    EXPECT_FALSE(decimal_multiply(amount(INT64_MAX / 2 + 1, 0), 2, out));
    EXPECT_EQ(out.mantissa, 42);
    order = 9;
    // Comparing needs the same alignment, so it can refuse even where the order is plain to a
    // reader.
    EXPECT_FALSE(decimal_compare(amount(10, 0), tiny, order));
    EXPECT_EQ(order, 9);
    decimal_amount x = amount(10, 0), y = tiny;
    EXPECT_FALSE(decimal_amount_align(x, y));
    EXPECT_EQ(x.mantissa, 10);
    EXPECT_EQ(x.scale, 0u);
}

// python3's decimal module computes the same values on random amounts,
// and refuses where a 64-bit mantissa cannot hold them.
TEST(decimal_amount, python_decimal_agrees_on_random_amounts)
{
    const unsigned seed = std::random_device()();
    // The seed differs on each run; printed with a failure, it lets the same amounts be generated
    // again.
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937_64 rng(seed);
    auto digits = [&](int n) {
        std::string s;
        for (int i = 0; i < n; i++)
            s += char('0' + rng() % 10);
        return s;
    };
    auto random_amount = [&] {
        std::string t;
        // Values 0 and 3 add no sign, so about half the amounts are unsigned.
        const int sign = int(rng() % 4);
        if (sign == 1)
            t += "-";
        else if (sign == 2)
            t += "+";
        // Mostly money-sized, sometimes near or past the mantissa's end.
        const int int_digits = rng() % 5 == 0 ? int(rng() % 21) : int(rng() % 8);
        const int frac_digits = rng() % 5 == 0 ? int(rng() % 21) : int(rng() % 10);
        std::string whole = digits(int_digits);
        // Keeps at least one digit in the text when both parts come out empty.
        if (whole.empty() && frac_digits == 0)
            whole = "0";
        t += whole;
        // Sometimes adds a point with no decimals, as in "5.", and up to two extra zeros that
        // reading has to drop.
        if (frac_digits > 0 || rng() % 8 == 0)
            t += "." + digits(frac_digits) + std::string(rng() % 3, '0');
        return t;
    };
    std::ostringstream input;
    struct case_ {
        std::string a, b;
        int64_t k;
    };
    std::vector<case_> cases;
    for (int i = 0; i < 3000; i++) {
        case_ c{random_amount(), random_amount(), int64_t(rng() % 2000001) - 1000000};
        // Every tenth factor spans all 64 bits, to drive the multiplication past its range; the
        // others stay within a million either way.
        if (i % 10 == 0)
            c.k = int64_t(rng());
        // One line per case, and the answers are read back in the same order.
        input << c.a << "|" << c.b << "|" << c.k << "\n";
        cases.push_back(c);
    }
    const peer::result r = peer::run("python3 " PBX_SOURCE_DIR "/tests/call/decimal_oracle.py", input.str());
    ASSERT_TRUE(r.ok) << "python3 did not run";
    std::istringstream answers(r.out);
    std::string expected;
    int checked = 0;
    for (const case_& c : cases) {
        ASSERT_TRUE(std::getline(answers, expected));
        decimal_amount a, b, sum, difference, product;
        const bool ra = decimal_amount::parse(shared_string(c.a.c_str()), a);
        const bool rb = decimal_amount::parse(shared_string(c.b.c_str()), b);
        // Takes the amount by reference, so in the calls below it is read after the operation has
        // filled it, whichever argument is evaluated first.
        auto shown = [](bool ok, const decimal_amount& d) { return ok ? str(d.to_string()) : std::string("E"); };
        std::string got = shown(ra, a) + "|" + shown(rb, b) + "|";
        if (ra && rb) {
            int order = 0;
            const bool rc = decimal_compare(a, b, order);
            got += shown(decimal_add(a, b, sum), sum) + "|" + shown(decimal_subtract(a, b, difference), difference) +
                   "|" + (rc ? std::to_string(order) : "E") + "|";
        } else {
            // Keeps the line at six fields when either amount was refused.
            got += "E|E|E|";
        }
        // The product depends on the first amount alone, so it is still compared when the second
        // was refused.
        got += shown(ra && decimal_multiply(a, c.k, product), product);
        EXPECT_EQ(got, expected) << c.a << " " << c.b << " " << c.k;
        checked++;
    }
    EXPECT_EQ(checked, 3000);
}

} // namespace decimal_amount_test_cpp

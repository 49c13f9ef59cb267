/*
 * Checks the random helpers in two ways: by properties of real output, and by swapping
 * plat::random_source for a lambda with known behaviour. The swapped source is global state, so
 * the tests that replace it in this process hold a source_guard, which puts the saved function
 * back. The failure case replaces it only inside the death-test child.
 */
#include "core/random.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <set>
#include <string>

#include "plat/secure_random.h"
#include "text_of.h"

namespace random_test_cpp {

using namespace pbx;

namespace {

// Restores the kernel source when a test ends.
struct source_guard {
    plat::random_source_function saved = plat::random_source;
    // Running in the destructor, this also happens when a failed ASSERT returns from the test
    // early.
    ~source_guard() { plat::random_source = saved; }
};

} // namespace

TEST(random, empty_requests)
{
    EXPECT_TRUE(random_bytes(0).empty());
    EXPECT_TRUE(random_bytes(-5).empty());
    EXPECT_TRUE(random_token(0).empty());
    EXPECT_TRUE(random_token(-1).empty());
}

TEST(random, tokens_use_digits_and_lower_case_letters)
{
    std::set<char> seen;
    for (int round = 0; round < 50; round++) {
        shared_string t = random_token(32);
        ASSERT_EQ(t.length(), 32);
        for (int i = 0; i < t.length(); i++) {
            char c = t.at(i);
            ASSERT_TRUE((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z')) << c;
            seen.insert(c);
        }
    }
    EXPECT_EQ(seen.size(), 36u); // 1600 draws reach every character
}

TEST(random, integers_stay_in_range)
{
    int high = 0;
    for (int i = 0; i < 5000; i++) {
        int v = random_int();
        ASSERT_GE(v, 0);
        ASSERT_LE(v, 1073741823);
        high |= v;
    }
    EXPECT_EQ(high, 1073741823); // all 30 bits turn up
}

TEST(random, bytes_come_from_the_kernel_source)
{
    source_guard guard;
    // The lambda captures nothing, so its counter has to be static; the separate reset keeps
    // repeated runs in one process independent.
    static int calls;
    calls = 0;
    plat::random_source = [](void* buf, std::size_t n, unsigned) -> long {
        calls++;
        std::memset(buf, 0xa5, n);
        return long(n);
    };
    shared_string b = random_bytes(32);
    ASSERT_EQ(b.length(), 32);
    for (int i = 0; i < 32; i++)
        EXPECT_EQ(uint8_t(b.at(i)), 0xa5);
    EXPECT_GE(calls, 1);
    int before = calls;
    random_token(8);
    random_int();
    // One token and one integer must each reach the source at least once, so neither may be served
    // from bytes left over by an earlier call.
    EXPECT_GE(calls, before + 2);
}

// A decimal tag is the four drawn bytes read most significant first, as
// decimal text without leading zeros.
TEST(random, decimal_tags_are_the_drawn_bits_in_decimal)
{
    source_guard guard;
    static uint8_t fill;
    const struct {
        uint8_t byte;
        const char* tag;
    } cases[] = {{0x00, "0"}, {0x01, "16843009"}, {0xa5, "2779096485"}, {0xff, "4294967295"}};
    for (const auto& c : cases) {
        fill = c.byte;
        plat::random_source = [](void* buf, std::size_t n, unsigned) -> long {
            std::memset(buf, fill, n);
            return long(n);
        };
        EXPECT_EQ(text_of(random_decimal_tag()), c.tag);
    }
}

TEST(random, a_failing_generator_ends_the_process)
{
    // This style runs the test afresh in a child process.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            plat::random_source = [](void*, std::size_t, unsigned) -> long {
                errno = ENOSYS;
                return -1;
            };
            random_bytes(16);
        },
        "random");
}

} // namespace random_test_cpp

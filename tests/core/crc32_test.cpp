/*
 * Checks crc32 against fixed check values and against zlib, which is loaded at run time. The zlib
 * test compares whole buffers first, then the same buffers fed in two calls, the first result
 * being the start value of the second. Without the library that test stops at its first assertion
 * and never calls a null pointer.
 */
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <string>
#include <vector>

#include "core/crc32.h"

namespace crc32_test_cpp {

using namespace pbx;

namespace {

// zlib's crc32, from the library itself.
using zlib_crc32 = unsigned long (*)(unsigned long, const unsigned char*, unsigned);
zlib_crc32 load_zlib()
{
    void* z = dlopen("libz.so.1", RTLD_NOW);
    // The handle stays open, because closing it could unload the code behind the returned pointer.
    return z ? reinterpret_cast<zlib_crc32>(dlsym(z, "crc32")) : nullptr;
}

uint32_t of(const std::string& s) { return crc32(0, reinterpret_cast<const uint8_t*>(s.data()), s.size()); }

} // namespace

TEST(crc32, check_values)
{
    struct case_ {
        std::string input;
        uint32_t expected;
    } const cases[] = {
        {"", 0x00000000u},
        {"a", 0xE8B7BE43u},
        {"123456789", 0xCBF43926u},
        {"The quick brown fox jumps over the lazy dog", 0x414FA339u},
    };
    for (const case_& c : cases)
        EXPECT_EQ(of(c.input), c.expected) << c.input;
    EXPECT_EQ(crc32(shared_string("123456789")), 0xCBF43926u);
}

// Every length and split point near the eight-byte stride gives zlib's
// value, so the fast path and the tail agree.
TEST(crc32, zlib_agrees_on_every_length_and_split)
{
    const zlib_crc32 zlib = load_zlib();
    ASSERT_NE(zlib, nullptr) << "libz.so.1 (zlib1g) missing";
    std::vector<uint8_t> data(300);
    for (std::size_t i = 0; i < data.size(); ++i)
        data[i] = uint8_t(i * 131 + 7);
    // Takes the lengths 0 to 40 one by one, then 77, 114 and so on up to 299.
    for (std::size_t n = 0; n <= data.size(); n += (n < 40 ? 1 : 37)) {
        const uint32_t expected = uint32_t(zlib(0, data.data(), unsigned(n)));
        ASSERT_EQ(crc32(0, data.data(), n), expected) << n;
        // Splits three apart reach every offset within an eight-byte stride once n is 21 or more.
        for (std::size_t split = 0; split <= n; split += 3)
            ASSERT_EQ(crc32(crc32(0, data.data(), split), data.data() + split, n - split), expected) << n;
    }
}

} // namespace crc32_test_cpp

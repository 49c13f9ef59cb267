#include "core/uuid.h"

#if __has_include("core/random.h")
#include "core/random.h"
#include "support/run_peer.h"
#define PBX_HAVE_RANDOM 1
#endif

#include "text_of.h"

#include <gtest/gtest.h>

#include <string>

namespace uuid_test_cpp {

using namespace pbx;

TEST(uuid, forces_version_and_variant)
{
    struct case_ {
        std::string bytes;
        std::string text;
    };
    const case_ cases[] = {
        {std::string(16, '\0'), "00000000-0000-4000-8000-000000000000"},
        {std::string(16, '\xff'), "ffffffff-ffff-4fff-bfff-ffffffffffff"},
        {"\x01\x23\x45\x67\x89\xab\xcd\xef\xfe\xdc\xba\x98\x76\x54\x32\x10",
         "01234567-89ab-4def-bedc-ba9876543210"},
        // Only the first 16 bytes count; missing ones read as 0.
        {std::string(16, '\x11') + "extra", "11111111-1111-4111-9111-111111111111"},
        {"\xaa\xbb\xcc", "aabb00cc-0000-4000-8000-000000000000"}, // a lone byte is the low byte
        {"", "00000000-0000-4000-8000-000000000000"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(text_of(format_uuid_v4(shared_string(c.bytes.data(), int(c.bytes.size())))), c.text);
}

TEST(uuid, hex_group_consumes_two_bytes)
{
    shared_string bytes("\x12\x34\x56", 3);
    EXPECT_EQ(text_of(uuid_hex_group(bytes, 0xFFFF, 0)), "1234");
    EXPECT_EQ(bytes.length(), 1);
    // One byte left reads as the low byte.
    EXPECT_EQ(text_of(uuid_hex_group(bytes, 0xFFFF, 0)), "0056");
    EXPECT_TRUE(bytes.empty());
    EXPECT_EQ(text_of(uuid_hex_group(bytes, 0x0FFF, 0x4000)), "4000");
}

// Needs the random values of core/random.h.
#if PBX_HAVE_RANDOM
TEST(uuid, python_uuid_accepts_ours)
{
    std::string lines;
    for (int i = 0; i < 1000; ++i)
        lines += text_of(format_uuid_v4(random_bytes(16))) + "\n";
    const peer::result checked = peer::run(
        "python3 -c '\n"
        "import sys, uuid\n"
        "lines = sys.stdin.read().split()\n"
        "assert len(lines) == 1000, len(lines)\n"
        "for t in lines:\n"
        "    u = uuid.UUID(t)\n"
        "    assert str(u) == t, t\n"
        "    assert u.version == 4, t\n"
        "    assert u.variant == uuid.RFC_4122, t\n"
        "assert len(set(lines)) == 1000\n"
        "print(\"ok\")\n"
        "'",
        lines);
    ASSERT_TRUE(checked.ok);
    EXPECT_EQ(checked.out, "ok\n");
}
#endif

} // namespace uuid_test_cpp

#undef PBX_HAVE_RANDOM

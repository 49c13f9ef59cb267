#include "plat/pages.h"

#include <cstdint>
#include <cstring>

#include <gtest/gtest.h>

namespace pages_test_cpp {

using namespace pbx;

// Sizes below, at and above whole huge pages: each mapping starts on a huge
// page, is zeroed and holds every byte asked for; giving it back and
// mapping again works.
TEST(pages, huge_pages_are_aligned_zeroed_and_whole)
{
    const size_t sizes[] = {1, huge_page_bytes - 1, huge_page_bytes, huge_page_bytes + 1, 5 * huge_page_bytes / 2};
    for (const size_t bytes : sizes) {
        char* p = static_cast<char*>(map_huge_pages(bytes));
        ASSERT_NE(p, nullptr) << bytes;
        EXPECT_EQ(uintptr_t(p) % huge_page_bytes, 0u) << bytes;
        EXPECT_EQ(p[0], 0) << bytes;
        EXPECT_EQ(p[bytes - 1], 0) << bytes;
        std::memset(p, 0x5A, bytes);
        EXPECT_EQ(p[bytes / 2], 0x5A) << bytes;
        unmap_huge_pages(p, bytes);
    }
    EXPECT_EQ(map_huge_pages(0), nullptr);
}

} // namespace pages_test_cpp

#include "plat/pages.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include <gtest/gtest.h>

#ifdef PBX_ASAN
#include <sanitizer/lsan_interface.h>
#endif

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

#ifdef PBX_ASAN
// Out of line, so that the pointer lives in the pages and nowhere else.
__attribute__((noinline)) void keep_block_in(void** at)
{
    *at = std::malloc(64);
}

// Pages mapped here hold records that point into the heap (the call ports'
// codec states): the leak checker follows those pointers while the pages
// are mapped, so a block held only there is no leak.
TEST(pages, the_leak_checker_follows_heap_pointers_held_in_mapped_pages)
{
    for (const bool huge : {false, true}) {
        const size_t bytes = huge ? huge_page_bytes : 4096;
        void** p = static_cast<void**>(huge ? map_huge_pages(bytes) : map_pages(bytes));
        ASSERT_NE(p, nullptr);
        keep_block_in(p + 100);
        EXPECT_EQ(__lsan_do_recoverable_leak_check(), 0) << (huge ? "huge pages" : "pages");
        std::free(p[100]);
        if (huge)
            unmap_huge_pages(p, bytes);
        else
            unmap_pages(p, bytes);
    }
}
#endif

} // namespace pages_test_cpp

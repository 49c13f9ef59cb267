#include "plat/pages.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>

#ifdef PBX_ASAN
#include <sanitizer/lsan_interface.h>
#endif

namespace pbx {

size_t page_size()
{
    static const size_t bytes = [] {
        const long n = sysconf(_SC_PAGESIZE);
        return n > 0 ? size_t(n) : size_t(4096);
    }();
    return bytes;
}

namespace {

size_t whole_pages(size_t bytes)
{
    const size_t page = page_size();
    return (bytes + page - 1) / page * page;
}

size_t whole_huge_pages(size_t bytes) { return (bytes + huge_page_bytes - 1) / huge_page_bytes * huge_page_bytes; }

// The leak checker looks for pointers to heap blocks in the heap, the
// globals, the stacks and nothing else: pages mapped here hold live records
// (the call ports with their codec states, containers' nodes) that point
// into the heap, so it scans them as long as they are mapped. Without it,
// every block reachable only through them would be reported as leaked.
void pages_mapped(void* pages, size_t bytes)
{
#ifdef PBX_ASAN
    __lsan_register_root_region(pages, bytes);
#else
    (void)pages;
    (void)bytes;
#endif
}

void pages_unmapped(void* pages, size_t bytes)
{
#ifdef PBX_ASAN
    __lsan_unregister_root_region(pages, bytes);
#else
    (void)pages;
    (void)bytes;
#endif
}

} // namespace

void release_pages(void* start, size_t bytes)
{
    const uintptr_t page = page_size();
    const uintptr_t from = (reinterpret_cast<uintptr_t>(start) + page - 1) / page * page;
    const uintptr_t to = (reinterpret_cast<uintptr_t>(start) + bytes) / page * page;
    if (to > from)
        madvise(reinterpret_cast<void*>(from), to - from, MADV_DONTNEED);
}

void* map_pages(size_t bytes)
{
    if (bytes == 0)
        return nullptr;
    void* p = mmap(nullptr, whole_pages(bytes), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_POPULATE, -1,
                   0);
    if (p == MAP_FAILED)
        return nullptr;
    pages_mapped(p, whole_pages(bytes));
    return p;
}

void unmap_pages(void* pages, size_t bytes)
{
    if (pages) {
        pages_unmapped(pages, whole_pages(bytes));
        munmap(pages, whole_pages(bytes));
    }
}

void* map_huge_pages(size_t bytes)
{
    if (bytes == 0)
        return nullptr;
    const size_t size = whole_huge_pages(bytes);
    // One huge page more than asked, so that an aligned start lies inside;
    // what is left before and after it goes back at once.
    void* p = mmap(nullptr, size + huge_page_bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED)
        return nullptr;
    char* const mapped = static_cast<char*>(p);
    const uintptr_t at = uintptr_t(mapped);
    char* const start = mapped + ((huge_page_bytes - at % huge_page_bytes) % huge_page_bytes);
    if (start > mapped)
        munmap(mapped, size_t(start - mapped));
    char* const end = start + size;
    if (end < mapped + size + huge_page_bytes)
        munmap(end, size_t(mapped + size + huge_page_bytes - end));
#ifdef MADV_HUGEPAGE
    // Where the system gives huge pages only on request; refused, the
    // memory is served in small pages as any other.
    madvise(start, size, MADV_HUGEPAGE);
#endif
    pages_mapped(start, size);
    return start;
}

void unmap_huge_pages(void* pages, size_t bytes)
{
    if (pages) {
        pages_unmapped(pages, whole_huge_pages(bytes));
        munmap(pages, whole_huge_pages(bytes));
    }
}

} // namespace pbx

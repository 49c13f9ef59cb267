#include "plat/pages.h"

#include <sys/mman.h>
#include <unistd.h>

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

} // namespace

void* map_pages(size_t bytes)
{
    if (bytes == 0)
        return nullptr;
    void* p = mmap(nullptr, whole_pages(bytes), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_POPULATE, -1,
                   0);
    return p == MAP_FAILED ? nullptr : p;
}

void unmap_pages(void* pages, size_t bytes)
{
    if (pages)
        munmap(pages, whole_pages(bytes));
}

} // namespace pbx

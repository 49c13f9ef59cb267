#pragma once
// Whole pages taken straight from the system and given back to it, for
// memory that should leave the process's resident set as soon as it is
// free (the pool keeps its blocks for the life of the process).
#include <cstddef>
#include <memory>
#include <new>

namespace pbx {

// Bytes of one page of the system.
size_t page_size();

// At least bytes (rounded up to whole pages), zeroed, readable and
// writable, resident at once (one call instead of a fault per page: the
// callers fill what they take); null when the system refuses.
void* map_pages(size_t bytes);

// Gives back what map_pages returned for the same bytes.
void unmap_pages(void* pages, size_t bytes);

// Gives the whole pages inside [start, start + bytes) back to the system
// while they stay mapped: they leave the resident set and read as zeros
// when next touched. Bytes outside whole pages are left alone.
void release_pages(void* start, size_t bytes);

// Bytes of one huge page (2 MB).
constexpr size_t huge_page_bytes = size_t(2) << 20;

// At least bytes, zeroed, readable and writable, starting on a huge-page
// boundary and asked to be backed by huge pages where the system offers
// them on request: memory read all over at a high rate (the call ports)
// then costs far fewer address-translation misses. Touched page by page
// as usual. Null when the system refuses.
void* map_huge_pages(size_t bytes);

// Gives back what map_huge_pages returned for the same bytes.
void unmap_huge_pages(void* pages, size_t bytes);

// An allocator of huge pages (map_huge_pages) for arrays of a huge page
// and more, which come zeroed and are touched page by page as they are
// used; smaller ones come from the heap, as std::allocator gives them.
template <class T>
struct huge_page_allocator {
    using value_type = T;
    huge_page_allocator() = default;
    template <class U>
    huge_page_allocator(const huge_page_allocator<U>&) noexcept
    {
    }
    static bool huge(std::size_t n) { return n * sizeof(T) >= huge_page_bytes; }
    T* allocate(std::size_t n)
    {
        if (!huge(n))
            return std::allocator<T>().allocate(n);
        void* p = map_huge_pages(n * sizeof(T));
        if (p == nullptr)
            throw std::bad_alloc();
        return static_cast<T*>(p);
    }
    void deallocate(T* p, std::size_t n) noexcept
    {
        if (!huge(n))
            std::allocator<T>().deallocate(p, n);
        else
            unmap_huge_pages(p, n * sizeof(T));
    }
    template <class U>
    bool operator==(const huge_page_allocator<U>&) const noexcept
    {
        return true;
    }
};

} // namespace pbx

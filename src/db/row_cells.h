#pragma once
// The storage of a table row's values. A row of n columns holds n strings of
// 32 bytes; from the pool, whose classes double, 21 of them (672 bytes) would
// take a block of 1,040. Row cells are instead carved at their exact size
// from chunks that are themselves pool blocks (so the pool's counters still
// see every byte), one free list per cell count; freed cells go back to that
// list for the next row of the same width. Wide rows (more than
// row_cells_largest values) are pool blocks of their own.
//
// Any thread; the lists are changed under pool_lock.
#include <cstddef>
#include <new>
#include <vector>

#include "core/shared_string.h"

namespace pbx {

inline constexpr size_t row_cells_largest = 64;

// Room for n values of value_bytes each (n > 0), and its return.
void* take_row_cells(size_t n, size_t value_bytes);
void give_row_cells(void* cells, size_t n, size_t value_bytes);

// Bytes of the chunks taken from the pool so far, and of the cells handed
// out and not given back (tests).
size_t row_cell_chunk_bytes();
size_t row_cell_bytes_in_use();

template <class T>
struct row_cell_allocator {
    using value_type = T;
    row_cell_allocator() = default;
    template <class U>
    row_cell_allocator(const row_cell_allocator<U>&) noexcept {}
    T* allocate(size_t n) { return static_cast<T*>(take_row_cells(n, sizeof(T))); }
    void deallocate(T* p, size_t n) noexcept { give_row_cells(p, n, sizeof(T)); }
    template <class U>
    bool operator==(const row_cell_allocator<U>&) const noexcept { return true; }
};

using row_cells = std::vector<shared_string, row_cell_allocator<shared_string>>;

} // namespace pbx

#include "db/row_cells.h"

#include "core/memory_pool.h"

#if PBX_ASAN
#include <sanitizer/asan_interface.h>
#define CELLS_POISON(p, n) ASAN_POISON_MEMORY_REGION((p), (n))
#define CELLS_UNPOISON(p, n) ASAN_UNPOISON_MEMORY_REGION((p), (n))
#else
#define CELLS_POISON(p, n) ((void)(p), (void)(n))
#define CELLS_UNPOISON(p, n) ((void)(p), (void)(n))
#endif

namespace pbx {

namespace {

// Cells are kept in multiples of 16 bytes (the alignment of every pool
// block); a chunk is one pool block of the 16,364-byte class.
constexpr size_t unit = 16;
constexpr size_t chunk_capacity = 16364;
constexpr size_t largest_bytes = row_cells_largest * 32;
constexpr size_t list_count = largest_bytes / unit + 1;

struct free_cells {
    free_cells* next;
};

// Per size in units: the free cells, and the rest of the chunk being carved.
constinit free_cells* free_lists[list_count] = {};
constinit char* carve_at = nullptr;
constinit size_t carve_left = 0;
constinit size_t chunk_bytes = 0;
constinit size_t bytes_in_use = 0;

size_t rounded(size_t bytes) { return (bytes + unit - 1) / unit * unit; }

} // namespace

void* take_row_cells(size_t n, size_t value_bytes)
{
    const size_t bytes = rounded(n * value_bytes);
    if (n > row_cells_largest || bytes > largest_bytes)
        return ::operator new(n * value_bytes);
    pool_guard guard;
    bytes_in_use += bytes;
    free_cells*& list = free_lists[bytes / unit];
    if (list) {
        free_cells* cells = list;
        CELLS_UNPOISON(cells, bytes);
        list = cells->next;
        return cells;
    }
    if (carve_left < bytes) {
        // The rest of the old chunk goes to the lists of its size, so no
        // byte of a chunk is lost.
        if (carve_left >= unit) {
            auto* rest = reinterpret_cast<free_cells*>(carve_at);
            CELLS_UNPOISON(rest, sizeof(free_cells));
            rest->next = free_lists[carve_left / unit];
            free_lists[carve_left / unit] = rest;
            CELLS_POISON(carve_at + sizeof(free_cells), carve_left - sizeof(free_cells));
        }
        carve_at = static_cast<char*>(::operator new(chunk_capacity));
        carve_left = chunk_capacity / unit * unit;
        chunk_bytes += chunk_capacity;
        CELLS_POISON(carve_at, carve_left);
    }
    void* cells = carve_at;
    carve_at += bytes;
    carve_left -= bytes;
    CELLS_UNPOISON(cells, bytes);
    return cells;
}

void give_row_cells(void* cells, size_t n, size_t value_bytes)
{
    const size_t bytes = rounded(n * value_bytes);
    if (n > row_cells_largest || bytes > largest_bytes) {
        ::operator delete(cells);
        return;
    }
    pool_guard guard;
    bytes_in_use -= bytes;
    auto* freed = static_cast<free_cells*>(cells);
    freed->next = free_lists[bytes / unit];
    free_lists[bytes / unit] = freed;
    CELLS_POISON(static_cast<char*>(cells) + sizeof(free_cells), bytes - sizeof(free_cells));
}

size_t row_cell_chunk_bytes()
{
    pool_guard guard;
    return chunk_bytes;
}

size_t row_cell_bytes_in_use()
{
    pool_guard guard;
    return bytes_in_use;
}

} // namespace pbx

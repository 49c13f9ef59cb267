#include "core/exact_blocks.h"

#include "core/memory_pool.h"
#include "plat/pages.h"

#if PBX_ASAN
#include <sanitizer/asan_interface.h>
#define EXACT_POISON(p, n) ASAN_POISON_MEMORY_REGION((p), (n))
#define EXACT_UNPOISON(p, n) ASAN_UNPOISON_MEMORY_REGION((p), (n))
#else
#define EXACT_POISON(p, n) ((void)(p), (void)(n))
#define EXACT_UNPOISON(p, n) ((void)(p), (void)(n))
#endif

namespace pbx {

namespace {

// Pieces are kept in multiples of 16 bytes (the alignment of every pool
// block); a chunk is one pool block of the 16,364-byte class.
constexpr size_t unit = 16;
constexpr size_t chunk_capacity = 16364;
constexpr size_t list_count = exact_largest / unit + 1;

struct free_piece {
    free_piece* next;
};

// Per size in units: the free pieces; and the rest of the chunk being carved.
constinit free_piece* free_lists[list_count] = {};
constinit char* carve_at = nullptr;
constinit size_t carve_left = 0;
constinit size_t chunk_bytes = 0;
constinit size_t bytes_in_use = 0;

// From this size on a request is whole pages of the system, given back when
// freed: the pool keeps its blocks for good, and the arrays of a growing
// hash table leave one such block behind at every doubling.
constexpr size_t pages_from = 65536;

size_t rounded(size_t bytes) { return (bytes + unit - 1) / unit * unit; }

} // namespace

void* take_exact(size_t bytes)
{
    bytes = rounded(bytes == 0 ? 1 : bytes);
    if (bytes >= pages_from) {
        void* pages = map_pages(bytes);
        if (!pages)
            pool_out_of_memory(bytes);
        return pages;
    }
    if (bytes > exact_largest)
        return ::operator new(bytes);
    pool_guard guard;
    bytes_in_use += bytes;
    free_piece*& list = free_lists[bytes / unit];
    if (list) {
        free_piece* piece = list;
        EXACT_UNPOISON(piece, bytes);
        list = piece->next;
        return piece;
    }
    if (carve_left < bytes) {
        // The rest of the old chunk goes to the list of its size, so no
        // byte of a chunk is lost.
        if (carve_left >= unit) {
            auto* rest = reinterpret_cast<free_piece*>(carve_at);
            EXACT_UNPOISON(rest, sizeof(free_piece));
            rest->next = free_lists[carve_left / unit];
            free_lists[carve_left / unit] = rest;
            EXACT_POISON(carve_at + sizeof(free_piece), carve_left - sizeof(free_piece));
        }
        carve_at = static_cast<char*>(::operator new(chunk_capacity));
        carve_left = chunk_capacity / unit * unit;
        chunk_bytes += chunk_capacity;
        EXACT_POISON(carve_at, carve_left);
    }
    void* piece = carve_at;
    carve_at += bytes;
    carve_left -= bytes;
    EXACT_UNPOISON(piece, bytes);
    return piece;
}

void give_exact(void* piece, size_t bytes)
{
    if (!piece)
        return;
    bytes = rounded(bytes == 0 ? 1 : bytes);
    if (bytes >= pages_from) {
        unmap_pages(piece, bytes);
        return;
    }
    if (bytes > exact_largest) {
        ::operator delete(piece);
        return;
    }
    pool_guard guard;
    bytes_in_use -= bytes;
    auto* freed = static_cast<free_piece*>(piece);
    freed->next = free_lists[bytes / unit];
    free_lists[bytes / unit] = freed;
    EXACT_POISON(static_cast<char*>(piece) + sizeof(free_piece), bytes - sizeof(free_piece));
}

size_t exact_chunk_bytes()
{
    pool_guard guard;
    return chunk_bytes;
}

size_t exact_bytes_in_use()
{
    pool_guard guard;
    return bytes_in_use;
}

} // namespace pbx

// The macros are this file's own: the library compiles in batches of files.
#undef EXACT_POISON
#undef EXACT_UNPOISON

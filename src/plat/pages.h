#pragma once
// Whole pages taken straight from the system and given back to it, for
// memory that should leave the process's resident set as soon as it is
// free (the pool keeps its blocks for the life of the process).
#include <cstddef>

namespace pbx {

// Bytes of one page of the system.
size_t page_size();

// At least bytes (rounded up to whole pages), zeroed, readable and
// writable, resident at once (one call instead of a fault per page: the
// callers fill what they take); null when the system refuses.
void* map_pages(size_t bytes);

// Gives back what map_pages returned for the same bytes.
void unmap_pages(void* pages, size_t bytes);

} // namespace pbx

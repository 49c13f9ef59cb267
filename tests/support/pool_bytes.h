#pragma once
// The memory pool's bytes in blocks handed out, headers included: what a
// structure costs, read before and after building it.
#include <cstdint>

#include "core/memory_pool.h"

namespace test_support {

inline uint64_t pool_bytes_in_use()
{
    uint64_t total = 0;
    for (int i = 0; i < pbx::pool_class_count; ++i)
        total += (pbx::pool_classes[i].blocks_created.load() - pbx::memory_pool::free_blocks(i)) *
                 pbx::pool_class_span(i);
    return total;
}

} // namespace test_support

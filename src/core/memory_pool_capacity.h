#pragma once
// The writing counterpart of memory_pool::capacity, for the engine heap of
// the scripting host: it records in a raw block's header the size it asked
// for when a block is resized within its size class. The block's class and
// span stay what they are (pool_class_span); memory_pool::free puts a block
// whose capacity was lowered into a class no larger than it really is.
// Same rule as the other header accessors: the caller holds pool_lock.
#include <cstdint>

#include "core/memory_pool.h"

namespace pbx {

void memory_pool_set_capacity(pool_block* b, uint32_t capacity);

} // namespace pbx

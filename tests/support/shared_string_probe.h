#pragma once
// The friend of shared_string that tests use to look at a string's buffer
// and ring; defined once here for every test executable that includes it.
#include <cstdint>

#include "core/memory_pool.h"
#include "core/shared_string.h"

// Looks at a string's buffer and ring without pinning it.
struct pbx::shared_string_probe {
    static const pool_block* buffer(const shared_string& s) { return s.buffer; }
    static int start(const shared_string& s) { return s.start; }
    static int end(const shared_string& s) { return s.end; }
    static uint32_t capacity(const shared_string& s)
    {
        pool_guard guard;
        return s.buffer ? memory_pool::capacity(s.buffer) : 0;
    }
    static bool pinned(const shared_string& s)
    {
        pool_guard guard;
        return s.buffer && (memory_pool::flags(s.buffer) & pool_block::pinned);
    }
    static int ring_size(const shared_string& s)
    {
        pool_guard guard;
        int n = 1;
        for (const shared_string* m = s.next; m != &s; m = m->next)
            ++n;
        return n;
    }
    static const shared_string* owner(const shared_string& s)
    {
        pool_guard guard;
        return s.buffer ? memory_pool::owner(s.buffer) : nullptr;
    }
};

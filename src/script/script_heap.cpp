#include "script/script_heap.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <duktape.h>

#include "core/memory_pool.h"
#include "core/memory_pool_capacity.h"

namespace pbx {

uint64_t script_memory_bytes = 0;
size_t script_block_limit = size_t(512) * 1024 * 1024;

namespace {

// The recorded size of a raw block (read under pool_lock, as for every raw
// block's header).
uint32_t recorded_size(pool_block* b)
{
    pool_guard guard;
    return memory_pool::capacity(b);
}

// A fresh block for the engine, all of its recorded size addressable: a
// move to another class copies up to the recorded size. Its recorded size.
uint32_t take_block(void* p)
{
    pool_block* b = memory_pool::block_of(p);
    pool_guard guard;
    const uint32_t size = memory_pool::capacity(b);
    memory_pool::expose(b, size);
    return size;
}

} // namespace

int64_t script_heap_bytes()
{
    return int64_t(script_memory_bytes);
}

void* js_heap_alloc(void*, size_t size)
{
    if (size == 0 || size > script_block_limit)
        return nullptr;
    void* p = pool_new(size);
    script_memory_bytes += take_block(p);
    return p;
}

void js_heap_free(void*, void* block)
{
    if (!block)
        return;
    pool_block* b = memory_pool::block_of(block);
    pool_guard guard;
    script_memory_bytes -= memory_pool::capacity(b);
    memory_pool::free(b);
}

void* js_heap_realloc(void* udata, void* block, size_t size)
{
    if (!block)
        return js_heap_alloc(udata, size);
    pool_block* b = memory_pool::block_of(block);
    const uint32_t old_size = recorded_size(b);
    script_memory_bytes -= old_size;
    if (size == 0) {
        pool_guard guard;
        memory_pool::free(b);
        return nullptr;
    }
    const int cls = memory_pool::class_for(old_size);
    if (cls >= 0 && memory_pool::class_for(size) == cls) {
        {
            pool_guard guard;
            memory_pool_set_capacity(b, uint32_t(size));
            memory_pool::expose(b, size);
        }
        script_memory_bytes += size;
        return block;
    }
    void* fresh = size > script_block_limit ? nullptr : pool_new(size);
    if (!fresh) {
        // The engine keeps the old block: it is still counted.
        script_memory_bytes += old_size;
        return nullptr;
    }
    std::memcpy(fresh, block, old_size < size ? old_size : size);
    {
        pool_guard guard;
        memory_pool::free(b);
    }
    script_memory_bytes += take_block(fresh);
    return fresh;
}

void js_fatal(void*, const char* message)
{
    std::fprintf(stderr, "script engine: fatal error: %s\n", message ? message : "(no message)");
    std::abort();
}

duk_context* create_script_heap()
{
    return duk_create_heap(js_heap_alloc, js_heap_realloc, js_heap_free, nullptr, js_fatal);
}

} // namespace pbx

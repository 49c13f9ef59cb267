#pragma once
// The script engine's heap on the program's memory pool. Every block the
// engine holds is a raw pool block; its header's recorded size (the pool's
// capacity field) is what script_memory_bytes counts. Growing or shrinking a
// block within its size class keeps the block and records the new size.
#include <cstddef>
#include <cstdint>

struct duk_hthread;
typedef struct duk_hthread duk_context;

namespace pbx {

// Bytes the engine heaps hold: the sum of the recorded sizes of their live
// blocks. Changed only by the heap callbacks below (under ctrl_run_mutex, or
// at start-up).
extern uint64_t script_memory_bytes;

// The largest single block the heap hands the engine (512 MiB); a larger
// request answers null, which the engine turns into its out-of-memory error
// inside the script call that asked. Tests lower it.
extern size_t script_block_limit;

// script_memory_bytes, for the resource sampler's gauge.
int64_t script_heap_bytes();

// The heap callbacks (the user-data argument is ignored).
void* js_heap_alloc(void* udata, size_t size);
void* js_heap_realloc(void* udata, void* block, size_t size);
void js_heap_free(void* udata, void* block);

// The heap's fatal-error handler: every call into script code is a
// protected call, so only a fault of our own reaches it. Writes the message
// to stderr and aborts.
[[noreturn]] void js_fatal(void* udata, const char* message);

// A new engine heap on these callbacks; its initial context, or null when
// the engine could not be created.
duk_context* create_script_heap();

} // namespace pbx

// The engine's heap on the memory pool: the byte count always equals the
// recorded sizes of the live blocks, a block that stays in its size class
// stays where it is, and a request above the block limit becomes the
// engine's out-of-memory error.
#include "script/script_heap.h"

#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>

#include <duktape.h>

#include "core/memory_pool.h"

namespace script_heap_test_cpp {

using namespace pbx;

namespace {

// The engine's blocks of one test heap, kept by callbacks around the real
// ones.
std::set<void*> live;

void* tracked_alloc(void* u, size_t n)
{
    void* p = js_heap_alloc(u, n);
    if (p)
        live.insert(p);
    return p;
}

void* tracked_realloc(void* u, void* p, size_t n)
{
    void* q = js_heap_realloc(u, p, n);
    if (q || n == 0)
        live.erase(p);
    if (q)
        live.insert(q);
    return q;
}

void tracked_free(void* u, void* p)
{
    live.erase(p);
    js_heap_free(u, p);
}

uint64_t recorded(void* p)
{
    pool_guard guard;
    return memory_pool::capacity(memory_pool::block_of(p));
}

uint64_t live_bytes()
{
    uint64_t sum = 0;
    for (void* p : live)
        sum += recorded(p);
    return sum;
}

std::string run(duk_context* ctx, const char* code)
{
    duk_peval_string(ctx, code);
    std::string out = duk_safe_to_string(ctx, -1);
    duk_pop(ctx);
    return out;
}

TEST(script_heap, reallocation_keeps_a_block_within_its_class)
{
    const uint64_t start = script_memory_bytes;
    void* p = js_heap_alloc(nullptr, 100);
    ASSERT_NE(p, nullptr);
    // A fresh block counts what the pool recorded: its class's capacity.
    EXPECT_EQ(recorded(p), 108u);
    EXPECT_EQ(script_memory_bytes - start, 108u);
    std::memset(p, 0x11, 100);

    struct case_ {
        size_t size;
        bool same_block;
    } cases[] = {
        {105, true},    // grows within the class
        {60, true},     // shrinks within the class (45..108)
        {30, false},    // into a smaller class
        {5000, false},  // into a larger one
        {4200, true},
        {70000000, false},  // a large block of no class
        {70001000, false},  // large blocks always move
    };
    size_t kept = 100;
    for (const case_& c : cases) {
        void* q = js_heap_realloc(nullptr, p, c.size);
        ASSERT_NE(q, nullptr) << c.size;
        EXPECT_EQ(q == p, c.same_block) << c.size;
        if (c.same_block) {
            EXPECT_EQ(recorded(q), c.size);
        }
        EXPECT_EQ(script_memory_bytes - start, recorded(q)) << c.size;
        // What the block held comes along.
        const size_t n = std::min(kept, c.size);
        EXPECT_EQ(std::memcmp(q, std::string(n, char(0x11)).data(), n), 0) << c.size;
        std::memset(q, 0x11, c.size);
        kept = c.size;
        p = q;
    }
    EXPECT_EQ(js_heap_realloc(nullptr, p, 0), nullptr);
    EXPECT_EQ(script_memory_bytes, start);

    js_heap_free(nullptr, nullptr);
    EXPECT_EQ(js_heap_realloc(nullptr, nullptr, 0), nullptr);
    EXPECT_EQ(script_memory_bytes, start);
}

TEST(script_heap, count_equals_the_live_blocks_through_a_workload)
{
    live.clear();
    const uint64_t start = script_memory_bytes;
    duk_context* ctx = duk_create_heap(tracked_alloc, tracked_realloc, tracked_free, nullptr, js_fatal);
    ASSERT_NE(ctx, nullptr);
    EXPECT_EQ(script_memory_bytes - start, live_bytes());

    // Objects, arrays that grow and shrink, strings and buffers of every
    // size, then most of it dropped again.
    EXPECT_EQ(run(ctx, "var keep = [];"
                       "for (var i = 0; i < 3000; i++) {"
                       "  var o = {n: i, s: 'x' + i, list: []};"
                       "  for (var j = 0; j < i % 50; j++) o.list.push(j);"
                       "  o.list.length = i % 7;"
                       "  if (i % 3 == 0) keep.push(o);"
                       "}"
                       "var big = []; for (var k = 0; k < 20000; k++) big.push(k); big.length = 10;"
                       "var s = ''; for (var m = 0; m < 2000; m++) s += 'abc';"
                       "var buf = new Uint8Array(100000);"
                       "keep.length + ' ' + s.length"),
              "1000 6000");
    EXPECT_EQ(script_memory_bytes - start, live_bytes());
    run(ctx, "keep = null; big = null; s = null; buf = null; Duktape.gc();");
    EXPECT_EQ(script_memory_bytes - start, live_bytes());

    // Above the block limit: the engine's out-of-memory error, caught by
    // the script, and the heap goes on.
    EXPECT_EQ(run(ctx, "try { new Uint8Array(600 * 1024 * 1024); 'allocated' } catch (e) { String(e) }"),
              "Error: alloc failed");
    EXPECT_EQ(run(ctx, "[1, 2, 3].join('-')"), "1-2-3");
    EXPECT_EQ(script_memory_bytes - start, live_bytes());

    duk_destroy_heap(ctx);
    EXPECT_TRUE(live.empty());
    EXPECT_EQ(script_memory_bytes, start);
}

TEST(script_heap, gauge_reads_the_count)
{
    const uint64_t start = script_memory_bytes;
    void* p = js_heap_alloc(nullptr, 3000);
    EXPECT_EQ(script_heap_bytes(), int64_t(start + recorded(p)));
    js_heap_free(nullptr, p);
    EXPECT_EQ(script_heap_bytes(), int64_t(start));
    EXPECT_EQ(js_heap_alloc(nullptr, script_block_limit + 1), nullptr);
    EXPECT_EQ(js_heap_alloc(nullptr, 0), nullptr);
    EXPECT_EQ(script_heap_bytes(), int64_t(start));
}

} // namespace

} // namespace script_heap_test_cpp

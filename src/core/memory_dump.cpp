// Reports of the memory pool: the one-line statistics text of its size
// classes, and the diagnostic dumps that write it and the contents of every
// string buffer in use to the "dump" folder of the working directory.
//
// The dumps hold whatever the buffers hold (passwords, keys, tokens): the
// folder is made for the owner only (0700) and every file 0600.
#include <atomic>
#include <cstdio>
#include <string>
#include <vector>

#include "core/files.h"
#include "core/format_text.h"
#include "core/memory_pool.h"
#include "core/shared_string.h"
#include "plat/file_system.h"

namespace pbx {

namespace {

constexpr unsigned dump_directory_mode = 0700;
constexpr unsigned dump_file_mode = 0600;

// Numbers the quick dumps of this run: 1, 2, ...
std::atomic<int> quick_dump_number{0};

void make_dump_directory()
{
    plat::make_directory("dump", dump_directory_mode);
}

// The header fields the dump walks by, read without touching the
// sanitizer's poisoning: other threads take and free blocks from their
// reserves meanwhile without pool_lock, poisoning and unpoisoning their
// headers. Links and owners themselves change only under the lock.
#if defined(__clang__) || defined(__GNUC__)
__attribute__((no_sanitize("address")))
#endif
void peek(const pool_block* b, pool_block*& all_next, shared_string*& owner)
{
    const volatile pool_block* v = b;
    all_next = v->all_next;
    owner = v->owner;
}

// Copies n bytes of a block, also the parts the sanitizer keeps poisoned
// (the slack behind the text); byte by byte so that no checked memcpy is
// called.
#if defined(__clang__) || defined(__GNUC__)
__attribute__((no_sanitize("address")))
#endif
void copy_block_bytes(char* to, const char* from, size_t n)
{
    const volatile char* source = from;
    for (size_t i = 0; i < n; ++i)
        to[i] = source[i];
}

} // namespace

shared_string memory_pool::statistics()
{
    uint64_t total = 0;
    std::string pairs;
    char part[64];
    for (int i = 0; i < pool_class_count; ++i) {
        uint32_t created = pool_classes[i].blocks_created.load(std::memory_order_relaxed);
        total += uint64_t(pool_classes[i].capacity) * created;
        std::snprintf(part, sizeof part, " %u/%u", unsigned(pool_classes[i].capacity), unsigned(created));
        pairs += part;
    }
    std::snprintf(part, sizeof part, " %lld", static_cast<long long>(large_block_count.load()));
    pairs += part;
    std::string text = std::to_string(total) + ":" + pairs;
    return shared_string(text.data(), int(text.size()));
}

void memory_pool::dump()
{
    make_dump_directory();
    save_file(statistics(), shared_string("dump/info.txt"), dump_file_mode);

    // Every ring lock, then the pool's: no ring and no owner changes while
    // the blocks are walked.
    struct all_rings {
        all_rings() { ring_locks::lock_all(); }
        ~all_rings() { ring_locks::unlock_all(); }
    } rings;
    pool_guard guard;
    std::vector<char> bytes;
    char name[96];
    for (int i = 0; i < pool_class_count; ++i) {
        pool_block* next = nullptr;
        for (pool_block* block = pool_classes[i].all_head; block != nullptr; block = next) {
            shared_string* owner = nullptr;
            peek(block, next, owner);
            if (owner == nullptr)
                continue; // free, or a raw allocation
            int viewers = 0, smallest_start = 0, largest_end = 0;
            owner->viewer_span(viewers, smallest_start, largest_end);
            std::snprintf(name, sizeof name, "dump/s%016llX-%02d-%03d-%03d.bin",
                          static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(block)), viewers,
                          smallest_start, largest_end);
            size_t capacity = memory_pool::capacity(block);
            bytes.resize(capacity);
            copy_block_bytes(bytes.data(), block->bytes(), capacity);
            plat::file f;
            if (f.open_write(name, dump_file_mode) != 0)
                continue; // skipped without a message
            f.write_all(bytes.data(), capacity);
        }
    }
}

void memory_pool::quick_dump()
{
    make_dump_directory();
    shared_string name;
    format_text(name, "dump/quickinfo_%d.txt", 1, format_arg_int(++quick_dump_number));
    save_file(statistics(), name, dump_file_mode);
}

} // namespace pbx

#pragma once
// Sets of non-negative integer ids (table row ids), stored as an ordered
// map of 256-bit blocks and shared between copies with copy-on-write. The
// empty set and a set of one id need no storage of their own: the handle
// holds the id (the value index of a column whose values are unique costs
// no set body per value); the body is made at the second id.
#include <array>
#include <cstdint>
#include <map>

#include "core/exact_blocks.h"

namespace pbx {

using resultset_block = std::array<uint32_t, 8>;

// The blocks of a set by block number. Sets of table indexes live as long as
// their values: the map's entries (68 bytes) and the set bodies are taken at
// their exact size (exact_blocks.h), not from the pool's 108-byte class.
using resultset_block_map = std::map<int32_t, resultset_block, std::less<int32_t>,
                                     exact_allocator<std::pair<const int32_t, resultset_block>>>;

// First set bit at or after position in a 256-bit block, -1 when none.
int bitset_next(const resultset_block& block, int position);
// Last set bit at or before position in a 256-bit block, -1 when none.
int bitset_prev(const resultset_block& block, int position);

class resultset;

class resultset_iterator {
public:
    resultset_iterator() = default;
    resultset_iterator(const resultset* walked, int32_t at) : id(at), set(walked) {}

    int32_t operator*() const { return id; }
    // Both at the end: equal, whatever set they walk.
    bool operator==(const resultset_iterator& other) const
    {
        if (id < 0 && other.id < 0)
            return true;
        return set == other.set && id == other.id;
    }
    bool operator!=(const resultset_iterator& other) const { return !(*this == other); }

    // Next larger id; the end after the largest.
    void next() { step_forward("resultset #1"); }
    resultset_iterator& operator++()
    {
        step_forward("resultset #2");
        return *this;
    }
    // Next smaller id; from the end, the largest id; the end before the smallest.
    void prev() { step_backward("resultset #3"); }
    resultset_iterator& operator--()
    {
        step_backward("resultset #4");
        return *this;
    }

    int32_t id = -1;
    const resultset* set = nullptr;

private:
    void step_forward(const char* label);
    void step_backward(const char* label);
    // Looks up the block of id, reusing the cached position while the set's
    // block map has not changed since.
    bool locate(const char* label);

    // Cache of the block that holds id (valid while `cached_stamp` matches).
    const void* cached_body = nullptr;
    uint64_t cached_stamp = 0;
    resultset_block_map::const_iterator cached_block;
};

class resultset {
public:
    using iterator = resultset_iterator;
    using block_map = resultset_block_map;

    resultset();
    resultset(const resultset& other);
    resultset& operator=(const resultset& other);
    ~resultset();

    int32_t size() const { return is_small() ? (body ? 1 : 0) : body->size; }
    bool empty() const { return body == nullptr || (!is_small() && body->size == 0); }

    void insert(int32_t id);
    void erase(int32_t id);
    iterator find(int32_t id) const;
    void erase_all(const resultset& other);
    void insert_all(const resultset& other);
    void insert_range(iterator first, iterator last);

    static resultset union_of(const resultset& a, const resultset& b);
    static resultset intersection_of(const resultset& a, const resultset& b);

    iterator begin() const;
    iterator end() const { return iterator(this, -1); }

    // Gives this handle a body of its own when the body is shared.
    void make_unique();

    // Read-only view of the blocks (block number -> 256 bits); a set held
    // in the handle gets a body first.
    const block_map& blocks() const
    {
        if (is_small())
            make_body();
        return body->blocks;
    }
    // Number of handles sharing this set's body (1 for a set without one).
    int32_t references() const { return is_small() ? 1 : body->references; }

private:
    friend class resultset_iterator;
    struct body_type {
        int32_t references = 1;
        int32_t size = 0;
        block_map blocks;
        // Changes whenever a block is added to or removed from the map, so
        // iterators can tell whether a cached map position is still valid.
        uint64_t stamp = 0;

        static void* operator new(size_t bytes) { return take_exact(bytes); }
        static void operator delete(void* p, size_t bytes) { give_exact(p, bytes); }
    };
    void release();
    static uint64_t new_stamp();
    // Null: the empty set; an odd value: the one id (value >> 1); else the
    // body.
    bool is_small() const { return body == nullptr || (reinterpret_cast<uintptr_t>(body) & 1) != 0; }
    int32_t single() const { return int32_t(reinterpret_cast<uintptr_t>(body) >> 1); }
    static body_type* small_of(int32_t id) { return reinterpret_cast<body_type*>((uintptr_t(uint32_t(id)) << 1) | 1); }
    // Turns a set held in the handle into a body of its own.
    void make_body() const;

    mutable body_type* body;
};

} // namespace pbx

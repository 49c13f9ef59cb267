#pragma once
// row_cache: the contents of the row files an indexed table read or wrote
// lately, so that asking for such a row again reads no file. An entry holds
// what the row's file holds, never more: the table puts a row's values only
// once they are in its file (or queued for it, with the write-behind), and
// drops the entry when the file is deleted, a new row takes the id or a
// write fails. So a value read from the cache is the value a read of the
// file would give.
//
// Each entry keeps its values end to end in one block of exact size, behind
// the end offset of each value; the values handed out are views of it. The
// entries together stay within a budget of bytes (their blocks and their
// book-keeping); the least recently used ones leave first.
//
// Guarded like its table: every caller holds ctrl_run_mutex.
#include <cstddef>
#include <cstdint>
#include <unordered_map>
#include <vector>

#include "core/shared_string.h"

namespace pbx {

class row_cache {
public:
    // 8 MiB: a day of some 25,000 agent-group call records.
    static constexpr size_t default_budget = size_t(8) << 20;

    explicit row_cache(size_t budget = default_budget) : budget_(budget) {}
    row_cache(const row_cache&) = delete;
    row_cache& operator=(const row_cache&) = delete;

    // Fills values with count values (empty where the entry has none) from
    // the entry of the id, which becomes the most recently used; false, and
    // values untouched, when there is no entry.
    bool fetch(int32_t id, std::vector<shared_string>& values, size_t count);
    // Holds the values as the content of the id's file, replacing an older
    // entry; a row too large for the budget is not held.
    void put(int32_t id, const std::vector<shared_string>& values);
    void drop(int32_t id);
    void clear();

    // A budget below the bytes held drops entries until it is met.
    void set_budget(size_t bytes);
    size_t budget() const { return budget_; }
    size_t bytes() const { return bytes_; }
    size_t size() const { return by_id_.size(); }

private:
    struct entry {
        int32_t id = 0;
        uint32_t count = 0;
        size_t cost = 0;
        // count end offsets (4 bytes each), then the texts.
        shared_string block;
        const char* bytes = nullptr;
        // The order of use, through the entries themselves (the map keeps
        // them in place).
        entry* newer = nullptr;
        entry* older = nullptr;
    };
    void unlink(entry& e);
    void link_newest(entry& e);
    void drop_oldest_until(size_t bytes);
    void erase(entry& e);

    std::unordered_map<int32_t, entry> by_id_;
    entry* newest_ = nullptr;
    entry* oldest_ = nullptr;
    size_t bytes_ = 0;
    size_t budget_;
};

} // namespace pbx

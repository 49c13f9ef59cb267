#pragma once
// indexed_table: the store of the large, mostly growing tables (call
// records, statistics, recordings, chat, logs). Rows live only in their row
// files ("<directory>/<id>.xml", binary form); memory holds the set of row
// ids, the values of the indexed columns of every row, one cached row and
// the walks. The column indexes are saved in index block files (see
// index_block.h), one per 2048 row ids, so that a load reads a few block
// files instead of every row file.
//
// Queries are answered from the column indexes alone; a column without an
// index finds nothing. A row file is read only when an unindexed value is
// asked for or a value is set.
//
// Values set without writing stay in the cached row until write_row; when
// another row has to come into the cache, the pending row is written first,
// so no value set is ever dropped.
//
// Besides that one row, the contents of the row files read or written
// lately are kept (row_cache.h, within a budget of bytes), so that a row
// asked for again, or read soon after it was written, reads no file.
//
// A failover standby reads no file and writes, appends or deletes none; a
// table that was never loaded (empty directory) touches no file either.
//
// Every caller holds ctrl_run_mutex; the table has no lock of its own.
#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include "core/files.h"
#include "core/resultset.h"
#include "core/shared_string.h"
#include "db/index_block.h"
#include "db/row_cache.h"

namespace pbx {

// Row id -> value of one column, stored densely in pages of consecutive
// ids. The values are views that share the buffer of the column's index key.
class row_value_map {
public:
    // The row's value; the empty string when the row has no entry.
    const shared_string& get(int32_t id) const;
    bool has(int32_t id) const;
    void set(int32_t id, const shared_string& value);
    void erase(int32_t id);
    void clear()
    {
        pages_.clear();
        last_number_ = -1;
        last_page_ = nullptr;
    }
    // Appends the ids with an entry from first to last (inclusive), in
    // ascending order.
    void ids_in(int32_t first, int32_t last, std::vector<int32_t>& out) const;

private:
    // 62 values with their presence bits and count fill one 2 KiB block of
    // the memory pool: 33 bytes per row where ids are dense, 2 KiB per row
    // where they lie far apart.
    static constexpr int32_t page_ids = 62;
    struct page {
        std::array<shared_string, page_ids> values;
        std::array<uint32_t, (page_ids + 31) / 32> present{};
        int32_t count = 0;
    };
    static_assert(sizeof(page) <= (2048 - 20), "a page fits a 2 KiB pool block");
    page* find_page(int32_t number) const;

    std::map<int32_t, std::unique_ptr<page>> pages_;
    // The page found last: neighbouring ids come in runs.
    mutable int32_t last_number_ = -1;
    mutable page* last_page_ = nullptr;
};

// The index of one indexed column.
struct column_index {
    // Value -> ids of the rows holding it; byte order, case-sensitive. A
    // value whose set becomes empty leaves the map.
    std::map<shared_string, resultset> ids_by_value;
    // Row id -> the row's value.
    row_value_map value_by_row;
    // The column's name, as written into index records.
    shared_string column_name;
};

class indexed_table {
public:
    indexed_table();
    indexed_table(const indexed_table&) = delete;
    indexed_table& operator=(const indexed_table&) = delete;

    // Adds a column (an existing name changes nothing); with indexed set the
    // column gets an index, in which the rows already present stand under
    // the empty value.
    void add_column(const shared_string& name, bool indexed);
    // A column without index, at the next column index.
    void add_plain_column(const shared_string& name) { add_column(name, false); }

    // Empties the table (rows, indexes, blocks, cached row, walks), then
    // reads "index.txt" and the index block files of the directory, or
    // rebuilds the index from the row files when the folder "index" is
    // missing. A standby reads nothing.
    void load(const shared_string& directory);

    // A new row under the first free id from next_id on; 0 when no id is
    // left below 2^31 - 1. With write set, its file is written at once.
    int32_t create(bool write);
    bool exists(int32_t id) const;
    // The value (a shared view); empty when the row or column is missing.
    shared_string get(int32_t id, const shared_string& column);
    void set(int32_t id, const shared_string& column, const shared_string& value, bool write);
    // Writes the row's file from the cached values and appends the changes
    // queued for its block to the block file.
    void write_row(int32_t id);
    // Brings the row into the cache from its file (the file is read, also
    // when the recent rows hold it).
    void read_row(int32_t id);
    void remove(int32_t id);
    // Removes every row of the set, in ascending order; the set may be the
    // table's own row_ids.
    void remove_rows(const resultset& ids);

    // Queries: 0, an empty set or a count of 0 when a column is missing, has
    // no index or the value is not held by any row.
    int32_t find(const shared_string& column, const shared_string& value) const;
    int32_t find2(const shared_string& column1, const shared_string& value1, const shared_string& column2,
                  const shared_string& value2) const;
    int32_t find3(const shared_string& column1, const shared_string& value1, const shared_string& column2,
                  const shared_string& value2, const shared_string& column3, const shared_string& value3) const;
    int32_t count(const shared_string& column, const shared_string& value) const;
    // The value's set itself, shared with the index.
    resultset list(const shared_string& column, const shared_string& value) const;
    void list(resultset& out, const shared_string& column, const shared_string& value) const;
    resultset list2(const shared_string& column1, const shared_string& value1, const shared_string& column2,
                    const shared_string& value2) const;
    void list2(resultset& out, const shared_string& column1, const shared_string& value1,
               const shared_string& column2, const shared_string& value2) const;
    // Logs "Search in %s for %s %s %s is not implemented (set index)" when a
    // name is not a column of the table.
    resultset list3(const shared_string& column1, const shared_string& value1, const shared_string& column2,
                    const shared_string& value2, const shared_string& column3, const shared_string& value3) const;
    void list3(resultset& out, const shared_string& column1, const shared_string& value1,
               const shared_string& column2, const shared_string& value2, const shared_string& column3,
               const shared_string& value3) const;

    // Walks. Each of first, last, first_where, last_where, first_where2 and
    // last_where2 starts a walk of its own and returns its first id (0 when
    // there is none); next, prev and prev_where continue the walk that
    // stands at the given id, so walks over the same table may be nested.
    // An id that no walk stands at places a new walk over all rows at it
    // (0 when it is no row). A filtered walk visits the snapshot of rows
    // that matched when it started, less the rows removed since.
    int32_t first();
    int32_t last();
    int32_t first_where(const shared_string& column, const shared_string& value);
    int32_t last_where(const shared_string& column, const shared_string& value);
    int32_t first_where2(const shared_string& column1, const shared_string& value1, const shared_string& column2,
                         const shared_string& value2);
    int32_t last_where2(const shared_string& column1, const shared_string& value1, const shared_string& column2,
                        const shared_string& value2);
    int32_t next(int32_t id);
    int32_t prev(int32_t id);
    int32_t prev_where(int32_t id);

    // Row files and "index.txt" go through the write-behind (row_writer.h)
    // while it runs; a row read back comes from its queued state until the
    // writer has put it on disk. Index block files are written directly.
    bool write_behind = false;

    // Read-only for other code.
    shared_string directory;
    int32_t next_id = 0;
    int32_t saved_next_id = 0;
    // Column name -> column index (0, 1, 2 ... in the order of add_column).
    std::map<shared_string, int32_t> columns;
    // Column index -> index, for the indexed columns.
    std::map<int32_t, column_index> column_indexes;
    resultset row_ids;
    std::map<int32_t, index_block> blocks;
    // The block file that took the last appended records, kept open.
    kept_append_file block_appends;
    int32_t cached_row_id = 0;
    std::vector<shared_string> cached_values;
    // Row files read since the table was made (status and tests: queries
    // answered from the indexes read none).
    uint64_t row_file_reads = 0;
    // The contents of the row files read or written lately.
    row_cache recent_rows;

    // Walks kept at once; starting another drops the least recently used.
    static constexpr int walk_count = 8;

private:
    struct walk {
        // The snapshot a filtered walk visits; unused for a walk over all rows.
        resultset set;
        bool filtered = false;
        // The id the walk stands at; 0: the slot is free.
        int32_t id = 0;
        uint64_t used = 0;
    };

    // Internal: updates a column index and queues the change as an 's'
    // record, rewriting the block file when enough changes are pending.
    void index_value(column_index& index, int32_t id, const shared_string& value);
    // The memory part of index_value.
    void enter_value(column_index& index, int32_t id, const shared_string& value);
    // The same for a set of rows at once.
    void enter_values(column_index& index, const resultset& ids, const shared_string& value);
    // Takes the id out of the set of its old value; an emptied set leaves
    // the index.
    void leave_value(column_index& index, int32_t id, const shared_string& old);
    // The value's entry in the index, made when missing.
    std::map<shared_string, resultset>::iterator value_key(column_index& index, const shared_string& value);
    void leave_indexes(int32_t id);
    void select_row_column(index_block& block, int32_t id, const shared_string& column);
    void update_index_block(index_block& block);
    void write_index_block(int32_t number);
    uint64_t rewrite_threshold() const;
    void read_index();
    // Applies one block file; true when a row it names stays alive.
    bool read_index_file(const shared_string& text);
    // With clear_folder the index folder's files are deleted first.
    void rebuild_index(bool clear_folder);
    void empty_rows();
    void fill_missing_entries();
    // Sets every block's row_count from row_ids; drops blocks without rows.
    void count_block_rows();
    // Brings the row into the cache: from the recent rows, else its file.
    void fetch_row(int32_t id);
    // Writes the cached row when it holds values not yet in its file.
    void write_back();
    void write_cached_row();
    bool files_allowed() const;
    // Whether file writes are queued now rather than made.
    bool behind() const;
    // The set of a value in an indexed column; null when the column is not
    // indexed or the value is held by no row.
    const resultset* value_set(const shared_string& column, const shared_string& value) const;

    walk* free_walk();
    int32_t start_walk(const resultset* set, bool filtered, bool from_end);
    // The most recently used walk standing at the id, else a new walk over
    // all rows placed at it; null when the id is no row.
    walk* walk_at(int32_t id);
    int32_t step(walk* w, bool forward, bool stays_at_start);

    // While the block files are read, the ids entering the sets of values
    // one at a time are collected and entered set by set.
    void apply_deferred();

    bool deferring_ = false;
    std::vector<std::pair<resultset*, int32_t>> deferred_;
    bool cached_dirty_ = false;
    std::array<walk, walk_count> walks_;
    uint64_t walk_clock_ = 0;
};

} // namespace pbx

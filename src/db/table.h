#pragma once
// table: the in-memory record store behind every ordinary table of the
// database. Rows are addressed by positive 32-bit ids and hold one text per
// column; a column may carry a value index (value -> set of row ids) and may
// be stored encrypted. A persistent table mirrors each row in a row file of
// its directory ("<directory>/<id>.xml", see row_file.h) and its next id in
// "index.txt".
//
// Ids of 0 and below name no row anywhere: getters answer empty, false or 0,
// setters and removers do nothing. Ids run up to 2^31 - 2 so that the next id
// always fits.
//
// Control half only, under ctrl_run_mutex; the table has no lock of its own.
// get, is_encrypted, read_row, count, count2 and first check their caller
// (ctrl_run_mutex / srv_run_mutex).
#include <array>
#include <atomic>
#include <cstdint>
#include <initializer_list>
#include <functional>
#include <map>
#include <memory>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/exact_blocks.h"
#include "core/resultset.h"
#include "core/shared_string.h"
#include "core/text_utils.h"
#include "db/row_cells.h"
#include "db/row_file.h"
#include "db/table_query.h"

namespace pbx {

class table;

// Called after a row's file work when the writer asked for notification.
using table_change_hook = void (*)(table& changed, int32_t id);

struct table_row {
    // One value per column, in column-index order (row_cells.h).
    [[no_unique_address]] row_cells values;
    // Changes not yet in the row file (in the padding of values: a row is
    // 16 bytes).
    bool modified = false;
};

// The rows of 1024 consecutive ids, held in place (a read costs no further
// indirection). The used slots are kept as a bit mask, so a walk costs in
// proportion to the rows of a page, and the first and last used slot are at
// hand. A free slot holds an empty row.
struct row_page {
    static constexpr int slots = 1024;

    table_row rows[slots];
    int16_t used_count = 0;
    int32_t first_id = 0;
    int16_t first_used = slots; // slots when empty
    int16_t last_used = 0;      // 0 when empty
    uint64_t used[slots / 64] = {};

    bool is_used(int slot) const { return (used[slot >> 6] >> (slot & 63)) & 1; }
    // The nearest used slot above slot (slots when none), below slot (-1).
    int next_used(int slot) const;
    int prev_used(int slot) const;
    void mark_used(int slot);
    void mark_free(int slot);
};

// Hash of a value's bytes for the value indexes.
// It cannot throw, and so an index keeps no hash beside each entry (8
// bytes, which round an entry of one id up from 48 bytes to 64); a probe
// hashes the few values it steps over again instead.
struct value_hash {
    size_t operator()(const shared_string& value) const noexcept;
};

// The same hash for the column names. It may throw (as far as the map can
// tell), so the map keeps each name's hash beside it and a lookup compares
// names only where the hashes are equal: the names are looked up at every
// read and write, the entries are few.
struct column_name_hash {
    size_t operator()(const shared_string& name) const { return value_hash()(name); }
};

// Value -> ids of the rows holding it. Hashed: a lookup costs one probe
// instead of a descent through a tree of all values; the few readers that
// need the values in byte order sort them. An entry (a set of one id held
// in place) is taken at its exact size: a column of unique values costs 48
// bytes an entry besides the value's text.
using value_index = std::unordered_map<shared_string, resultset, value_hash, std::equal_to<shared_string>,
                                       exact_allocator<std::pair<const shared_string, resultset>>>;

class table {
public:
    explicit table(bool persistent);
    ~table();
    table(const table&) = delete;
    table& operator=(const table&) = delete;

    // ---- columns ----
    // Adds a column (every row gets an empty value) or changes the flags of
    // an existing one: the encrypted bit is replaced, the value index built
    // or dropped. An empty name does nothing.
    void add_column(const shared_string& name, bool indexed, bool encrypted);
    void add_indexed_column(const shared_string& name) { add_column(name, true, false); }
    void add_plain_column(const shared_string& name) { add_column(name, false, false); }
    // Creates or empties the column's value index and fills it from every row.
    void build_value_index(int32_t column);
    bool is_encrypted(const shared_string& name) const;
    // The column's index, -1 when the table has no such column.
    int32_t column_index(const shared_string& name) const;
    // Whether the table defines the column: the settings accessors and the
    // web forms accept only known columns.
    bool has_column(const shared_string& name) const { return column_index(name) != -1; }
    // Name -> column index, in byte order of the names.
    const std::map<shared_string, int32_t>& columns() const { return columns_; }
    // The column's value index, null when it has none.
    const value_index* index_of(int32_t column) const;

    // ---- rows ----
    bool exists(int32_t id) const { return find_row(id) != nullptr; }
    // The value; empty for a missing row or column. Shares the stored text
    // (a copy of it when the row is packed, row_cells.h).
    shared_string get(int32_t id, const shared_string& column) const;
    // get(id, column).to_int() without making the string: a packed value
    // is read in place.
    int32_t get_int(int32_t id, const shared_string& column) const;
    // get(id, column).equals(value) without making the string.
    bool get_equals(int32_t id, const shared_string& column, const shared_string& value) const;
    // out is emptied; an existing row puts every column's value under its name.
    void get_row(int32_t id, row_values& out) const;
    // The row, or a shared empty row (no values) when it does not exist.
    const table_row& get_row_slot(int32_t id) const;
    // Sets one value. A missing row is made when create_missing is set
    // (moving next_id past it and saving "index.txt" at once), else the
    // request is logged and dropped. save writes the row file, notify is
    // handed to write_row.
    void set(int32_t id, const shared_string& column, const shared_string& value, bool save, bool notify);
    // One value of set_values: a column's name and its new value. A caller
    // that writes the same columns again and again may give the column's
    // index (column_index of the name, which never changes once the column
    // exists) and spares the look-up of the name.
    struct cell_write {
        const shared_string* column;
        const shared_string* value;
        int32_t index = -1;
    };
    // set(id, column, value, no save, no notify) for every entry in order
    // (the last write of a column counts): the values, index entries and
    // modified mark end as those writes leave them. A packed row stays
    // packed, written again in one step instead of unpacked into a cell
    // per value and packed later (a binding's refresh writes a few values
    // of a row of twenty); a loose or missing row is written entry by
    // entry.
    void set_values(int32_t id, const cell_write* values, size_t count);
    void set_values(int32_t id, std::initializer_list<cell_write> values)
    {
        set_values(id, values.begin(), values.size());
    }
    // set(id, name, value, no save, no notify) for every entry that names a
    // column; with mark, an existing row is marked modified first.
    void set_row(int32_t id, const row_values& values, bool mark);
    // A new empty row under the lowest free id from next_id on; 0 when no
    // id is left. With save the row file is written (and the hook runs).
    int32_t create(bool save);
    // Deletes the row, its index entries and its file; the hook runs.
    void remove(int32_t id);
    // Packs the row's values (row_cells.h): a row written cell by cell from
    // a request holds its texts in one block of their own instead of a
    // string per cell, and no view into the request. Values and files do
    // not change; the next write unpacks the row.
    void compact_row(int32_t id);
    // Deletes every row and its file; next_id back to 1.
    void clear();

    // ---- files ----
    // Drops the rows, takes the directory, reads "index.txt" and (persistent,
    // not a failover standby) every row file, after the write-behind has put
    // every queued file on disk.
    void load(const shared_string& directory_path);
    // Writes "index.txt" when next_id changed since the last write.
    void save_next_id();
    // Reads one row file into the table.
    void read_row(int32_t id);
    // Writes the row's file when it is modified (it stays marked when the
    // write fails; with write_behind the queued file is written again by the
    // writer instead), deletes it when the row is gone, then runs the hook when
    // notify is set. Nothing at all for id 0, a table that is not persistent
    // or a failover standby; no file work while directory is empty.
    void write_row(int32_t id, bool notify);

    // ---- queries ----
    // Lowest (find) or highest (find_last) id of a row holding all pairs.
    int32_t find(const shared_string& column, const shared_string& value) const;
    int32_t find2(const shared_string& column1, const shared_string& value1, const shared_string& column2,
                  const shared_string& value2) const;
    int32_t find3(const shared_string& column1, const shared_string& value1, const shared_string& column2,
                  const shared_string& value2, const shared_string& column3, const shared_string& value3) const;
    int32_t find_last(const shared_string& column, const shared_string& value) const;
    int32_t find_last2(const shared_string& column1, const shared_string& value1, const shared_string& column2,
                       const shared_string& value2) const;
    int32_t find_last3(const shared_string& column1, const shared_string& value1, const shared_string& column2,
                       const shared_string& value2, const shared_string& column3,
                       const shared_string& value3) const;
    // Sets of ids. A list on an indexed column shares the index's set: it
    // keeps its ids whatever happens to the table later.
    resultset list_all() const;
    resultset list(const shared_string& column, const shared_string& value) const;
    resultset list2(const shared_string& column1, const shared_string& value1, const shared_string& column2,
                    const shared_string& value2) const;
    resultset list3(const shared_string& column1, const shared_string& value1, const shared_string& column2,
                    const shared_string& value2, const shared_string& column3, const shared_string& value3) const;
    int32_t count(const shared_string& column, const shared_string& value) const;
    int32_t count2(const shared_string& column1, const shared_string& value1, const shared_string& column2,
                   const shared_string& value2) const;
    // Number of rows.
    int32_t size() const { return row_count_; }
    // A number that changes with every value written, every row made, read
    // again or removed, every emptying or load of the table and every
    // column added, to a value no table of the process had before: an
    // answer found in the table holds while the number stays the same.
    uint64_t changes() const { return changes_; }

    // ---- iteration and walks ----
    // Lowest id; 0 for an empty table.
    int32_t first() const;
    // Next higher existing id (also after an id whose row is gone); 0 after
    // the last.
    int32_t next(int32_t id) const;
    // Nearest higher (next_) or lower (prev_) id whose values in the
    // columns equal row id's; 0 when none or when row id does not exist.
    int32_t next_same(int32_t id, const shared_string& column) const;
    int32_t next_same2(int32_t id, const shared_string& column1, const shared_string& column2) const;
    int32_t next_same3(int32_t id, const shared_string& column1, const shared_string& column2,
                       const shared_string& column3) const;
    int32_t prev_same(int32_t id, const shared_string& column) const;
    int32_t prev_same2(int32_t id, const shared_string& column1, const shared_string& column2) const;
    int32_t prev_same3(int32_t id, const shared_string& column1, const shared_string& column2,
                       const shared_string& column3) const;
    // Removes every row holding all pairs: the ids are collected first,
    // then removed one by one.
    void remove_where(const shared_string& column, const shared_string& value);
    void remove_where2(const shared_string& column1, const shared_string& value1, const shared_string& column2,
                       const shared_string& value2);
    void remove_where3(const shared_string& column1, const shared_string& value1, const shared_string& column2,
                       const shared_string& value2, const shared_string& column3, const shared_string& value3);
    void remove_where4(const shared_string& column1, const shared_string& value1, const shared_string& column2,
                       const shared_string& value2, const shared_string& column3, const shared_string& value3,
                       const shared_string& column4, const shared_string& value4);

    // ---- settings of the table ----
    // The table's directory; empty until load. Also its name in log lines.
    shared_string directory;
    // The id that create tries next, and the value last written to "index.txt".
    int32_t next_id = 1;
    int32_t saved_next_id = 0;
    // Rows mirrored in files.
    bool persistent;
    // set on a missing row makes the row.
    bool create_missing = true;
    // Row files written in the binary form.
    bool binary_rows = false;
    // Row files handed to the write-behind (row_writer.h) instead of being
    // written while the caller waits; the in-memory row is current at once.
    bool write_behind = false;
    table_change_hook change_hook = nullptr;

    // Up to four (column index, value) pairs of a query, resolved.
    struct query {
        int n = 0;
        int32_t columns[4] = {};
        const shared_string* values[4] = {};
    };

private:
    friend int32_t find_image(const table&, const shared_string&, const shared_string&, const shared_string&,
                              const shared_string&);
    friend bool alias_name_exists(const table&, const shared_string&, const shared_string&);

    // The lock checks: "Must own" ctrl_run_mutex (number 1), "Must not own"
    // srv_run_mutex (number 2), when the start-up has named the mutexes.
    static void must_own_ctrl(const char* label);
    static void must_not_own_srv(const char* label);

    table_row* find_row(int32_t id) const;
    void compact_cells(table_row& row);
    row_page* find_page(int32_t page_number) const;
    // The row, made (unindexed, unmodified, all values empty) when missing.
    table_row* make_row_slot(int32_t id);
    void free_row_slot(int32_t id);
    void drop_rows();
    // Lowest and highest existing id, highest below id; 0 when none.
    int32_t lowest() const;
    int32_t highest() const;
    int32_t previous(int32_t id) const;

    // Files the id under the value; the index entry's own text, which the
    // row's cell then shares.
    const shared_string& index_insert(int32_t column, const shared_string& value, int32_t id);
    void index_erase(int32_t column, const shared_string& value, int32_t id);

    // Resolves the named columns into q, with the values when given; false
    // when one is missing. At most four names.
    bool resolve(query& q, std::initializer_list<const shared_string*> names,
                 std::initializer_list<const shared_string*> values) const;
    bool matches(const table_row& row, const query& q, int from) const;
    // The first candidate holding all pairs of q, through the first column's
    // index or by walking every row; ascending or descending.
    int32_t find_first(const query& q, bool descending) const;
    // Every matching id, ascending, by the same access path.
    void collect(const query& q, std::vector<int32_t>& out) const;
    int32_t walk_same(int32_t id, std::initializer_list<const shared_string*> names, bool descending) const;
    void remove_matching(const query& q);

    std::map<shared_string, int32_t> columns_;
    // The same pairs in the same order, walked by every row write.
    std::vector<std::pair<shared_string, int32_t>> columns_in_order_;
    // The same names hashed, for the lookups of every read and write.
    std::unordered_map<shared_string, int32_t, column_name_hash> column_lookup_;
    // The names by column index.
    std::vector<shared_string> column_names_;
    // The column a name string found last, by the string's address: most
    // readers and writers name their columns with strings made once. Each
    // hint holds the address (shifted up) and the column; a hit is checked
    // against the column's own name, so a string that later took the same
    // address with another text only misses.
    static constexpr size_t column_hint_count = 64;
    mutable std::array<std::atomic<uint64_t>, column_hint_count> column_hints_{};
    std::vector<bool> encrypted_columns_;
    std::map<int32_t, std::unique_ptr<row_page>> pages_;
    // One entry per column; null for a column without value index.
    std::vector<std::unique_ptr<value_index>> value_indexes_;
    int32_t row_count_ = 0;
    uint64_t changes_ = 0;
    void note_change();
    // The page found last; -1 when none is cached.
    mutable int32_t cached_page_number_ = -1;
    mutable row_page* cached_page_ = nullptr;
};

// Empties every column of the row of the "extensions" table and writes its
// file once (the hook runs). A row that does not exist is not made.
void clear_extension_row(table& extensions, int32_t id);

} // namespace pbx

#include "db/table.h"

#include <bit>
#include <climits>
#include <cstring>

#include "core/files.h"
#include "core/format_text.h"
#include "core/logging.h"
#include "core/mutex.h"
#include "core/run_mutexes.h"
#include "core/string_bytes.h"
#include "crypto/value_cipher.h"
#include "db/neighbours.h"
#include "db/page_cache.h"
#include "db/row_writer.h"

namespace pbx {

namespace {

// next_id must stay representable: the highest id a row can be made under.
constexpr int32_t max_row_id = INT32_MAX - 1;

const char* const next_id_file = "index.txt";

// The last number handed to table::changes: shared by the tables, so that a
// table made again at the address of another never repeats its numbers.
std::atomic<uint64_t> table_change_serial{0};

void table_log_general(int level, const shared_string& text)
{
    log_add_message_global(0, text, shared_string(), log_category_general, level);
}

void log_id_refused(int32_t id, const shared_string& directory)
{
    if (!log_enabled(log_category_general, 2))
        return;
    shared_string text;
    format_text(text, "Row id %d is out of range for table %s, ignoring request", 2, format_arg_int(id),
                format_arg_string(directory));
    table_log_general(2, text);
}

shared_string next_id_path(const shared_string& directory)
{
    shared_string path = directory;
    path.append('/');
    path.append(next_id_file);
    return path;
}

const table_row empty_row;

} // namespace

size_t value_hash::operator()(const shared_string& value) const noexcept
{
    // FNV-1a over the bytes, read without pinning the value's buffer.
    uint64_t h = 0xcbf29ce484222325ull;
    const int n = value.length();
    const char* p = string_bytes::of(value);
    for (int i = 0; i < n; ++i)
        h = (h ^ uint8_t(p[i])) * 0x100000001b3ull;
    return size_t(h ^ (h >> 32));
}

// ---- row_page ----

int row_page::next_used(int slot) const
{
    int s = slot + 1;
    if (s >= slots)
        return slots;
    if (s < 0)
        s = 0;
    int w = s >> 6;
    uint64_t word = used[w] & (~uint64_t(0) << (s & 63));
    for (;;) {
        if (word != 0)
            return (w << 6) + std::countr_zero(word);
        if (++w == slots / 64)
            return slots;
        word = used[w];
    }
}

int row_page::prev_used(int slot) const
{
    int s = slot - 1;
    if (s < 0)
        return -1;
    if (s >= slots)
        s = slots - 1;
    int w = s >> 6;
    uint64_t word = used[w] & (~uint64_t(0) >> (63 - (s & 63)));
    for (;;) {
        if (word != 0)
            return (w << 6) + 63 - std::countl_zero(word);
        if (--w < 0)
            return -1;
        word = used[w];
    }
}

void row_page::mark_used(int slot)
{
    used[slot >> 6] |= uint64_t(1) << (slot & 63);
    if (++used_count == 1) {
        first_used = int16_t(slot);
        last_used = int16_t(slot);
        return;
    }
    if (slot < first_used)
        first_used = int16_t(slot);
    if (slot > last_used)
        last_used = int16_t(slot);
}

void row_page::mark_free(int slot)
{
    used[slot >> 6] &= ~(uint64_t(1) << (slot & 63));
    if (--used_count == 0) {
        first_used = slots;
        last_used = 0;
        return;
    }
    if (slot == first_used)
        first_used = int16_t(next_used(slot));
    if (slot == last_used)
        last_used = int16_t(prev_used(slot));
}

// ---- table: structure ----

void table::must_own_ctrl(const char* label)
{
    ctrl_run_mutex.must_own(label, 1);
}

void table::must_not_own_srv(const char* label)
{
    srv_run_mutex.must_not_own(label, 2);
}

table::table(bool persistent_rows) : persistent(persistent_rows) {}

table::~table() = default;

row_page* table::find_page(int32_t page_number) const
{
    return find_cached_page(pages_, page_number, cached_page_number_, cached_page_);
}

table_row* table::find_row(int32_t id) const
{
    if (id <= 0)
        return nullptr;
    row_page* page = find_page(id / row_page::slots);
    const int slot = id % row_page::slots;
    return page && page->is_used(slot) ? &page->rows[slot] : nullptr;
}

void table::note_change() { changes_ = table_change_serial.fetch_add(1, std::memory_order_relaxed) + 1; }

table_row* table::make_row_slot(int32_t id)
{
    if (id <= 0)
        return nullptr;
    const int32_t number = id / row_page::slots;
    const int slot = id % row_page::slots;
    row_page* page = find_page(number);
    if (!page) {
        auto made = std::make_unique<row_page>();
        made->first_id = number * row_page::slots;
        page = made.get();
        pages_.emplace(number, std::move(made));
    }
    table_row& row = page->rows[slot];
    if (page->is_used(slot))
        return &row;
    row.modified = false;
    row.values.resize(columns_.size());
    page->mark_used(slot);
    ++row_count_;
    note_change();
    return &row;
}

void table::free_row_slot(int32_t id)
{
    const int32_t number = id / row_page::slots;
    const int slot = id % row_page::slots;
    row_page* page = find_page(number);
    if (!page || !page->is_used(slot))
        return;
    page->rows[slot].values.clear();
    page->rows[slot].modified = false;
    page->mark_free(slot);
    --row_count_;
    note_change();
    if (page->used_count == 0) {
        pages_.erase(number);
        cached_page_number_ = -1;
        cached_page_ = nullptr;
    }
}

void table::drop_rows()
{
    pages_.clear();
    cached_page_number_ = -1;
    cached_page_ = nullptr;
    row_count_ = 0;
    note_change();
    for (auto& index : value_indexes_)
        if (index)
            index->clear();
}

const shared_string& table::index_insert(int32_t column, const shared_string& value, int32_t id)
{
    value_index& index = *value_indexes_[column];
    auto it = index.find(value);
    if (it == index.end()) {
        // A new entry's text in a buffer of its own: the value may view a
        // whole message or file, which the entry would keep for as long as
        // the value is in the table (at its exact size).
        shared_string own;
        own.reserve_exact(value.length());
        own.append(value);
        it = index.emplace(std::move(own), resultset()).first;
    }
    it->second.insert(id);
    return it->first;
}

void table::index_erase(int32_t column, const shared_string& value, int32_t id)
{
    value_index& index = *value_indexes_[column];
    auto it = index.find(value);
    if (it == index.end())
        return;
    it->second.erase(id);
    if (it->second.empty())
        index.erase(it);
}

// ---- columns ----

void table::add_column(const shared_string& name, bool indexed, bool encrypted)
{
    if (name.empty())
        return;
    int32_t c = column_index(name);
    if (c < 0) {
        note_change();
        c = int32_t(columns_.size());
        columns_.emplace(name, c);
        columns_in_order_.assign(columns_.begin(), columns_.end());
        column_lookup_.emplace(name, c);
        column_names_.push_back(name);
        value_indexes_.emplace_back();
        for (auto& [number, page] : pages_)
            for (int s = page->first_used; s < row_page::slots; s = page->next_used(s))
                page->rows[s].values.emplace_back();
    }
    if (encrypted_columns_.size() < size_t(c) + 1)
        encrypted_columns_.resize(size_t(c) + 1);
    encrypted_columns_[size_t(c)] = encrypted;
    const bool has_index = value_indexes_[size_t(c)] != nullptr;
    if (indexed && !has_index)
        build_value_index(c);
    else if (!indexed && has_index)
        value_indexes_[size_t(c)].reset();
}

void table::build_value_index(int32_t column)
{
    if (column < 0 || size_t(column) >= value_indexes_.size())
        return;
    auto& index = value_indexes_[size_t(column)];
    if (!index)
        index = std::make_unique<value_index>();
    else
        index->clear();
    for (auto& [number, page] : pages_)
        for (int s = page->first_used; s < row_page::slots; s = page->next_used(s))
            (*index)[page->rows[s].values[size_t(column)]].insert(page->first_id + s);
}

bool table::is_encrypted(const shared_string& name) const
{
    must_own_ctrl("table::is_encrypted");
    const int32_t c = column_index(name);
    return c >= 0 && size_t(c) < encrypted_columns_.size() && encrypted_columns_[size_t(c)];
}

int32_t table::column_index(const shared_string& name) const
{
    const uint64_t address = uint64_t(reinterpret_cast<uintptr_t>(&name));
    std::atomic<uint64_t>& hint = column_hints_[(address / sizeof(shared_string)) % column_hint_count];
    const uint64_t held = hint.load(std::memory_order_relaxed);
    const size_t hinted = size_t(held & 0xffff);
    // The texts compared in place: a name is a few bytes, looked up at
    // every read and write of a cell.
    if (held >> 16 == address && hinted < column_names_.size()) {
        const shared_string& known = column_names_[hinted];
        const int n = known.length();
        if (name.length() == n && std::memcmp(string_bytes::of(known), string_bytes::of(name), size_t(n)) == 0)
            return int32_t(hinted);
    }
    auto it = column_lookup_.find(name);
    if (it == column_lookup_.end())
        return -1;
    // Addresses of user space fit 48 bits and column numbers 16.
    if (address < (uint64_t(1) << 48) && it->second < 0x10000)
        hint.store(address << 16 | uint64_t(it->second), std::memory_order_relaxed);
    return it->second;
}

const value_index* table::index_of(int32_t column) const
{
    if (column < 0 || size_t(column) >= value_indexes_.size())
        return nullptr;
    return value_indexes_[size_t(column)].get();
}

// ---- rows ----

shared_string table::get(int32_t id, const shared_string& column) const
{
    must_own_ctrl("table::get");
    const int32_t c = column_index(column);
    if (c < 0)
        return shared_string();
    const table_row* row = find_row(id);
    return row ? row->values[size_t(c)] : shared_string();
}

int32_t table::get_int(int32_t id, const shared_string& column) const
{
    must_own_ctrl("table::get");
    const int32_t c = column_index(column);
    if (c < 0)
        return 0;
    const table_row* row = find_row(id);
    return row ? row->values.to_int(size_t(c)) : 0;
}

bool table::get_equals(int32_t id, const shared_string& column, const shared_string& value) const
{
    must_own_ctrl("table::get");
    const int32_t c = column_index(column);
    const table_row* row = c < 0 ? nullptr : find_row(id);
    return row ? row->values.equals(size_t(c), value) : value.empty();
}

void table::get_row(int32_t id, row_values& out) const
{
    out.clear();
    const table_row* row = find_row(id);
    if (!row)
        return;
    for (const auto& [name, c] : columns_)
        out.emplace_hint(out.end(), name, row->values[size_t(c)]);
}

const table_row& table::get_row_slot(int32_t id) const
{
    const table_row* row = find_row(id);
    return row ? *row : empty_row;
}

void table::set(int32_t id, const shared_string& column, const shared_string& value, bool save, bool notify)
{
    if (id <= 0)
        return;
    const int32_t c = column_index(column);
    if (c < 0)
        return;
    if (table_row* row = find_row(id)) {
        if (!row->values.equals(size_t(c), value)) {
            row->modified = true;
            note_change();
            if (value_indexes_[size_t(c)]) {
                index_erase(c, row->values[size_t(c)], id);
                // The cell shares the text of its index entry: rows with
                // the same value hold one buffer.
                row->values.set(size_t(c), index_insert(c, value, id));
            } else {
                row->values.set(size_t(c), value);
            }
        }
        if (save)
            write_row(id, notify);
        return;
    }
    if (!create_missing) {
        if (log_enabled(log_category_general, 2)) {
            shared_string text;
            format_text(text, "Writing to row %d which does not exist in table %s, ignoring request", 2,
                        format_arg_int(id), format_arg_string(directory));
            table_log_general(2, text);
        }
        return;
    }
    if (id > max_row_id) {
        log_id_refused(id, directory);
        return;
    }
    if (id >= next_id) {
        next_id = id + 1;
        save_next_id();
    }
    table_row* row = make_row_slot(id);
    if (!value.empty())
        row->modified = true;
    note_change();
    row->values.set(size_t(c), value);
    for (size_t k = 0; k < value_indexes_.size(); ++k)
        if (value_indexes_[k])
            row->values.set(k, index_insert(int32_t(k), row->values[k], id));
    if (save)
        write_row(id, notify);
}

void table::set_values(int32_t id, const cell_write* values, size_t count)
{
    const cell_write* const end = values + count;
    table_row* row = find_row(id);
    const size_t n = row ? row->values.size() : 0;
    if (!row || !row->values.packed() || n > row_cells_largest) {
        for (const cell_write* v = values; v != end; ++v)
            set(id, *v->column, *v->value, false, false);
        return;
    }
    // The first and the last value written to each column.
    const shared_string* first[row_cells_largest] = {};
    const shared_string* changed[row_cells_largest] = {};
    // Whether one of the writes found a value other than its own (set
    // marks the row modified then, even where a later write puts the old
    // value back).
    bool wrote = false;
    bool again = false;
    for (const cell_write* v = values; v != end; ++v) {
        const int32_t c = v->index >= 0 && size_t(v->index) < n ? v->index : column_index(*v->column);
        if (c < 0)
            continue;
        if (changed[c]) {
            again = true;
            wrote = wrote || !changed[c]->equals(*v->value);
        } else {
            first[c] = v->value;
        }
        changed[c] = v->value;
    }
    const uint64_t first_equal = row->values.equal_mask(first);
    const uint64_t last_equal = again ? row->values.equal_mask(changed) : first_equal;
    for (size_t c = 0; c < n; ++c) {
        if (first[c] && !(first_equal >> c & 1))
            wrote = true;
        // Null where the column ends as stored.
        if (last_equal >> c & 1)
            changed[c] = nullptr;
    }
    if (!wrote)
        return;
    row->modified = true;
    note_change();
    for (size_t c = 0; c < n; ++c)
        if (changed[c] && value_indexes_[c]) {
            index_erase(int32_t(c), row->values[c], id);
            // The entry's own text, equal to the value: a row that stays
            // loose shares it as set does.
            changed[c] = &index_insert(int32_t(c), *changed[c], id);
        }
    if (row->values.repack(changed))
        return;
    for (size_t c = 0; c < n; ++c)
        if (changed[c])
            row->values.set(c, *changed[c]);
}

void table::set_row(int32_t id, const row_values& values, bool mark)
{
    if (mark)
        if (table_row* row = find_row(id))
            row->modified = true;
    for (const auto& [name, value] : values)
        if (column_index(name) >= 0)
            set(id, name, value, false, false);
}

int32_t table::create(bool save)
{
    int32_t i = next_id > 0 ? next_id : 1;
    while (i <= max_row_id && find_row(i))
        ++i;
    if (i > max_row_id) {
        log_id_refused(i, directory);
        return 0;
    }
    next_id = i + 1;
    table_row* row = make_row_slot(i);
    if (save)
        row->modified = true;
    save_next_id();
    for (size_t k = 0; k < value_indexes_.size(); ++k)
        if (value_indexes_[k])
            index_insert(int32_t(k), row->values[k], i);
    if (save)
        write_row(i, true);
    return i;
}

void table::remove(int32_t id)
{
    const table_row* row = find_row(id);
    if (!row)
        return;
    for (size_t k = 0; k < value_indexes_.size(); ++k)
        if (value_indexes_[k])
            index_erase(int32_t(k), row->values[k], id);
    free_row_slot(id);
    write_row(id, true);
    save_next_id();
}

void table::clear()
{
    // The rows go first, so a hook sees the table already empty.
    std::vector<int32_t> ids;
    ids.reserve(size_t(row_count_));
    for (auto& [number, page] : pages_)
        for (int s = page->first_used; s < row_page::slots; s = page->next_used(s))
            ids.push_back(page->first_id + s);
    drop_rows();
    for (int32_t id : ids)
        write_row(id, true);
    next_id = 1;
    save_next_id();
}

void clear_extension_row(table& extensions, int32_t id)
{
    if (extensions.exists(id)) {
        const shared_string empty;
        for (const auto& [name, c] : extensions.columns())
            extensions.set(id, name, empty, false, false);
    }
    extensions.write_row(id, true);
}

// ---- files ----

void table::load(const shared_string& directory_path)
{
    row_writer_flush();
    drop_rows();
    next_id = 1;
    directory = directory_path;
    const int32_t stored = load_file(next_id_path(directory), true).to_int();
    next_id = stored > 0 ? stored : 1;
    if (!persistent || failover_standby())
        return;
    std::vector<int32_t> ids;
    list_table_files(directory, ids);
    if (log_enabled(log_category_general, 8)) {
        shared_string text;
        format_text(text, "Read table %s (%d entries)", 2, format_arg_string(directory), format_arg_int(int(ids.size())));
        table_log_general(8, text);
    }
    for (int32_t id : ids)
        read_row(id);
}

void table::save_next_id()
{
    if (!persistent || failover_standby() || next_id == saved_next_id || directory.empty())
        return;
    const std::string native = std::string(view_of(native_path(next_id_path(directory))));
    if (row_batch_put(native, std::to_string(next_id), false)) {
        saved_next_id = next_id;
        return;
    }
    if (write_behind && row_writer_running()) {
        // The writer logs a failed write and tries it again itself.
        row_writer_put(native, std::to_string(next_id), false);
        saved_next_id = next_id;
        return;
    }
    // A failed write is logged by the writer and tried again at the next save.
    row_writer_settle(native);
    if (save_file(shared_string(next_id), next_id_path(directory)))
        saved_next_id = next_id;
}

void table::read_row(int32_t id)
{
    must_own_ctrl("table::read_row");
    must_not_own_srv("table::read_row");
    if (id <= 0)
        return;
    const shared_string path = row_file_path(directory, id);
    // A row written in the thread's open batch is read as it will be stored.
    std::string gathered;
    const shared_string text = row_batch_pending(std::string(view_of(native_path(path))), gathered)
                                   ? shared_string(gathered.data(), int(gathered.size()))
                                   : load_file(path);
    if (text.empty())
        return;
    note_change();
    table_row* row = find_row(id);
    if (row) {
        // Read again: the row leaves the indexes under its old values.
        for (size_t k = 0; k < value_indexes_.size(); ++k)
            if (value_indexes_[k])
                index_erase(int32_t(k), row->values[k], id);
    } else {
        row = make_row_slot(id);
    }
    row_fields fields;
    fields.reserve(columns_.size());
    decode_row_fields(text, fields);
    for (row_field& f : fields) {
        const int32_t c = column_index(f.name);
        if (c >= 0)
            row->values.set(size_t(c), f.encrypted ? table_decrypt(f.value) : f.value);
    }
    fields.clear();
    for (size_t k = 0; k < value_indexes_.size(); ++k)
        if (value_indexes_[k])
            row->values.set(k, index_insert(int32_t(k), row->values[k], id));
    // The cells would view the file's text as long as the row lives.
    compact_cells(*row);
}

void table::compact_row(int32_t id)
{
    if (table_row* row = find_row(id))
        compact_cells(*row);
}

void table::compact_cells(table_row& row)
{
    row.values.pack();
}

void table::write_row(int32_t id, bool notify)
{
    if (id <= 0 || !persistent || failover_standby())
        return;
    if (!directory.empty()) {
        const shared_string path = row_file_path(directory, id);
        if (table_row* row = find_row(id)) {
            if (row->modified) {
                row_fields fields;
                fields.reserve(columns_in_order_.size());
                for (const auto& [name, c] : columns_in_order_) {
                    const size_t k = size_t(c);
                    const bool encrypted = k < encrypted_columns_.size() && encrypted_columns_[k];
                    // Most columns of a wide row are empty: those are passed
                    // over without taking their value.
                    if (encrypted)
                        fields.push_back(row_field{name, table_encrypt(row->values[k]), true});
                    else if (row->values.length(k) != 0)
                        fields.push_back(row_field{name, row->values[k], false});
                }
                const shared_string text = encode_row_fields(fields, binary_rows);
                const std::string native = std::string(view_of(native_path(path)));
                if (row_batch_put(native, std::string(view_of(text)), false)) {
                    row->modified = false;
                } else if (write_behind && row_writer_running()) {
                    row_writer_put(native, std::string(view_of(text)), false);
                    row->modified = false;
                } else {
                    row_writer_settle(native);
                    // A row whose file could not be written stays marked and
                    // is written again next time.
                    if (save_file(text, path))
                        row->modified = false;
                }
            }
        } else if (!row_batch_put(std::string(view_of(native_path(path))), std::string(), true)) {
            const std::string native = std::string(view_of(native_path(path)));
            if (write_behind && row_writer_running()) {
                row_writer_put(native, std::string(), true);
            } else {
                row_writer_settle(native);
                remove_file(path, true);
            }
        }
    }
    if (notify && change_hook)
        change_hook(*this, id);
}

} // namespace pbx

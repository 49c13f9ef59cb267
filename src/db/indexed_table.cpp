#include "db/indexed_table.h"

#include <algorithm>
#include <cassert>
#include <string>

#include "core/files.h"
#include "core/format_text.h"
#include "core/logging.h"
#include "db/neighbours.h"
#include "db/page_cache.h"
#include "db/row_writer.h"
#include "db/row_file.h"
#include "db/table_query.h"
#include "plat/file_system.h"

namespace pbx {

namespace {

const shared_string& empty_string()
{
    static const shared_string empty;
    return empty;
}

void indexed_table_log_general(int level, const char* format, const shared_string& a)
{
    log_global_text(log_category_general, level, format, a);
}

void indexed_table_log_general(int level, const char* format, const shared_string& a, const shared_string& b)
{
    if (!log_enabled(log_category_general, level))
        return;
    shared_string text;
    format_text(text, format, 2, format_arg_string(a), format_arg_string(b));
    log_add_message_global(0, text, shared_string(), log_category_general, level);
}

// A key of its own for a value that enters an index: the value may be a
// view of a whole row or block file, whose buffer the key must not keep.
shared_string own_copy(const shared_string& value)
{
    if (value.empty())
        return shared_string();
    return shared_string(value.data(), value.length());
}

int32_t first_of(const resultset& set)
{
    const int32_t id = *set.begin();
    return id > 0 ? id : 0;
}

// True only for a file that is there and holds no byte.
bool file_is_empty(const shared_string& path)
{
    const shared_string native = native_path(path);
    const std::string c_path(native.data(), size_t(native.length()));
    plat::file_info info;
    return plat::path_info(c_path.c_str(), info) == 0 && !info.is_directory && info.size == 0;
}

int32_t last_of(const resultset& set)
{
    resultset::iterator it = set.end();
    it.prev();
    return *it > 0 ? *it : 0;
}

} // namespace

// ---- row_value_map ----

row_value_map::page* row_value_map::find_page(int32_t number) const
{
    return find_cached_page(pages_, number, last_number_, last_page_);
}

const shared_string& row_value_map::get(int32_t id) const
{
    const page* p = find_page(id / page_ids);
    return p ? p->values[size_t(id % page_ids)] : empty_string();
}

bool row_value_map::has(int32_t id) const
{
    const page* p = find_page(id / page_ids);
    const int32_t slot = id % page_ids;
    return p && ((p->present[size_t(slot / 32)] >> (slot % 32)) & 1u);
}

void row_value_map::set(int32_t id, const shared_string& value)
{
    page* p = find_page(id / page_ids);
    if (!p) {
        std::unique_ptr<page>& made = pages_[id / page_ids];
        made = std::make_unique<page>();
        p = made.get();
        last_number_ = id / page_ids;
        last_page_ = p;
    }
    const int32_t slot = id % page_ids;
    uint32_t& word = p->present[size_t(slot / 32)];
    const uint32_t bit = 1u << (slot % 32);
    if (!(word & bit)) {
        word |= bit;
        ++p->count;
    }
    p->values[size_t(slot)] = value;
}

void row_value_map::erase(int32_t id)
{
    page* p = find_page(id / page_ids);
    if (!p)
        return;
    const int32_t slot = id % page_ids;
    uint32_t& word = p->present[size_t(slot / 32)];
    const uint32_t bit = 1u << (slot % 32);
    if (!(word & bit))
        return;
    word &= ~bit;
    p->values[size_t(slot)].clear();
    if (--p->count == 0) {
        pages_.erase(id / page_ids);
        last_number_ = -1;
        last_page_ = nullptr;
    }
}

void row_value_map::ids_in(int32_t first, int32_t last, std::vector<int32_t>& out) const
{
    for (auto it = pages_.lower_bound(first / page_ids); it != pages_.end() && it->first <= last / page_ids; ++it) {
        const int32_t base = it->first * page_ids;
        for (int32_t w = 0; w < (page_ids + 31) / 32; ++w) {
            uint32_t word = it->second->present[size_t(w)];
            while (word) {
                const int32_t id = base + w * 32 + __builtin_ctz(word);
                word &= word - 1;
                if (id >= first && id <= last)
                    out.push_back(id);
            }
        }
    }
}

// ---- indexed_table ----

indexed_table::indexed_table() = default;

bool indexed_table::files_allowed() const
{
    return !directory.empty() && !failover_standby();
}

bool indexed_table::behind() const { return write_behind && row_writer_running(); }

namespace {

std::string queue_path(const shared_string& path) { return std::string(view_of(native_path(path))); }

} // namespace

void indexed_table::add_column(const shared_string& name, bool indexed)
{
    if (columns.count(name))
        return;
    const int32_t c = int32_t(columns.size());
    columns.emplace(own_copy(name), c);
    if (cached_row_id != 0)
        cached_values.resize(columns.size());
    if (!indexed)
        return;
    column_index& index = column_indexes[c];
    index.column_name = own_copy(name);
    // Every row stands in every index, the rows already present under the
    // empty value.
    for (resultset::iterator it = row_ids.begin(); *it > 0; it.next())
        enter_value(index, *it, shared_string());
}

bool indexed_table::exists(int32_t id) const
{
    return id > 0 && row_ids.find(id) != row_ids.end();
}

// ---- index changes ----

void indexed_table::leave_value(column_index& index, int32_t id, const shared_string& old)
{
    apply_deferred();
    auto it = index.ids_by_value.find(old);
    if (it == index.ids_by_value.end())
        return;
    it->second.erase(id);
    if (it->second.empty())
        index.ids_by_value.erase(it);
}

std::map<shared_string, resultset>::iterator indexed_table::value_key(column_index& index,
                                                                      const shared_string& value)
{
    auto it = index.ids_by_value.lower_bound(value);
    if (it == index.ids_by_value.end() || value.less(it->first))
        it = index.ids_by_value.emplace_hint(it, own_copy(value), resultset());
    return it;
}

void indexed_table::enter_value(column_index& index, int32_t id, const shared_string& value)
{
    if (index.value_by_row.has(id)) {
        const shared_string& old = index.value_by_row.get(id);
        if (old.equals(value))
            return;
        leave_value(index, id, old);
    }
    auto key = value_key(index, value);
    if (deferring_)
        deferred_.emplace_back(&key->second, id);
    else
        key->second.insert(id);
    index.value_by_row.set(id, key->first);
}

void indexed_table::apply_deferred()
{
    if (deferred_.empty())
        return;
    // Grouped by set, each set takes its ids while it is in the cache.
    std::sort(deferred_.begin(), deferred_.end());
    for (const auto& [set, id] : deferred_)
        set->insert(id);
    deferred_.clear();
}

void indexed_table::enter_values(column_index& index, const resultset& ids, const shared_string& value)
{
    auto key = value_key(index, value);
    for (resultset::iterator it = ids.begin(); *it > 0; it.next()) {
        const int32_t id = *it;
        if (index.value_by_row.has(id)) {
            const shared_string& old = index.value_by_row.get(id);
            if (old.equals(key->first))
                continue;
            leave_value(index, id, old);
        }
        index.value_by_row.set(id, key->first);
    }
    key->second.insert_all(ids);
}

void indexed_table::leave_indexes(int32_t id)
{
    for (auto& [c, index] : column_indexes) {
        if (!index.value_by_row.has(id))
            continue;
        leave_value(index, id, index.value_by_row.get(id));
        index.value_by_row.erase(id);
    }
}

uint64_t indexed_table::rewrite_threshold() const
{
    return uint64_t(4096) * columns.size();
}

void indexed_table::select_row_column(index_block& block, int32_t id, const shared_string& column)
{
    if (id != block.row_marker) {
        put_index_row(block.queue, id);
        block.row_marker = id;
    }
    if (column.empty())
        return;
    if (column.not_equals(block.column_marker)) {
        put_index_column(block.queue, column);
        block.column_marker = column;
    }
}

void indexed_table::index_value(column_index& index, int32_t id, const shared_string& value)
{
    enter_value(index, id, value);
    const int32_t number = index_block_of(id);
    index_block& block = blocks[number];
    select_row_column(block, id, index.column_name);
    put_index_value(block.queue, 's', value);
    if (++block.pending_count > rewrite_threshold()) {
        update_index_block(block);
        write_index_block(number);
    }
}

void indexed_table::update_index_block(index_block& block)
{
    if (block.queue.empty())
        return;
    // A queue always continues from a row of its own block, so the row
    // marker names the file.
    assert(block.row_marker > 0);
    if (files_allowed()) {
        const int32_t number = index_block_of(block.row_marker);
        assert(blocks.count(number) && &blocks[number] == &block);
        if (behind()) {
            // In order with the block's queued rewrites and removal.
            row_writer_append(queue_path(index_block_path(directory, number)), std::string(view_of(block.queue)));
        } else if (!block_appends.append(block.queue, index_block_path(directory, number))) {
            // The records are lost to the file: later ones must not rely on
            // the row and column they selected, and the next change rewrites
            // the file whole.
            block.row_marker = 0;
            block.column_marker = shared_string();
            block.pending_count = uint32_t(std::min<uint64_t>(rewrite_threshold(), UINT32_MAX));
        }
    }
    block.queue = shared_string();
}

void indexed_table::write_index_block(int32_t number)
{
    // The file is replaced or removed below: the next append opens it anew.
    block_appends.close();
    index_block& block = blocks[number];
    block.queue = shared_string();

    const int32_t first = std::max(1, number * index_block_ids);
    const int32_t last = number * index_block_ids + (index_block_ids - 1);
    shared_string text;
    shared_string last_column;
    std::vector<int32_t> ids;
    std::vector<std::pair<const shared_string*, int32_t>> rows;
    for (const auto& [name, c] : columns) {
        auto found = column_indexes.find(c);
        if (found == column_indexes.end())
            continue;
        const column_index& index = found->second;
        ids.clear();
        index.value_by_row.ids_in(first, last, ids);
        if (ids.empty())
            continue;
        rows.clear();
        for (int32_t id : ids)
            rows.emplace_back(&index.value_by_row.get(id), id);
        // Ids come in ascending order and stay so within each value.
        std::stable_sort(rows.begin(), rows.end(),
                         [](const auto& a, const auto& b) { return a.first->less(*b.first); });
        put_index_column(text, name);
        for (size_t i = 0; i < rows.size();) {
            size_t end = i + 1;
            while (end < rows.size() && rows[end].first->equals(*rows[i].first))
                ++end;
            put_index_value(text, 'v', *rows[i].first);
            put_index_count(text, int32_t(end - i));
            for (; i < end; ++i)
                put_index_id(text, rows[i].second);
        }
        last_column = name;
    }

    bool written = true;
    if (files_allowed()) {
        const shared_string path = index_block_path(directory, number);
        if (behind())
            row_writer_put(queue_path(path), std::string(view_of(text)), text.empty());
        else if (!text.empty())
            written = save_file(text, path);
        else
            remove_file(path, false);
    }
    block.row_marker = 0;
    if (written) {
        block.pending_count = 0;
        if (!last_column.empty())
            block.column_marker = last_column;
    } else {
        // The old file stays with whatever column it leaves current; the
        // next change selects its column again and tries the rewrite again.
        block.column_marker = shared_string();
    }
    if (block.row_count == 0)
        blocks.erase(number);
}

// ---- rows ----

int32_t indexed_table::create(bool write)
{
    int32_t id = std::max(next_id, 1);
    while (id < INT32_MAX && row_ids.find(id) != row_ids.end())
        ++id;
    if (id == INT32_MAX) {
        indexed_table_log_general(0, "No row id left in table %s", directory);
        return 0;
    }
    next_id = id + 1;
    if (files_allowed() && next_id != saved_next_id) {
        shared_string path(directory);
        path.append("/index.txt");
        if (behind()) {
            row_writer_put(queue_path(path), std::to_string(next_id), false);
            saved_next_id = next_id;
        } else if (save_file(shared_string(next_id), path)) {
            saved_next_id = next_id;
        }
    }

    row_ids.insert(id);
    ++blocks[index_block_of(id)].row_count;
    // The new row is empty whatever an old file of that name holds.
    write_back();
    recent_rows.drop(id);
    cached_row_id = id;
    cached_values.assign(columns.size(), shared_string());
    cached_dirty_ = true;
    for (auto& [c, index] : column_indexes)
        index_value(index, id, shared_string());
    if (write)
        write_row(id);
    return id;
}

void indexed_table::read_row(int32_t id)
{
    if (id <= 0)
        return;
    // The cache holds values newer than the file.
    if (id == cached_row_id && cached_dirty_)
        return;
    write_back();
    cached_row_id = id;
    cached_values.assign(columns.size(), shared_string());
    cached_dirty_ = false;
    if (!files_allowed())
        return;
    ++row_file_reads;
    const shared_string path = row_file_path(directory, id);
    shared_string text;
    std::string queued;
    if (behind() && row_writer_pending(queue_path(path), queued))
        text = shared_string(queued.data(), int(queued.size()));
    else
        text = load_file(path, false);
    if (text.empty()) {
        // A missing file is read (and logged) again next time.
        recent_rows.drop(id);
        return;
    }
    row_fields fields;
    decode_row_fields(text, fields, false);
    for (const row_field& field : fields) {
        auto it = columns.find(field.name);
        if (it != columns.end())
            cached_values[size_t(it->second)] = field.value;
    }
    recent_rows.put(id, cached_values);
}

void indexed_table::fetch_row(int32_t id)
{
    if (id <= 0)
        return;
    if (id == cached_row_id && cached_dirty_)
        return;
    if (files_allowed()) {
        write_back();
        if (recent_rows.fetch(id, cached_values, columns.size())) {
            cached_row_id = id;
            cached_dirty_ = false;
            return;
        }
    }
    read_row(id);
}

shared_string indexed_table::get(int32_t id, const shared_string& column)
{
    auto it = columns.find(column);
    if (it == columns.end() || !exists(id))
        return shared_string();
    auto index = column_indexes.find(it->second);
    if (index != column_indexes.end())
        return index->second.value_by_row.get(id);
    if (id != cached_row_id)
        fetch_row(id);
    return cached_values[size_t(it->second)];
}

void indexed_table::set(int32_t id, const shared_string& column, const shared_string& value, bool write)
{
    auto it = columns.find(column);
    if (it == columns.end() || !exists(id))
        return;
    if (id != cached_row_id)
        fetch_row(id);
    cached_values[size_t(it->second)] = value;
    cached_dirty_ = true;
    auto index = column_indexes.find(it->second);
    if (index != column_indexes.end())
        index_value(index->second, id, value);
    if (write)
        write_row(id);
}

void indexed_table::write_back()
{
    if (cached_dirty_ && cached_row_id != 0 && !failover_standby())
        write_cached_row();
    cached_dirty_ = false;
}

void indexed_table::write_cached_row()
{
    const int32_t id = cached_row_id;
    if (files_allowed()) {
        row_fields fields;
        fields.reserve(columns.size());
        for (const auto& [name, c] : columns) {
            const shared_string& value = cached_values[size_t(c)];
            if (!value.empty())
                fields.push_back(row_field{name, value, false});
        }
        const shared_string text = encode_row_fields(fields, true);
        const shared_string path = row_file_path(directory, id);
        bool written = true;
        if (behind())
            row_writer_put(queue_path(path), std::string(view_of(text)), false);
        else
            written = save_file(text, path);
        // The recent rows hold what the file holds: after a failed write,
        // the file is read again.
        if (written) {
            cached_dirty_ = false;
            recent_rows.put(id, cached_values);
        } else {
            recent_rows.drop(id);
        }
    } else {
        cached_dirty_ = false;
    }
    auto block = blocks.find(index_block_of(id));
    if (block != blocks.end())
        update_index_block(block->second);
}

void indexed_table::write_row(int32_t id)
{
    if (id <= 0 || failover_standby() || !exists(id))
        return;
    if (id != cached_row_id)
        fetch_row(id);
    write_cached_row();
}

void indexed_table::remove(int32_t id)
{
    if (!exists(id))
        return;
    if (files_allowed()) {
        const shared_string path = row_file_path(directory, id);
        if (behind())
            row_writer_put(queue_path(path), std::string(), true);
        else
            remove_file(path, false);
    }

    for (walk& w : walks_) {
        if (w.id == id)
            w = walk();
        else if (w.id != 0 && w.filtered && w.set.find(id) != w.set.end())
            w.set.erase(id);
    }

    const int32_t number = index_block_of(id);
    index_block& block = blocks[number];
    select_row_column(block, id, shared_string());
    put_index_removal(block.queue);
    update_index_block(block);

    leave_indexes(id);
    row_ids.erase(id);
    recent_rows.drop(id);
    if (cached_row_id == id) {
        cached_row_id = 0;
        cached_dirty_ = false;
    }
    if (--block.row_count <= 0)
        write_index_block(number);
}

void indexed_table::remove_rows(const resultset& ids)
{
    const resultset snapshot(ids);
    for (resultset::iterator it = snapshot.begin(); *it > 0; it.next())
        remove(*it);
}

// ---- queries ----

const resultset* indexed_table::value_set(const shared_string& column, const shared_string& value) const
{
    auto c = columns.find(column);
    if (c == columns.end())
        return nullptr;
    auto index = column_indexes.find(c->second);
    if (index == column_indexes.end())
        return nullptr;
    auto it = index->second.ids_by_value.find(value);
    if (it == index->second.ids_by_value.end())
        return nullptr;
    return &it->second;
}

int32_t indexed_table::find(const shared_string& column, const shared_string& value) const
{
    const resultset* set = value_set(column, value);
    return set ? first_of(*set) : 0;
}

int32_t indexed_table::find2(const shared_string& column1, const shared_string& value1,
                             const shared_string& column2, const shared_string& value2) const
{
    const resultset* a = value_set(column1, value1);
    const resultset* b = value_set(column2, value2);
    if (!a || !b)
        return 0;
    resultset out;
    first_common_id(out, *a, *b);
    return first_of(out);
}

int32_t indexed_table::find3(const shared_string& column1, const shared_string& value1,
                             const shared_string& column2, const shared_string& value2,
                             const shared_string& column3, const shared_string& value3) const
{
    const resultset* a = value_set(column1, value1);
    const resultset* b = value_set(column2, value2);
    const resultset* c = value_set(column3, value3);
    if (!a || !b || !c)
        return 0;
    resultset out;
    first_common_id3(out, *a, *b, *c);
    return first_of(out);
}

int32_t indexed_table::count(const shared_string& column, const shared_string& value) const
{
    const resultset* set = value_set(column, value);
    return set ? set->size() : 0;
}

void indexed_table::list(resultset& out, const shared_string& column, const shared_string& value) const
{
    const resultset* set = value_set(column, value);
    out = set ? *set : resultset();
}

resultset indexed_table::list(const shared_string& column, const shared_string& value) const
{
    resultset out;
    list(out, column, value);
    return out;
}

void indexed_table::list2(resultset& out, const shared_string& column1, const shared_string& value1,
                          const shared_string& column2, const shared_string& value2) const
{
    const resultset* a = value_set(column1, value1);
    const resultset* b = value_set(column2, value2);
    if (!a || !b) {
        out = resultset();
        return;
    }
    intersect_sets(out, *a, *b);
}

resultset indexed_table::list2(const shared_string& column1, const shared_string& value1,
                               const shared_string& column2, const shared_string& value2) const
{
    resultset out;
    list2(out, column1, value1, column2, value2);
    return out;
}

void indexed_table::list3(resultset& out, const shared_string& column1, const shared_string& value1,
                          const shared_string& column2, const shared_string& value2,
                          const shared_string& column3, const shared_string& value3) const
{
    if (!columns.count(column1) || !columns.count(column2) || !columns.count(column3)) {
        if (log_enabled(log_category_general, 0)) {
            shared_string text;
            format_text(text, "Search in %s for %s %s %s is not implemented (set index)", 4,
                        format_arg_string(directory), format_arg_string(column1), format_arg_string(column2),
                        format_arg_string(column3));
            log_add_message_global(0, text, shared_string(), log_category_general, 0);
        }
        out = resultset();
        return;
    }
    const resultset* a = value_set(column1, value1);
    const resultset* b = value_set(column2, value2);
    const resultset* c = value_set(column3, value3);
    if (!a || !b || !c) {
        out = resultset();
        return;
    }
    intersect_sets3(out, *a, *b, *c);
}

resultset indexed_table::list3(const shared_string& column1, const shared_string& value1,
                               const shared_string& column2, const shared_string& value2,
                               const shared_string& column3, const shared_string& value3) const
{
    resultset out;
    list3(out, column1, value1, column2, value2, column3, value3);
    return out;
}

// ---- walks ----

indexed_table::walk* indexed_table::free_walk()
{
    walk* chosen = &walks_[0];
    for (walk& w : walks_) {
        if (w.id == 0)
            return &w;
        if (w.used < chosen->used)
            chosen = &w;
    }
    return chosen;
}

int32_t indexed_table::start_walk(const resultset* set, bool filtered, bool from_end)
{
    walk* w = free_walk();
    *w = walk();
    w->filtered = filtered;
    if (filtered && set)
        w->set = *set;
    const resultset& walked = filtered ? w->set : row_ids;
    const int32_t id = from_end ? last_of(walked) : first_of(walked);
    if (id == 0) {
        *w = walk();
        return 0;
    }
    w->id = id;
    w->used = ++walk_clock_;
    return id;
}

indexed_table::walk* indexed_table::walk_at(int32_t id)
{
    if (id <= 0)
        return nullptr;
    walk* found = nullptr;
    for (walk& w : walks_)
        if (w.id == id && (!found || w.used > found->used))
            found = &w;
    if (found || !exists(id))
        return found;
    // No walk stands there: a new walk over all rows starts at the id.
    walk* w = free_walk();
    *w = walk();
    w->id = id;
    return w;
}

int32_t indexed_table::step(walk* w, bool forward, bool stays_at_start)
{
    if (!w)
        return 0;
    w->used = ++walk_clock_;
    const resultset& walked = w->filtered ? w->set : row_ids;
    resultset::iterator it = walked.find(w->id);
    if (*it > 0) {
        if (forward)
            it.next();
        else
            it.prev();
    }
    if (*it > 0) {
        w->id = *it;
        return w->id;
    }
    if (!stays_at_start || forward)
        *w = walk();
    return 0;
}

int32_t indexed_table::first()
{
    return start_walk(nullptr, false, false);
}

int32_t indexed_table::last()
{
    return start_walk(nullptr, false, true);
}

int32_t indexed_table::first_where(const shared_string& column, const shared_string& value)
{
    const resultset* set = value_set(column, value);
    return set ? start_walk(set, true, false) : 0;
}

int32_t indexed_table::last_where(const shared_string& column, const shared_string& value)
{
    const resultset* set = value_set(column, value);
    return set ? start_walk(set, true, true) : 0;
}

int32_t indexed_table::first_where2(const shared_string& column1, const shared_string& value1,
                                    const shared_string& column2, const shared_string& value2)
{
    const resultset set = list2(column1, value1, column2, value2);
    return start_walk(&set, true, false);
}

int32_t indexed_table::last_where2(const shared_string& column1, const shared_string& value1,
                                   const shared_string& column2, const shared_string& value2)
{
    const resultset set = list2(column1, value1, column2, value2);
    return start_walk(&set, true, true);
}

int32_t indexed_table::next(int32_t id)
{
    return step(walk_at(id), true, false);
}

int32_t indexed_table::prev(int32_t id)
{
    walk* w = walk_at(id);
    return step(w, false, w && !w->filtered);
}

int32_t indexed_table::prev_where(int32_t id)
{
    walk* w = walk_at(id);
    return step(w, false, w && w->filtered);
}

// ---- loading ----

void indexed_table::empty_rows()
{
    row_ids = resultset();
    for (auto& [c, index] : column_indexes) {
        index.ids_by_value.clear();
        index.value_by_row.clear();
    }
    blocks.clear();
    cached_row_id = 0;
    cached_values.clear();
    cached_dirty_ = false;
    recent_rows.clear();
    walks_ = {};
    deferred_ = {};
    deferring_ = false;
}

void indexed_table::load(const shared_string& dir)
{
    row_writer_flush();
    empty_rows();
    block_appends.close();
    directory = dir;
    next_id = 1;
    saved_next_id = 0;
    if (!files_allowed())
        return;
    shared_string path(directory);
    path.append("/index.txt");
    const int32_t stored = load_file(path, true).to_int();
    if (stored > 0)
        next_id = stored;
    if (is_directory(index_folder_path(directory))) {
        indexed_table_log_general(8, "Reading index for table %s", directory);
        remove_unfinished_files(directory);
        read_index();
    } else {
        indexed_table_log_general(8, "Rebuilding index for table %s", directory);
        rebuild_index(true);
    }
}

bool indexed_table::read_index_file(const shared_string& text)
{
    index_reader reader(text);
    index_record record;
    column_index* column = nullptr;
    int32_t row = 0;
    shared_string value;
    // The rows that the file adds last and removes last; row_ids takes
    // both in at the end, so it is not searched once per row.
    resultset alive;
    resultset removed;
    auto add = [&](int32_t id) {
        alive.insert(id);
        if (!removed.empty())
            removed.erase(id);
    };
    while (reader.next(record)) {
        switch (record.tag) {
        case 'c': {
            column = nullptr;
            auto c = columns.find(record.text);
            if (c != columns.end()) {
                auto index = column_indexes.find(c->second);
                if (index != column_indexes.end())
                    column = &index->second;
            }
            break;
        }
        case 'v':
            value = record.text;
            break;
        case 'i': {
            if (!column)
                break;
            if (record.count == 1) {
                if (const int32_t id = reader.id(0); id > 0) {
                    enter_value(*column, id, value);
                    add(id);
                }
                break;
            }
            resultset listed;
            for (int32_t n = 0; n < record.count; ++n)
                if (const int32_t id = reader.id(n); id > 0)
                    listed.insert(id);
            if (listed.empty())
                break;
            enter_values(*column, listed, value);
            alive.insert_all(listed);
            if (!removed.empty())
                removed.erase_all(listed);
            break;
        }
        case 'r':
            row = record.row;
            break;
        case 's':
            if (!column || row <= 0)
                break;
            enter_value(*column, row, record.text);
            add(row);
            ++blocks[index_block_of(row)].pending_count;
            break;
        case 'x':
            if (row <= 0)
                break;
            leave_indexes(row);
            if (alive.find(row) != alive.end())
                alive.erase(row);
            removed.insert(row);
            break;
        }
    }
    row_ids.erase_all(removed);
    row_ids.insert_all(alive);
    return !alive.empty();
}

void indexed_table::read_index()
{
    const shared_string folder = index_folder_path(directory);
    std::vector<directory_entry> entries;
    list_directory(entries, folder);
    deferring_ = true;
    for (const directory_entry& entry : entries) {
        const shared_string path = path_in(folder, entry.name);
        if (entry.is_directory || index_block_file_number(entry.name) < 0) {
            indexed_table_log_general(2, "Ignoring %s in the index of table %s", path, directory);
            continue;
        }
        const shared_string text = load_file(path, false);
        if (text.empty() && !file_is_empty(path)) {
            // What the file held is unknown: its rows come back from their
            // row files. The file itself stays for a look; the rebuild
            // replaces it only when its block has rows.
            indexed_table_log_general(0, "Could not read index file %s, rebuilding the index of table %s", path,
                                      directory);
            empty_rows();
            rebuild_index(false);
            return;
        }
        if (!read_index_file(text))
            remove_file(path, false);
    }
    apply_deferred();
    deferring_ = false;
    deferred_.shrink_to_fit();
    fill_missing_entries();
    count_block_rows();
}

void indexed_table::count_block_rows()
{
    for (auto& [number, block] : blocks)
        block.row_count = 0;
    // 256 ids to a set block, 8 set blocks to an index block.
    for (const auto& [number, bits] : row_ids.blocks()) {
        int32_t n = 0;
        for (uint32_t word : bits)
            n += __builtin_popcount(word);
        blocks[number / (index_block_ids / 256)].row_count += n;
    }
    for (auto it = blocks.begin(); it != blocks.end();)
        it = it->second.row_count <= 0 ? blocks.erase(it) : std::next(it);
}

void indexed_table::fill_missing_entries()
{
    for (auto& [c, index] : column_indexes) {
        int64_t entered = 0;
        for (const auto& [value, ids] : index.ids_by_value)
            entered += ids.size();
        if (entered == row_ids.size())
            continue;
        for (resultset::iterator it = row_ids.begin(); *it > 0; it.next())
            if (!index.value_by_row.has(*it))
                enter_value(index, *it, shared_string());
    }
}

void indexed_table::rebuild_index(bool clear_folder)
{
    block_appends.close();
    if (clear_folder)
        delete_directory_tree(index_folder_path(directory));
    blocks.clear();
    indexed_table_log_general(2, "Rebuilding index for table %s", directory);
    std::vector<int32_t> ids;
    list_table_files(directory, ids);
    if (log_enabled(log_category_general, 5)) {
        shared_string text;
        format_text(text, "Found %d files for table %s", 2, format_arg_int(int32_t(ids.size())),
                    format_arg_string(directory));
        log_add_message_global(0, text, shared_string(), log_category_general, 5);
    }
    for (int32_t id : ids) {
        if (id <= 0)
            continue;
        read_row(id);
        if (row_ids.find(id) == row_ids.end()) {
            row_ids.insert(id);
            ++blocks[index_block_of(id)].row_count;
        }
        for (auto& [c, index] : column_indexes)
            enter_value(index, id, cached_values[size_t(c)]);
    }
    indexed_table_log_general(5, "Writing index for table %s", directory);
    std::vector<int32_t> numbers;
    for (const auto& [number, block] : blocks)
        numbers.push_back(number);
    for (int32_t number : numbers)
        write_index_block(number);
}

} // namespace pbx

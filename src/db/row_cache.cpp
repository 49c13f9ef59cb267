#include "db/row_cache.h"

#include <cstring>

namespace pbx {

namespace {

// What an entry costs besides its block: the map's node around it and its
// bucket.
constexpr size_t row_cache_node_bytes = 32;

uint32_t row_cache_end_at(const char* bytes, size_t k)
{
    uint32_t end;
    std::memcpy(&end, bytes + 4 * k, 4);
    return end;
}

} // namespace

bool row_cache::fetch(int32_t id, std::vector<shared_string>& values, size_t count)
{
    const auto found = by_id_.find(id);
    if (found == by_id_.end())
        return false;
    entry& e = found->second;
    if (newest_ != &e) {
        unlink(e);
        link_newest(e);
    }
    values.assign(count, shared_string());
    const int base = int(4 * e.count);
    uint32_t from = 0;
    for (size_t k = 0; k < count && k < e.count; ++k) {
        const uint32_t end = row_cache_end_at(e.bytes, k);
        if (end > from)
            values[k] = e.block.substr(base + int(from), int(end - from));
        from = end;
    }
    return true;
}

void row_cache::put(int32_t id, const std::vector<shared_string>& values)
{
    drop(id);
    size_t texts = 0;
    for (const shared_string& v : values)
        texts += size_t(v.length());
    const size_t total = 4 * values.size() + texts;
    const size_t cost = total + sizeof(entry) + row_cache_node_bytes;
    if (cost > budget_ || total > size_t(INT32_MAX))
        return;
    drop_oldest_until(budget_ - cost);

    entry& e = by_id_[id];
    e.id = id;
    e.count = uint32_t(values.size());
    e.cost = cost;
    e.block.reserve_exact(int(total));
    char* ends = e.block.extend(int(4 * values.size()));
    uint32_t end = 0;
    for (size_t k = 0; k < values.size(); ++k) {
        end += uint32_t(values[k].length());
        std::memcpy(ends + 4 * k, &end, 4);
    }
    for (const shared_string& v : values)
        e.block.append(v);
    e.bytes = e.block.data();
    link_newest(e);
    bytes_ += cost;
}

void row_cache::drop(int32_t id)
{
    const auto found = by_id_.find(id);
    if (found != by_id_.end())
        erase(found->second);
}

void row_cache::clear()
{
    by_id_.clear();
    newest_ = oldest_ = nullptr;
    bytes_ = 0;
}

void row_cache::set_budget(size_t bytes)
{
    budget_ = bytes;
    drop_oldest_until(budget_);
}

void row_cache::unlink(entry& e)
{
    (e.newer ? e.newer->older : newest_) = e.older;
    (e.older ? e.older->newer : oldest_) = e.newer;
    e.newer = e.older = nullptr;
}

void row_cache::link_newest(entry& e)
{
    e.older = newest_;
    e.newer = nullptr;
    (newest_ ? newest_->newer : oldest_) = &e;
    newest_ = &e;
}

void row_cache::drop_oldest_until(size_t bytes)
{
    while (bytes_ > bytes && oldest_)
        erase(*oldest_);
}

void row_cache::erase(entry& e)
{
    unlink(e);
    bytes_ -= e.cost;
    by_id_.erase(e.id);
}

} // namespace pbx

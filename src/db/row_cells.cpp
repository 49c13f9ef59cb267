#include "db/row_cells.h"

#include <cstring>
#include <new>
#include <utility>

#include "core/exact_blocks.h"
#include "core/string_bytes.h"

namespace pbx {

void* take_row_cells(size_t n, size_t value_bytes)
{
    if (n > row_cells_largest)
        return ::operator new(n * value_bytes);
    return take_exact(n * value_bytes);
}

void give_row_cells(void* cells, size_t n, size_t value_bytes)
{
    if (n > row_cells_largest) {
        ::operator delete(cells);
        return;
    }
    give_exact(cells, n * value_bytes);
}

// ---- row_cells ----

row_cells::row_cells(row_cells&& other) noexcept
    : cells_(other.cells_), count_(other.count_), packed_(other.packed_)
{
    other.cells_ = nullptr;
    other.count_ = 0;
    other.packed_ = false;
}

row_cells& row_cells::operator=(row_cells&& other) noexcept
{
    if (this != &other) {
        clear();
        cells_ = other.cells_;
        count_ = other.count_;
        packed_ = other.packed_;
        other.cells_ = nullptr;
        other.count_ = 0;
        other.packed_ = false;
    }
    return *this;
}

void row_cells::clear()
{
    if (cells_) {
        if (packed_) {
            give_exact(cells_, packed_bytes());
        } else {
            for (uint32_t k = 0; k < count_; ++k)
                loose()[k].~shared_string();
            give_row_cells(cells_, count_, sizeof(shared_string));
        }
    }
    cells_ = nullptr;
    count_ = 0;
    packed_ = false;
}

shared_string row_cells::operator[](size_t k) const
{
    if (!packed_)
        return loose()[k];
    const uint16_t from = k == 0 ? 0 : ends()[k - 1];
    return shared_string(text() + from, ends()[k] - from);
}

int row_cells::length(size_t k) const
{
    if (!packed_)
        return loose()[k].length();
    return ends()[k] - (k == 0 ? 0 : ends()[k - 1]);
}

bool row_cells::equals(size_t k, const shared_string& value) const
{
    if (!packed_)
        return loose()[k].equals(value);
    const uint16_t from = k == 0 ? 0 : ends()[k - 1];
    const int n = ends()[k] - from;
    if (value.length() != n)
        return false;
    return n == 0 || std::memcmp(string_bytes::of(value), text() + from, size_t(n)) == 0;
}

void row_cells::set(size_t k, const shared_string& value)
{
    if (packed_)
        unpack();
    loose()[k] = value;
}

void row_cells::resize(size_t n)
{
    if (n == count_)
        return;
    if (packed_)
        unpack();
    row_cells grown;
    if (n > 0) {
        grown.cells_ = take_row_cells(n, sizeof(shared_string));
        grown.count_ = uint32_t(n);
        for (size_t k = 0; k < n; ++k)
            new (&grown.loose()[k]) shared_string();
        for (size_t k = 0; k < n && k < count_; ++k)
            grown.loose()[k] = loose()[k];
    }
    *this = std::move(grown);
}

void row_cells::unpack()
{
    // One buffer of the whole text; the cells view it.
    const shared_string whole(text(), ends()[count_ - 1]);
    void* cells = take_row_cells(count_, sizeof(shared_string));
    auto* out = static_cast<shared_string*>(cells);
    for (uint32_t k = 0; k < count_; ++k) {
        const uint16_t from = k == 0 ? 0 : ends()[k - 1];
        new (&out[k]) shared_string();
        if (ends()[k] > from)
            out[k] = whole.substr(from, ends()[k] - from);
    }
    give_exact(cells_, packed_bytes());
    cells_ = cells;
    packed_ = false;
}

bool row_cells::pack()
{
    if (packed_)
        return true;
    if (count_ == 0)
        return false;
    size_t total = 0;
    for (uint32_t k = 0; k < count_; ++k)
        total += size_t(loose()[k].length());
    const size_t bytes = 2 * size_t(count_) + total;
    if (bytes > exact_largest)
        return false;
    void* packed = take_exact(bytes);
    auto* ends = static_cast<uint16_t*>(packed);
    char* text = static_cast<char*>(packed) + 2 * count_;
    size_t at = 0;
    for (uint32_t k = 0; k < count_; ++k) {
        const shared_string& value = loose()[k];
        const int n = value.length();
        if (n > 0)
            std::memcpy(text + at, string_bytes::of(value), size_t(n));
        at += size_t(n);
        ends[k] = uint16_t(at);
    }
    const uint32_t n = count_;
    clear();
    cells_ = packed;
    count_ = n;
    packed_ = true;
    return true;
}

} // namespace pbx

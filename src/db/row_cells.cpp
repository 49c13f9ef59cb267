#include "db/row_cells.h"

#include <cstring>
#include <new>
#include <utility>

#include "core/decimal_int.h"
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

namespace {

// The sum of the first n one-byte lengths: a value of a wide packed row
// starts behind all the values before it, so that every read adds up to a
// hundred lengths. Eight at a time: pairs of bytes are added into 16-bit
// lanes, the four lanes into the top one (at most 2,040, no carry).
uint32_t sum_of_lengths(const uint8_t* lens, size_t n)
{
    uint32_t sum = 0;
    size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        uint64_t x;
        std::memcpy(&x, lens + i, sizeof x);
        x = (x & 0x00ff00ff00ff00ffULL) + ((x >> 8) & 0x00ff00ff00ff00ffULL);
        sum += uint32_t((x * 0x0001000100010001ULL) >> 48);
    }
    for (; i < n; ++i)
        sum += lens[i];
    return sum;
}

} // namespace

// ---- row_cells ----

row_cells::row_cells(row_cells&& other) noexcept
    : cells_(other.cells_), count_(other.count_), packed_(other.packed_)
{
    other.cells_ = nullptr;
    other.count_ = 0;
    other.packed_ = loose_form;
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
        other.packed_ = loose_form;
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
    packed_ = loose_form;
}

row_cells::span row_cells::span_of(size_t k) const
{
    if (packed_ == lengths) {
        const auto* lens = static_cast<const uint8_t*>(cells_);
        return {sum_of_lengths(lens, k), lens[k]};
    }
    const auto* ends = static_cast<const uint16_t*>(cells_);
    const uint32_t from = k == 0 ? 0 : ends[k - 1];
    return {from, uint32_t(ends[k] - from)};
}

size_t row_cells::text_bytes() const
{
    if (count_ == 0)
        return 0;
    const span last = span_of(count_ - 1);
    return last.from + last.length;
}

shared_string row_cells::operator[](size_t k) const
{
    if (!packed_)
        return loose()[k];
    const span at = span_of(k);
    return shared_string(text() + at.from, int(at.length));
}

int row_cells::length(size_t k) const
{
    if (!packed_)
        return loose()[k].length();
    return int(span_of(k).length);
}

int32_t row_cells::to_int(size_t k) const
{
    if (!packed_)
        return loose()[k].to_int();
    const span at = span_of(k);
    return decimal_int(text() + at.from, int(at.length));
}

std::string_view row_cells::view(size_t k) const
{
    if (!packed_) {
        const shared_string& value = loose()[k];
        return value.empty() ? std::string_view() : std::string_view(string_bytes::of(value), size_t(value.length()));
    }
    const span at = span_of(k);
    return std::string_view(text() + at.from, at.length);
}

bool row_cells::equals(size_t k, const shared_string& value) const
{
    if (!packed_)
        return loose()[k].equals(value);
    const span at = span_of(k);
    const int n = int(at.length);
    if (value.length() != n)
        return false;
    return n == 0 || std::memcmp(string_bytes::of(value), text() + at.from, size_t(n)) == 0;
}

uint64_t row_cells::equal_mask(const shared_string* const* values) const
{
    uint64_t mask = 0;
    if (!packed_) {
        for (uint32_t k = 0; k < count_; ++k)
            if (values[k] && loose()[k].equals(*values[k]))
                mask |= uint64_t(1) << k;
        return mask;
    }
    const char* texts = text();
    uint32_t from = 0;
    for (uint32_t k = 0; k < count_; ++k) {
        const uint32_t length = length_at(k, from);
        if (const shared_string* v = values[k]) {
            if (uint32_t(v->length()) == length &&
                (length == 0 || std::memcmp(string_bytes::of(*v), texts + from, length) == 0))
                mask |= uint64_t(1) << k;
        }
        from += length;
    }
    return mask;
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
    const shared_string whole(text(), int(text_bytes()));
    void* cells = take_row_cells(count_, sizeof(shared_string));
    auto* out = static_cast<shared_string*>(cells);
    for (uint32_t k = 0; k < count_; ++k) {
        const span at = span_of(k);
        new (&out[k]) shared_string();
        if (at.length > 0)
            out[k] = whole.substr(int(at.from), int(at.length));
    }
    give_exact(cells_, packed_bytes());
    cells_ = cells;
    packed_ = loose_form;
}

bool row_cells::pack()
{
    if (packed_)
        return true;
    if (count_ == 0)
        return false;
    size_t total = 0;
    size_t longest = 0;
    for (uint32_t k = 0; k < count_; ++k) {
        const size_t n = size_t(loose()[k].length());
        total += n;
        longest = n > longest ? n : longest;
    }
    const uint8_t form = longest <= 255 ? lengths : end_offsets;
    const size_t width = form == lengths ? 1 : 2;
    const size_t bytes = width * size_t(count_) + total;
    if (bytes > exact_largest)
        return false;
    void* packed = take_exact(bytes);
    char* text = static_cast<char*>(packed) + width * count_;
    size_t at = 0;
    for (uint32_t k = 0; k < count_; ++k) {
        const shared_string& value = loose()[k];
        const int n = value.length();
        if (n > 0)
            std::memcpy(text + at, string_bytes::of(value), size_t(n));
        at += size_t(n);
        if (form == lengths)
            static_cast<uint8_t*>(packed)[k] = uint8_t(n);
        else
            static_cast<uint16_t*>(packed)[k] = uint16_t(at);
    }
    const uint32_t n = count_;
    clear();
    cells_ = packed;
    count_ = n;
    packed_ = form;
    return true;
}

bool row_cells::repack(const shared_string* const* values)
{
    if (!packed_)
        return false;
    size_t total = 0;
    size_t longest = 0;
    uint32_t start = 0;
    for (uint32_t k = 0; k < count_; ++k) {
        const uint32_t old_length = length_at(k, start);
        start += old_length;
        const size_t n = values[k] ? size_t(values[k]->length()) : old_length;
        total += n;
        longest = n > longest ? n : longest;
    }
    const uint8_t form = longest <= 255 ? lengths : end_offsets;
    const size_t new_width = form == lengths ? 1 : 2;
    const size_t bytes = new_width * size_t(count_) + total;
    if (bytes > exact_largest)
        return false;
    void* packed = take_exact(bytes);
    char* out = static_cast<char*>(packed) + new_width * count_;
    const char* old = text();
    size_t at = 0;
    // The old spans are read in order: their starts are summed as they go
    // instead of from the first length for every value.
    uint32_t from = 0;
    for (uint32_t k = 0; k < count_; ++k) {
        const uint32_t old_length = length_at(k, from);
        size_t n;
        if (values[k]) {
            n = size_t(values[k]->length());
            if (n > 0)
                std::memcpy(out + at, string_bytes::of(*values[k]), n);
        } else {
            n = old_length;
            if (n > 0)
                std::memcpy(out + at, old + from, n);
        }
        from += old_length;
        at += n;
        if (form == lengths)
            static_cast<uint8_t*>(packed)[k] = uint8_t(n);
        else
            static_cast<uint16_t*>(packed)[k] = uint16_t(at);
    }
    give_exact(cells_, width() * count_ + start);
    cells_ = packed;
    packed_ = form;
    return true;
}

} // namespace pbx

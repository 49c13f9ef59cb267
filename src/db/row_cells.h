#pragma once
// The storage of a table row's values.
//
// A row is written as n strings of 32 bytes ("loose" cells, each viewing or
// sharing its text); from the pool, whose classes double, 21 of them (672
// bytes) would take a block of 1,040. Cells are instead taken at their
// exact size (exact_blocks.h). Wide rows (more than row_cells_largest
// values) are pool blocks of their own.
//
// A row that is written no more for a while is packed: its texts end to end
// in one such carved block, behind the length of each value (one byte when
// every value is shorter than 256 bytes, else a 16-bit end offset per
// value), instead of 32 bytes per value and a text buffer of its own. A
// packed value is read as a copy of its bytes; writing a value unpacks the
// row first (the values become views of one buffer), so a packed row costs
// its texts and 1 or 2 bytes a value. Rows whose texts do not fit a carved
// block stay loose.
//
// A row_cells object is guarded by its table's owner.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/exact_blocks.h"
#include "core/shared_string.h"

namespace pbx {

inline constexpr size_t row_cells_largest = 64;

// Room for n values of value_bytes each (n > 0), and its return.
void* take_row_cells(size_t n, size_t value_bytes);
void give_row_cells(void* cells, size_t n, size_t value_bytes);

class row_cells {
public:
    row_cells() = default;
    // n empty values.
    explicit row_cells(size_t n) { resize(n); }
    row_cells(row_cells&& other) noexcept;
    row_cells& operator=(row_cells&& other) noexcept;
    row_cells(const row_cells&) = delete;
    row_cells& operator=(const row_cells&) = delete;
    ~row_cells() { clear(); }

    size_t size() const { return count_; }
    bool empty() const { return count_ == 0; }
    // Value k (k < size()): loose, a string sharing the cell's text; packed,
    // a copy of its bytes.
    shared_string operator[](size_t k) const;
    int length(size_t k) const;
    // Value k read as shared_string::to_int reads it, without a copy.
    int32_t to_int(size_t k) const;
    bool equals(size_t k, const shared_string& value) const;
    // The bytes of value k in place, without a copy: valid until the row is
    // written or freed.
    std::string_view view(size_t k) const;
    // Bit k set for every non-null values[k] (one entry per value of the
    // row, at most row_cells_largest) that value k equals: one walk over a
    // packed row instead of the lengths before each value summed again.
    uint64_t equal_mask(const shared_string* const* values) const;
    // Sets value k (k < size()), unpacking the row first.
    void set(size_t k, const shared_string& value);
    // n values, the new ones empty (the row ends loose).
    void resize(size_t n);
    void emplace_back() { resize(count_ + 1); }
    // No values.
    void clear();
    // Packs the values (see above); false, and the row unchanged, when they
    // do not fit.
    bool pack();
    // A packed row with the values of the non-null entries of values (one
    // per value of the row) in their places, packed again in one step
    // without making a cell of each value first; false, and the row
    // unchanged, when it is loose or the new texts do not fit a block.
    bool repack(const shared_string* const* values);
    bool packed() const { return packed_ != loose_form; }

private:
    // packed_: the form of the cells.
    static constexpr uint8_t loose_form = 0;
    static constexpr uint8_t end_offsets = 1;  // 16-bit end offsets, then the texts
    static constexpr uint8_t lengths = 2;      // 8-bit lengths, then the texts
    // Packed: where value k starts in text() and its length.
    struct span {
        uint32_t from;
        uint32_t length;
    };
    span span_of(size_t k) const;
    // Packed: the length of value k, which starts at from (the lengths of
    // the values before it added up), read without summing them again.
    uint32_t length_at(size_t k, uint32_t from) const
    {
        if (packed_ == lengths)
            return static_cast<const uint8_t*>(cells_)[k];
        return uint32_t(static_cast<const uint16_t*>(cells_)[k] - from);
    }
    size_t width() const { return packed_ == lengths ? 1 : 2; }
    const char* text() const { return static_cast<const char*>(cells_) + width() * count_; }
    // All the texts.
    size_t text_bytes() const;
    size_t packed_bytes() const { return width() * count_ + text_bytes(); }
    shared_string* loose() const { return static_cast<shared_string*>(cells_); }
    void unpack();

    void* cells_ = nullptr;
    uint32_t count_ = 0;
    uint8_t packed_ = loose_form;
};

} // namespace pbx

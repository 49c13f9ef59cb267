#include "db/row_cells.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "core/exact_blocks.h"
#include "db/table.h"
#include "support/pool_bytes.h"

namespace row_cells_test_cpp {

using namespace pbx;

shared_string S(const std::string& s) { return shared_string(s.data(), int(s.size())); }

// The texts, then the tail (empty, or long enough that the packed row
// takes the end-offset form) as the last value.
void fill(row_cells& r, const std::vector<std::string>& texts, const std::string& tail)
{
    for (size_t k = 0; k < texts.size(); ++k)
        r.set(k, S(texts[k]));
    r.set(texts.size(), S(tail));
}

std::string text_of(const shared_string& s)
{
    std::string out;
    for (int i = 0; i < s.length(); ++i)
        out += s.at(i);
    return out;
}

TEST(row_cells, a_row_of_21_values_takes_672_bytes_and_freed_rows_make_room_for_new_ones)
{
    table t(false);
    std::vector<std::string> names;
    for (int c = 0; c < 21; ++c) {
        names.push_back("c" + std::to_string(c));
        t.add_column(S(names.back()), c == 0, false);
    }
    // Warm-up: the table's first page and a chunk in carving.
    t.create(false);
    const size_t cells_before = exact_bytes_in_use();
    const uint64_t pool_before = test_support::pool_bytes_in_use();
    const int n = 1000;
    std::vector<int32_t> ids;
    for (int i = 0; i < n; ++i) {
        ids.push_back(t.create(false));
        t.set(ids.back(), S("c0"), S("k" + std::to_string(i)), false, false);
        t.set(ids.back(), S("c20"), S("last" + std::to_string(i)), false, false);
    }
    // The cells, and per row an entry of 48 bytes in c0's index (no hash
    // kept beside it) and its key's buffer of 48 (give or take the index's
    // bucket array, carved while it is small).
    const size_t exact_row = 21 * sizeof(shared_string) + 48 + 48;
    EXPECT_GE(exact_bytes_in_use() - cells_before, size_t(n) * exact_row - exact_largest);
    EXPECT_LE(exact_bytes_in_use() - cells_before, size_t(n) * exact_row + exact_largest);
    // The cells, the index entry of c0 and two short texts: with a pool
    // block per row's values it was above 1,700.
    const uint64_t per_row = (test_support::pool_bytes_in_use() - pool_before) / n;
    EXPECT_LT(per_row, 1400u) << per_row;
    for (int i = 0; i < n; i += 97) {
        EXPECT_EQ(t.find(S("c0"), S("k" + std::to_string(i))), ids[size_t(i)]) << i;
        EXPECT_EQ(t.get(ids[size_t(i)], S("c20")).equals(S("last" + std::to_string(i))), true) << i;
        EXPECT_TRUE(t.get(ids[size_t(i)], S("c7")).empty()) << i;
    }

    // Removed rows give their cells to the next rows of the same width: no
    // new chunk.
    for (int32_t id : ids)
        t.remove(id);
    // (The empty value's index entry keeps the set body it grew.)
    EXPECT_LE(exact_bytes_in_use(), cells_before + 256);
    const size_t chunks = exact_chunk_bytes();
    for (int i = 0; i < n; ++i)
        t.create(false);
    EXPECT_EQ(exact_chunk_bytes(), chunks);

    // A column added to rows that exist widens each of them.
    t.add_column(S("extra"), false, false);
    const int32_t id = t.create(false);
    t.set(id, S("extra"), S("x"), false, false);
    EXPECT_TRUE(t.get(id, S("extra")).equals("x"));
}

TEST(row_cells, wide_rows_and_many_widths_keep_their_values)
{
    std::vector<row_cells> rows;
    for (int n = 1; n <= 80; ++n) {
        row_cells r(static_cast<size_t>(n));
        for (int k = 0; k < n; ++k)
            r.set(size_t(k), S(std::to_string(n) + "." + std::to_string(k)));
        rows.push_back(std::move(r));
    }
    for (int n = 1; n <= 80; ++n)
        for (int k = 0; k < n; ++k)
            EXPECT_TRUE(rows[size_t(n - 1)][size_t(k)].equals(S(std::to_string(n) + "." + std::to_string(k))))
                << n << " " << k;
}

TEST(row_cells, a_packed_row_keeps_its_values_in_one_exact_block_and_unpacks_to_be_written)
{
    struct pack_case {
        std::vector<std::string> values;
        bool packs;
    };
    const std::vector<pack_case> cases = {
        {{""}, true},
        {{"a"}, true},
        {{"", "", ""}, true},
        {{"from", "", "to", "", "", "contact text", ""}, true},
        {{std::string(255, 'x'), "y", ""}, true},              // 3 x 1 + 256 bytes
        {{std::string(256, 'x'), "y", ""}, true},              // 3 x 2 + 257 bytes
        {{std::string(2000, 'x'), "y"}, true},                 // 2 x 2 + 2,001 bytes
        {{std::string(2040, 'x'), "y", "z", "w", "v"}, false},  // past the largest carved block
        {{std::string(70000, 'x')}, false},
    };
    for (size_t i = 0; i < cases.size(); ++i) {
        const pack_case& c = cases[i];
        row_cells r(c.values.size());
        for (size_t k = 0; k < c.values.size(); ++k)
            r.set(k, S(c.values[k]));
        const size_t before = exact_bytes_in_use();
        EXPECT_EQ(r.pack(), c.packs) << i;
        EXPECT_EQ(r.packed(), c.packs) << i;
        size_t text = 0;
        size_t longest = 0;
        for (const std::string& v : c.values) {
            text += v.size();
            longest = std::max(longest, v.size());
        }
        if (c.packs) {
            // One byte a value (two when a value is longer than 255 bytes)
            // and the texts, rounded to 16, in place of 32 bytes a value.
            const size_t width = longest <= 255 ? 1 : 2;
            const size_t exact = (width * c.values.size() + text + 15) / 16 * 16;
            EXPECT_EQ(exact_bytes_in_use() + c.values.size() * sizeof(shared_string) - before, exact) << i;
        }
        for (size_t k = 0; k < c.values.size(); ++k) {
            EXPECT_EQ(text_of(r[k]), c.values[k]) << i << " " << k;
            EXPECT_EQ(r.length(k), int(c.values[k].size())) << i << " " << k;
            EXPECT_TRUE(r.equals(k, S(c.values[k]))) << i << " " << k;
            EXPECT_FALSE(r.equals(k, S(c.values[k] + "!"))) << i << " " << k;
        }
        // A write unpacks; the other values stay.
        const size_t last = c.values.size() - 1;
        r.set(last, S("new"));
        EXPECT_FALSE(r.packed()) << i;
        for (size_t k = 0; k < last; ++k)
            EXPECT_EQ(text_of(r[k]), c.values[k]) << i << " " << k;
        EXPECT_EQ(text_of(r[last]), "new") << i;
        r.emplace_back();
        EXPECT_EQ(r.size(), c.values.size() + 1) << i;
        EXPECT_TRUE(r[c.values.size()].empty()) << i;
        // Packs when the texts and 1 or 2 bytes a value fit the largest
        // block.
        const size_t now = text - c.values[last].size() + 3;
        size_t now_longest = 3;
        for (size_t k = 0; k < last; ++k)
            now_longest = std::max(now_longest, c.values[k].size());
        const size_t now_width = now_longest <= 255 ? 1 : 2;
        EXPECT_EQ(r.pack(), now_width * r.size() + now <= row_cells_largest * 32) << i;
        EXPECT_EQ(text_of(r[last]), "new") << i;
        r.clear();
        EXPECT_EQ(r.size(), 0u) << i;
    }
}

// A number read in place (table::get_int) reads as the string would, in
// both forms of the row; in the lengths form and the end-offset form.
TEST(row_cells, numbers_read_in_place_read_as_the_strings_do)
{
    const std::vector<std::string> texts = {"42", " \t+-17", "-", "+", "", "abc", "12ab", "4294967297",
                                            "-2147483648", "0007", std::string("5\0" "9", 3)};
    for (const std::string& tail : {std::string(), std::string(300, 'x')}) {
        row_cells r(texts.size() + 1);
        fill(r, texts, tail);
        for (bool packed : {false, true}) {
            if (packed)
                ASSERT_TRUE(r.pack());
            for (size_t k = 0; k < texts.size(); ++k)
                EXPECT_EQ(r.to_int(k), S(texts[k]).to_int()) << texts[k] << (packed ? " packed" : " loose");
        }
    }
    table t(false);
    t.add_column(S("n"), false, false);
    const int32_t row = t.create(false);
    t.set(row, S("n"), S(" 31"), false, false);
    t.compact_row(row);
    EXPECT_EQ(t.get_int(row, S("n")), 31);
    EXPECT_EQ(t.get_int(row, S("none")), 0);
    EXPECT_EQ(t.get_int(row + 1, S("n")), 0);
}

// A value compared in place (table::get_equals) compares as the string
// read with get would, loose and packed, for a missing row or column too.
TEST(row_cells, values_compared_in_place_compare_as_the_strings_do)
{
    table t(false);
    t.add_column(S("a"), false, false);
    t.add_column(S("b"), true, false);
    const int32_t row = t.create(false);
    t.set(row, S("a"), S("extensions"), false, false);
    t.set(row, S("b"), S(std::string("x\0y", 3)), false, false);
    struct case_ {
        int32_t id;
        const char* column;
        std::string value;
    } const cases[] = {
        {row, "a", "extensions"}, {row, "a", "extension"}, {row, "a", "extensionsx"}, {row, "a", "Extensions"},
        {row, "a", ""},           {row, "b", std::string("x\0y", 3)}, {row, "b", "x"},  {row, "b", ""},
        {row, "none", ""},        {row, "none", "extensions"},        {row + 1, "a", ""}, {row + 1, "a", "extensions"},
    };
    for (bool packed : {false, true}) {
        if (packed)
            t.compact_row(row);
        for (const case_& c : cases)
            EXPECT_EQ(t.get_equals(c.id, S(c.column), S(c.value)), t.get(c.id, S(c.column)).equals(S(c.value)))
                << c.id << " " << c.column << " '" << c.value << "'" << (packed ? " packed" : " loose");
    }
}

// A value viewed in place holds the bytes the value reads as, loose and
// packed, in the lengths form and the end-offset form (a value of 300
// bytes), empty values and embedded zero bytes included.
TEST(row_cells, values_viewed_in_place_hold_the_bytes_they_read_as)
{
    const std::vector<std::string> texts = {"extensions", "", "a", std::string("x\0y", 3), "", std::string(255, 'q')};
    for (const std::string& tail : {std::string(), std::string(300, 'x')}) {
        row_cells r(texts.size() + 1);
        fill(r, texts, tail);
        for (bool packed : {false, true}) {
            if (packed) {
                ASSERT_TRUE(r.pack());
            }
            for (size_t k = 0; k <= texts.size(); ++k) {
                const std::string expected = k < texts.size() ? texts[k] : tail;
                EXPECT_EQ(std::string(r.view(k)), expected) << k << (packed ? " packed" : " loose");
                EXPECT_EQ(std::string(r.view(k)), text_of(r[k])) << k;
            }
        }
    }
}

// Each value of a wide packed row starts behind the sum of all the lengths
// before it: every value reads back, whatever lengths (0 to 255) lie
// before it.
TEST(row_cells, every_value_of_a_wide_packed_row_reads_back)
{
    const size_t n = row_cells_largest;
    std::vector<std::string> texts(n);
    for (size_t k = 0; k < n; ++k)
        texts[k] = std::string(k == 3 ? 255 : k == 20 ? 200 : k == 21 ? 0 : k % 7, char('a' + k % 26));
    row_cells r(n);
    for (size_t k = 0; k < n; ++k)
        r.set(k, S(texts[k]));
    ASSERT_TRUE(r.pack());
    for (size_t k = 0; k < n; ++k) {
        EXPECT_EQ(text_of(r[k]), texts[k]) << k;
        EXPECT_EQ(r.length(k), int(texts[k].size())) << k;
    }
}

TEST(row_cells, moved_packed_and_loose_rows_keep_their_bytes_and_free_them_once)
{
    const size_t before = exact_bytes_in_use();
    {
        std::vector<row_cells> rows;
        for (int i = 0; i < 100; ++i) {
            row_cells r(5);
            r.set(2, S("v" + std::to_string(i)));
            if (i % 2 == 0)
                r.pack();
            rows.push_back(std::move(r));
        }
        for (int i = 0; i < 100; ++i) {
            EXPECT_EQ(rows[size_t(i)].packed(), i % 2 == 0);
            EXPECT_EQ(text_of(rows[size_t(i)][2]), "v" + std::to_string(i));
        }
    }
    EXPECT_EQ(exact_bytes_in_use(), before);
}

// A packed row written again in place holds what writing the same values
// into its cells and packing would give: across the one-byte lengths and
// the 16-bit offsets, both ways; past the largest block it stays as it was,
// and a loose row is not written.
TEST(row_cells, a_packed_row_written_in_place_holds_the_values_a_write_and_pack_give)
{
    const std::string wide(300, 'w');
    struct repack_case {
        std::vector<std::string> before;
        // Index -> new value; the others keep theirs.
        std::vector<std::pair<size_t, std::string>> writes;
        bool fits;
    };
    const std::vector<repack_case> cases = {
        {{"a", "bb", "", "ccc"}, {{1, "x"}}, true},
        {{"a", "bb", "", "ccc"}, {{0, ""}, {2, "filled"}, {3, ""}}, true},
        {{"a", "bb", "", "ccc"}, {}, true},
        {{"a", "bb", "", "ccc"}, {{0, "a"}, {2, ""}, {3, "cc"}}, true},     // two held already
        {{"a", "bb", "c"}, {{1, wide}}, true},                              // lengths to offsets
        {{"a", wide, "c", wide}, {{1, "short"}}, true},                     // stays in offsets
        {{"a", wide, "c"}, {{1, "short"}}, true},                           // offsets to lengths
        {{"a", wide, "c"}, {{0, std::string(1800, 'z')}}, false},           // past the largest block
        {{std::string(2000, 'q'), "b"}, {{0, std::string(2000, 'r')}}, true},
    };
    // The exact block a pack of the values takes.
    auto block = [](const row_cells& values) {
        size_t text = 0, longest = 0;
        for (size_t k = 0; k < values.size(); ++k) {
            text += size_t(values.length(k));
            longest = std::max(longest, size_t(values.length(k)));
        }
        return ((longest <= 255 ? 1 : 2) * values.size() + text + 15) / 16 * 16;
    };
    for (size_t i = 0; i < cases.size(); ++i) {
        const repack_case& c = cases[i];
        const size_t n = c.before.size();
        row_cells r(n), expected(n);
        for (size_t k = 0; k < n; ++k) {
            r.set(k, S(c.before[k]));
            expected.set(k, S(c.before[k]));
        }
        const size_t old_block = block(r);
        ASSERT_TRUE(r.pack()) << i;
        std::vector<shared_string> texts;
        texts.reserve(c.writes.size());
        std::vector<const shared_string*> values(n, nullptr);
        for (const auto& [k, v] : c.writes) {
            texts.push_back(S(v));
            values[k] = &texts.back();
            expected.set(k, texts.back());
        }
        // Which writes the row holds already, packed and loose alike.
        uint64_t held = 0;
        for (const auto& [k, v] : c.writes)
            if (c.before[k] == v)
                held |= uint64_t(1) << k;
        EXPECT_EQ(r.equal_mask(values.data()), held) << i;
        row_cells loose(n);
        for (size_t k = 0; k < n; ++k)
            loose.set(k, S(c.before[k]));
        EXPECT_EQ(loose.equal_mask(values.data()), held) << i;
        const size_t bytes = exact_bytes_in_use();
        EXPECT_EQ(r.repack(values.data()), c.fits) << i;
        EXPECT_TRUE(r.packed()) << i;
        // The new block taken, the old one given back; nothing when it
        // does not fit.
        EXPECT_EQ(exact_bytes_in_use() + old_block, bytes + (c.fits ? block(expected) : old_block)) << i;
        for (size_t k = 0; k < n; ++k) {
            EXPECT_EQ(text_of(r[k]), c.fits ? text_of(expected[k]) : c.before[k]) << i << " " << k;
            EXPECT_EQ(r.length(k), c.fits ? expected.length(k) : int(c.before[k].size())) << i << " " << k;
        }
    }
    row_cells loose(2);
    loose.set(0, S("a"));
    const shared_string x = S("x");
    const shared_string* values[] = {&x, nullptr};
    EXPECT_FALSE(loose.repack(values));
    EXPECT_FALSE(loose.packed());
    EXPECT_EQ(text_of(loose[0]), "a");
}

} // namespace row_cells_test_cpp

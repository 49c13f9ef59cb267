#include "db/row_cells.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "db/table.h"
#include "support/pool_bytes.h"

namespace row_cells_test_cpp {

using namespace pbx;

shared_string S(const std::string& s) { return shared_string(s.data(), int(s.size())); }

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
    const size_t cells_before = row_cell_bytes_in_use();
    const uint64_t pool_before = test_support::pool_bytes_in_use();
    const int n = 1000;
    std::vector<int32_t> ids;
    for (int i = 0; i < n; ++i) {
        ids.push_back(t.create(false));
        t.set(ids.back(), S("c0"), S("k" + std::to_string(i)), false, false);
        t.set(ids.back(), S("c20"), S("last" + std::to_string(i)), false, false);
    }
    EXPECT_EQ(row_cell_bytes_in_use() - cells_before, size_t(n) * 21 * sizeof(shared_string));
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
    EXPECT_EQ(row_cell_bytes_in_use(), cells_before);
    const size_t chunks = row_cell_chunk_bytes();
    for (int i = 0; i < n; ++i)
        t.create(false);
    EXPECT_EQ(row_cell_chunk_bytes(), chunks);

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
            r[size_t(k)] = S(std::to_string(n) + "." + std::to_string(k));
        rows.push_back(std::move(r));
    }
    for (int n = 1; n <= 80; ++n)
        for (int k = 0; k < n; ++k)
            EXPECT_TRUE(rows[size_t(n - 1)][size_t(k)].equals(S(std::to_string(n) + "." + std::to_string(k))))
                << n << " " << k;
}

} // namespace row_cells_test_cpp

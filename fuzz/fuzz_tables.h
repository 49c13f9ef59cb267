#pragma once
// The tables of the fuzz targets that drive the control half: every table
// of the catalogue gets its columns, as at start-up, but no directory is
// read; rows are made in memory with add_row.
#include <cstdint>
#include <initializer_list>
#include <utility>

#include "core/shared_string.h"
#include "db/schema.h"
#include "db/table.h"

namespace fuzz_tables {

inline void define_catalogue_columns()
{
    for (const pbx::table_definition& t : pbx::table_catalogue)
        for (int32_t c = 0; c < t.column_count; ++c) {
            if (t.plain)
                t.plain->add_column(t.columns[c].name, t.columns[c].indexed, false);
            else
                t.indexed->add_column(t.columns[c].name, t.columns[c].indexed);
        }
}

// A new row of the table with the values, not saved.
inline int32_t add_row(pbx::table& t, std::initializer_list<std::pair<const char*, pbx::shared_string>> values)
{
    const int32_t row = t.create(false);
    for (const auto& [column, value] : values)
        t.set(row, column, value, false, false);
    return row;
}

} // namespace fuzz_tables

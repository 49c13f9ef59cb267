#pragma once
// Row helpers that the domain backup and the domain restore share.
#include <cstdint>
#include <vector>

#include "core/resultset.h"
#include "core/shared_string.h"
#include "db/row_file.h"

namespace pbx {

// Ids of a set, ascending, taken before anything else runs.
std::vector<int32_t> ids_of(const resultset& set);

// The value of a column of a row; empty where the row has no such column.
shared_string value_of(const row_values& row, const shared_string& column);

} // namespace pbx

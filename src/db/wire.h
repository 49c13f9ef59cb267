#pragma once
// Hands the table database's services to the subsystems below it that
// reach the tables through seams. Called once where the process starts.
#include "core/shared_string.h"

namespace pbx {

void wire_db();

// The value of a column of a row of the table with that name (the
// registry's find_table); empty for an unknown table, row or column.
shared_string table_value(const char* table_name, int row, const char* column);

} // namespace pbx

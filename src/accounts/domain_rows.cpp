/*
 * Copies the ids of a set into a vector and looks up row columns, an absent column giving an empty
 * string.
 */
#include "accounts/domain_rows.h"

namespace pbx {

std::vector<int32_t> ids_of(const resultset& set)
{
    std::vector<int32_t> out;
    for (int32_t id : set)
        out.push_back(id);
    return out;
}

shared_string value_of(const row_values& row, const shared_string& column)
{
    auto it = row.find(column);
    return it == row.end() ? shared_string() : it->second;
}

} // namespace pbx

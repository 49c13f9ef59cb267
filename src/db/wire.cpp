#include "db/wire.h"

#include "db/table_registry.h"
#include "net/neighbours.h"

namespace pbx {

shared_string table_value(const char* table_name, int row, const char* column)
{
    return find_table(table_name).get(row, column);
}

void wire_db()
{
    net_neighbours.table_get = table_value;
}

} // namespace pbx

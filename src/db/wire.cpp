#include "db/wire.h"

#include "crypto/neighbours.h"
#include "db/settings_store.h"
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
    // The table cipher stores the key it makes in the settings.
    crypto_services.write_setting = ctrl_write_setting;
    crypto_services.save_settings = ctrl_save_settings;
}

} // namespace pbx

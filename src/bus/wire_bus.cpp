#include "bus/wire_bus.h"

#include "bus/settings_copy.h"
#include "db/neighbours.h"

namespace pbx {

void wire_bus()
{
    // Every changed setting, and the whole set at start, reaches the
    // server half's copy as message 58.
    db_neighbours.post_setting = post_setting;
}

} // namespace pbx

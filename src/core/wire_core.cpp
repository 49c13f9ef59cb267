#include "core/wire_core.h"

#include "core/logging.h"
#include "plat/neighbours.h"

namespace pbx {

void wire_core()
{
    // The platform layer's lines go into the log (category GENERAL); they
    // are written once logging is switched on.
    plat::neighbours.log = log_platform_line;
}

} // namespace pbx

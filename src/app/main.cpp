// telmond: the telephone exchange's process.
//
// Start-up, the service and the main loop come later; for now the program
// wires the subsystems' services together, answers with its version line
// and exits.
#include <cstdio>

#include "accounts/wire.h"
#include "app/wire_app.h"
#include "bus/wire_bus.h"
#include "call/wiring.h"
#include "callport/wiring.h"
#include "db/wire.h"
#include "media/wire_media.h"
#include "sip/wire.h"
#include "web/wire.h"

int main(int, char**)
{
    // Before anything loads: the run mutexes, name lookups, profiling and
    // restart reach the subsystems below; the database passes settings to
    // the bus.
    pbx::wire_app();
    pbx::wire_bus();
    pbx::wire_db();
    pbx::wire_accounts();
    pbx::wire_sip();
    pbx::wire_call();
    pbx::wire_callport();
    pbx::wire_media();
    pbx::wire_web();
    std::fprintf(stderr, "Version: 66.0 Linux x86_64\n");
    std::fprintf(stderr, "Date: %s\n", __DATE__);
    return 0;
}

// telmond: the telephone exchange's process.
#include "accounts/wire.h"
#include "app/startup.h"
#include "app/wire_app.h"
#include "bus/wire_bus.h"
#include "call/wiring.h"
#include "callport/wiring.h"
#include "core/wire_core.h"
#include "db/wire.h"
#include "media/wire_media.h"
#include "net/wire.h"
#include "presence/wire.h"
#include "sip/wire.h"
#include "web/wire.h"

int main(int argc, char** argv)
{
    // Before anything loads: the run mutexes, name lookups, profiling and
    // restart reach the subsystems below; the database passes settings to
    // the bus.
    pbx::wire_core();
    pbx::wire_app();
    pbx::wire_bus();
    pbx::wire_net();
    pbx::wire_db();
    pbx::wire_accounts();
    pbx::wire_sip();
    pbx::wire_call();
    pbx::wire_callport();
    pbx::wire_port_media();
    pbx::wire_media();
    pbx::wire_presence();
    pbx::wire_web();
    return pbx::telmond_main(argc, argv);
}

#include "app/wire_program.h"

#include "accounts/wire.h"
#include "app/wire_app.h"
#include "apps/wire.h"
#include "bus/wire_bus.h"
#include "call/wiring.h"
#include "callport/wiring.h"
#include "core/wire_core.h"
#include "cti/wire.h"
#include "db/wire.h"
#include "links/wire.h"
#include "mail/wire.h"
#include "media/wire_media.h"
#include "net/wire.h"
#include "presence/wire.h"
#include "prov/wire.h"
#include "rest/wire.h"
#include "script/wire.h"
#include "sip/wire.h"
#include "web/forms/wire.h"
#include "web/wire.h"

namespace pbx {

void wire_program()
{
    // Before anything loads: the run mutexes, name lookups, profiling and
    // restart reach the subsystems below; the database passes settings to
    // the bus.
    wire_core();
    wire_app();
    wire_bus();
    wire_net();
    wire_db();
    wire_accounts();
    wire_sip();
    wire_call();
    wire_callport();
    wire_port_media();
    wire_media();
    wire_presence();
    wire_web();
    wire_web_forms();
    wire_mail();
    wire_links();
    wire_apps();
    wire_prov();
    wire_cti();
    wire_rest();
    wire_script();
}

} // namespace pbx

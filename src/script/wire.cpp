#include "script/wire.h"

#include "accounts/neighbours.h"
#include "core/neighbours.h"
#include "rest/neighbours.h"
#include "script/hooks/provisioning_hooks.h"
#include "script/script_heap.h"
#include "script/script_host.h"
#include "script/script_loader.h"

namespace pbx {

void wire_script()
{
    // The gauge "memory_javascript" of the resource sampler.
    neighbours.script_heap_bytes = script_heap_bytes;
    // The Event text of each check-sync NOTIFY comes from "checksync.js".
    accounts_neighbours.jsCheckSync = jsCheckSync;
    // A script file saved through the REST API runs again in the system
    // context when its text changed.
    rest_hooks.reload_script = [](const shared_string& name) {
        if (script_context)
            load_script(script_context, name, get_script_text(name));
    };
}

} // namespace pbx

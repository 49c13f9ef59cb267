#include "script/wire.h"

#include "accounts/neighbours.h"
#include "core/neighbours.h"
#include "links/neighbours.h"
#include "script/graphics/gray_image.h"
#include "script/hooks/provisioning_hooks.h"
#include "script/script_heap.h"

namespace pbx {

void wire_script()
{
    // The gauge "memory_javascript" of the resource sampler.
    neighbours.script_heap_bytes = script_heap_bytes;
    // The Event text of each check-sync NOTIFY comes from "checksync.js".
    accounts_neighbours.jsCheckSync = jsCheckSync;
    // The call-statistics charts are grey-and-alpha PNG images.
    links_neighbours.write_gray_png = gray_image::write_png;
}

} // namespace pbx

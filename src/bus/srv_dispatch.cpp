// The server half's call port reference and the small server commands the
// bus still holds: the reset and the settings copy.
#include "bus/catalogue.h"
#include "bus/dispatch.h"
#include "bus/neighbours.h"
#include "bus/queues.h"
#include "bus/settings_copy.h"
#include "bus/tlv.h"
#include "bus/wire_bus.h"
#include "core/format_text.h"
#include "core/logging.h"

namespace pbx {

namespace {

constexpr int port_count = 1024;

bool valid_port(int32_t n) { return n >= 0 && n < port_count; }

} // namespace

int32_t lookup_index(const shared_string& reference)
{
    srv_run_mutex.must_own("lookup_index", 1);
    int32_t candidate = tlv_plain_decimal(reference, -1);
    const int32_t mapped = bus_neighbours.call_id_port(reference);
    if (mapped >= 0)
        candidate = mapped;
    if (valid_port(candidate) && bus_neighbours.port_in_use(candidate))
        return candidate;
    if (log_enabled(log_category_sip, 7)) {
        shared_string text;
        format_text(text, "lookup_index error: Call port index is %d", 1, format_arg_int(candidate));
        log_add_message_global(0, text, shared_string(), log_category_sip, 7);
    }
    return -1;
}

void register_server_inline_handlers()
{
    namespace t = to_server;
    const auto reg = [](int type, bus_handler handler) {
        register_bus_handler(bus_direction::to_server, type, handler);
    };
    reg(t::reset, soap_reset);
    reg(t::setting, soap_setting);
}

// Registered from the start, as the dispatcher served them by itself before
// any family was wired.
namespace {
const bool srv_dispatch_inline_handlers_registered = (register_server_inline_handlers(), true);
}

} // namespace pbx

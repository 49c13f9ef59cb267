// The server half's call port reference and the small server commands the
// bus still holds: the trunk commands, the reset and the settings copy.
#include <vector>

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

// Fields of the trunk commands.
constexpr int tag_trunk_key = 85;

// ---- trunk commands ----

void log_trunk(int domain, const shared_string& text)
{
    if (log_enabled(log_category_trunk, 1))
        log_add_message_global(0, text, shared_string(), log_category_trunk, 1);
    if (domain > 0 && log_domain_enabled(domain, log_category_trunk, 1))
        log_add_message_domain(domain, text, shared_string(), log_category_trunk, 1);
}

void refresh_trunk_registration(const shared_string&)
{
    srv_run_mutex.must_own("refresh_trunk_registration", 0);
    std::vector<trunk_state> trunks;
    bus_neighbours.trunk_list(trunks);
    for (const trunk_state& t : trunks) {
        if (!t.registers || t.disabled || t.registered || t.retry_pending ||
            t.request_state != trunk_request_timed_out)
            continue;
        if (log_enabled(log_category_trunk, 1) ||
            (t.domain > 0 && log_domain_enabled(t.domain, log_category_trunk, 1))) {
            shared_string text;
            format_text(text, "Re-Register after timeout on trunk %s", 1, format_arg_string(t.key));
            log_trunk(t.domain, text);
        }
        bus_neighbours.trunk_refresh_procedure(t.key);
    }
}

void soap_reregister_trunk(const shared_string& body)
{
    srv_run_mutex.must_own("soap_reregister_trunk", 0);
    const shared_string key = tlv_read_fields(body, tag_trunk_key).v[0];
    srv_run_mutex.must_own("soap_reregister_trunk", 1);
    trunk_state trunk;
    if (!bus_neighbours.find_trunk(key, trunk))
        return;
    if (trunk.registers)
        bus_neighbours.trunk_start_registration(trunk.key);
    else
        bus_neighbours.trunk_send_discover(trunk.key);
}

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
    reg(t::refresh_trunk_registration, refresh_trunk_registration);
    reg(t::reregister_trunk, soap_reregister_trunk);
    reg(t::reset, soap_reset);
    reg(t::setting, soap_setting);
}

// Registered from the start, as the dispatcher served them by itself before
// any family was wired.
namespace {
const bool inline_handlers_registered = (register_server_inline_handlers(), true);
}

} // namespace pbx

// The small control handlers the bus still holds: trusted addresses,
// plug-and-play requests, written files and answered messages.
#include "bus/catalogue.h"
#include "bus/dispatch.h"
#include "bus/neighbours.h"
#include "bus/settings_copy.h"
#include "bus/wire_bus.h"
#include "bus/tlv.h"

namespace pbx {

namespace {

// Fields of the inline handlers.
constexpr int tag_file_name = 53;
constexpr int tag_owner = 73;

void recording_received(const shared_string& body)
{
    const tlv_three_fields f = tlv_read_fields(body, tag_owner, tag_file_name);
    bus_neighbours.recording_received(f.v[0], f.v[1]);
}

void instant_message_answered(const shared_string& body)
{
    bus_neighbours.instant_message_answered(tlv_read_fields(body, tag_reference).v[0]);
}

} // namespace

void register_control_inline_handlers()
{
    namespace t = to_control;
    const auto reg = [](int type, bus_handler handler) {
        register_bus_handler(bus_direction::to_control, type, handler);
    };
    reg(t::trusted_address, on_trusted_address);
    reg(t::file_written, recording_received);
    reg(t::message_answered, instant_message_answered);
    reg(t::pnp_request, on_pnp_request);
    reg(t::auth_failure, on_auth_failure);
}

// Registered from the start, as the dispatcher served them by itself before
// any family was wired.
namespace {
const bool ctrl_dispatch_inline_handlers_registered = (register_control_inline_handlers(), true);
}

} // namespace pbx

// The control half's dispatcher and the small handlers that turn call port
// events into calls of the call objects and of routing.
#include "bus/catalogue.h"
#include "bus/dispatch.h"
#include "bus/neighbours.h"
#include "bus/settings_copy.h"
#include "bus/wire_bus.h"
#include "bus/tlv.h"
#include "db/schema.h"

namespace pbx {

namespace {

// Fields of the inline handlers.
constexpr int tag_client_code = 25;
constexpr int tag_digits = 46;
constexpr int tag_file_name = 53;
constexpr int tag_reason = 107;
constexpr int tag_report = 117;
constexpr int tag_direction = 135;
constexpr int tag_owner = 73;
constexpr int tag_codec = 27;
constexpr int tag_leg_call_id = 87;
constexpr int tag_allocated_port = 86;

// Up to three fields by tag; absent ones are empty.
struct fields3 {
    shared_string v[3];
};

fields3 read_fields(const shared_string& body, int a, int b = -1, int c = -1)
{
    fields3 out;
    tlv_each(body, [&](int tag, const shared_string& v) {
        if (tag == a)
            out.v[0] = v;
        else if (tag == b)
            out.v[1] = v;
        else if (tag == c)
            out.v[2] = v;
    });
    return out;
}

void set_client_matter_code(const shared_string& body)
{
    const fields3 f = read_fields(body, tag_reference, tag_client_code);
    if (f.v[0].empty())
        return;
    const int32_t leg = tables::legs.find(shared_string("id"), f.v[0]);
    const int32_t call = tables::legs.get(leg, shared_string("ref")).to_int();
    if (call != 0)
        bus_neighbours.set_client_matter_code(call, f.v[1]);
}

void handle_dtmf(const shared_string& body)
{
    const fields3 f = read_fields(body, tag_reference, tag_digits);
    bus_neighbours.handle_dtmf(f.v[0], f.v[1]);
}

void handle_eof(const shared_string& body)
{
    const fields3 f = read_fields(body, tag_reference, tag_file_name);
    bus_neighbours.handle_eof(f.v[0], f.v[1]);
}

void handle_hangup(const shared_string& body)
{
    const fields3 f = read_fields(body, tag_reference, tag_reason, tag_report);
    bus_neighbours.handle_hangup(f.v[0], f.v[1], f.v[2]);
}

void handle_hold(const shared_string& body)
{
    const fields3 f = read_fields(body, tag_reference, tag_direction);
    bus_neighbours.handle_hold(f.v[0], f.v[1]);
}

void recording_received(const shared_string& body)
{
    const fields3 f = read_fields(body, tag_owner, tag_file_name);
    bus_neighbours.recording_received(f.v[0], f.v[1]);
}

// Messages 31 and 32: each gets a record of its own, released afterwards.
void call_event(const shared_string& body, void (*act)(call_request&))
{
    call_request* request = bus_neighbours.new_call_request();
    if (!request)
        return;
    bus_neighbours.parse_call_event(*request, body);
    act(*request);
    bus_neighbours.free_call_request(request);
}

void authenticate_call(const shared_string& body) { call_event(body, bus_neighbours.authenticate_call); }

void incoming_call(const shared_string& body) { call_event(body, bus_neighbours.incoming_call); }

void instant_message_answered(const shared_string& body)
{
    bus_neighbours.instant_message_answered(read_fields(body, tag_reference).v[0]);
}

void remove_registration_by_callid(const shared_string& body)
{
    bus_neighbours.remove_registration_by_callid(read_fields(body, tag_reference).v[0]);
}

void handle_set_codec(const shared_string& body)
{
    const fields3 f = read_fields(body, tag_reference, tag_codec);
    bus_neighbours.handle_set_codec(f.v[0], f.v[1]);
}

// The server half names the call port it allocated for a new dialog: the
// leg with that Call-ID keeps the number as its call port reference.
void set_leg_call_port(const shared_string& body)
{
    const fields3 f = read_fields(body, tag_leg_call_id, tag_allocated_port);
    if (f.v[0].empty())
        return;
    const int32_t leg = tables::legs.find(shared_string("cid"), f.v[0]);
    if (leg != 0)
        tables::legs.set(leg, shared_string("id"), f.v[1], true, true);
}

} // namespace

void register_control_inline_handlers()
{
    namespace t = to_control;
    const auto reg = [](int type, bus_handler handler) {
        register_bus_handler(bus_direction::to_control, type, handler);
    };
    reg(t::trusted_address, on_trusted_address);
    reg(t::client_matter_code, set_client_matter_code);
    reg(t::dtmf, handle_dtmf);
    reg(t::play_end, handle_eof);
    reg(t::hangup, handle_hangup);
    reg(t::hold, handle_hold);
    reg(t::file_written, recording_received);
    reg(t::authenticate, authenticate_call);
    reg(t::incoming_call, incoming_call);
    reg(t::message_answered, instant_message_answered);
    reg(t::registration_gone, remove_registration_by_callid);
    reg(t::set_codec, handle_set_codec);
    reg(t::pnp_request, on_pnp_request);
    reg(t::dialog_allocated, set_leg_call_port);
}

// Registered from the start, as the dispatcher served them by itself before
// any family was wired.
namespace {
const bool inline_handlers_registered = (register_control_inline_handlers(), true);
}

} // namespace pbx

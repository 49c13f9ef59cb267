// The control half's dispatcher and the small handlers that turn call port
// events into calls of the call objects and of routing.
#include <array>

#include "bus/catalogue.h"
#include "bus/dispatch.h"
#include "bus/neighbours.h"
#include "bus/settings_copy.h"
#include "bus/tlv.h"
#include "db/schema.h"

namespace pbx {

namespace {

// Fields of the inline handlers.
constexpr int tag_port = 19;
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
    const fields3 f = read_fields(body, tag_port, tag_client_code);
    if (f.v[0].empty())
        return;
    const int32_t leg = tables::legs.find(shared_string("id"), f.v[0]);
    const int32_t call = tables::legs.get(leg, shared_string("ref")).to_int();
    if (call != 0)
        bus_neighbours.set_client_matter_code(call, f.v[1]);
}

void handle_dtmf(const shared_string& body)
{
    const fields3 f = read_fields(body, tag_port, tag_digits);
    bus_neighbours.handle_dtmf(f.v[0], f.v[1]);
}

void handle_eof(const shared_string& body)
{
    const fields3 f = read_fields(body, tag_port, tag_file_name);
    bus_neighbours.handle_eof(f.v[0], f.v[1]);
}

void handle_hangup(const shared_string& body)
{
    const fields3 f = read_fields(body, tag_port, tag_reason, tag_report);
    bus_neighbours.handle_hangup(f.v[0], f.v[1], f.v[2]);
}

void handle_hold(const shared_string& body)
{
    const fields3 f = read_fields(body, tag_port, tag_direction);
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
    bus_neighbours.instant_message_answered(read_fields(body, tag_port).v[0]);
}

void remove_registration_by_callid(const shared_string& body)
{
    bus_neighbours.remove_registration_by_callid(read_fields(body, tag_port).v[0]);
}

void handle_set_codec(const shared_string& body)
{
    const fields3 f = read_fields(body, tag_port, tag_codec);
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

// ---- the routes ----

struct route {
    bus_handler own = nullptr;
    bus_handler control_message_handlers::*slot = nullptr;
    bool known = false;
};

constexpr std::array<route, 256> make_routes()
{
    std::array<route, 256> r{};
    using h = control_message_handlers;
    auto own = [&](int type, bus_handler f) { r[size_t(type)] = route{f, nullptr, true}; };
    auto slot = [&](int type, bus_handler h::*s) { r[size_t(type)] = route{nullptr, s, true}; };
    namespace t = to_control;
    slot(t::admin_email, &h::soap_admin_email);
    own(t::trusted_address, on_trusted_address);
    own(t::client_matter_code, set_client_matter_code);
    own(t::dtmf, handle_dtmf);
    slot(t::terminate_call, &h::on_terminate_call);
    own(t::play_end, handle_eof);
    own(t::hangup, handle_hangup);
    own(t::hold, handle_hold);
    slot(t::turn_recording, &h::on_turn_recording);
    slot(t::refer, &h::on_refer);
    slot(t::leg_response, &h::on_leg_response);
    slot(t::dns_answer, &h::dispatch_dns_answer);
    slot(t::wrtc_dtls, &h::on_wrtc_dtls);
    own(t::file_written, recording_received);
    own(t::authenticate, authenticate_call);
    own(t::incoming_call, incoming_call);
    slot(t::register_authorize, &h::on_register_authorize);
    slot(t::instant_message, &h::on_instant_message);
    own(t::message_answered, instant_message_answered);
    own(t::registration_gone, remove_registration_by_callid);
    slot(t::register_request, &h::on_register_request);
    slot(t::registration_update, &h::on_registration_update);
    own(t::set_codec, handle_set_codec);
    slot(t::packet_send, &h::send_sip_packet);
    slot(t::connection_timeout, &h::on_connection_timeout);
    slot(t::trunk_status, &h::on_trunk_status);
    own(t::pnp_request, on_pnp_request);
    own(t::dialog_allocated, set_leg_call_port);
    return r;
}

constexpr std::array<route, 256> routes = make_routes();

constexpr bool routes_match_catalogue()
{
    int routed = 0;
    for (const route& r : routes)
        if (r.known)
            ++routed;
    if (routed != int(std::size(to_control_catalogue)))
        return false;
    for (const bus_catalogue_entry& e : to_control_catalogue)
        if (!routes[size_t(e.type)].known)
            return false;
    return true;
}
static_assert(routes_match_catalogue());

} // namespace

void ctrl_dispatch(const shared_string& entry)
{
    shared_string rest(entry);
    int type = 0;
    shared_string body;
    while (tlv_read(rest, type, body)) {
        const route& r = routes[size_t(type)];
        if (r.own)
            r.own(body);
        else if (r.slot && ctrl_handlers.*r.slot)
            (ctrl_handlers.*r.slot)(body);
    }
}

} // namespace pbx

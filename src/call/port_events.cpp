#include "call/port_events.h"

#include "bus/call_setup.h"
#include "bus/tlv.h"
#include "call/call_events.h"
#include "call/call_request.h"
#include "call/hold_transfer.h"
#include "call/recording.h"
#include "call/routing/incoming.h"
#include "db/schema.h"

namespace pbx {

namespace {

// Fields of the events.
constexpr int tag_client_code = 25;
constexpr int tag_digits = 46;
constexpr int tag_file_name = 53;
constexpr int port_events_tag_direction = 135;
constexpr int tag_codec = 27;

void call_event(const shared_string& body, void (*act)(call_request&))
{
    call_request* request = new call_request();
    parse_call_event(*request, body);
    act(*request);
    delete request;
}

} // namespace

void on_client_matter_code(const shared_string& body)
{
    const tlv_three_fields f = tlv_read_fields(body, tag_reference, tag_client_code);
    if (f.v[0].empty())
        return;
    const int32_t leg = tables::legs.find(shared_string("id"), f.v[0]);
    const int32_t call = tables::legs.get(leg, shared_string("ref")).to_int();
    if (call != 0)
        set_client_matter_code(call, f.v[1]);
}

void on_dtmf(const shared_string& body)
{
    const tlv_three_fields f = tlv_read_fields(body, tag_reference, tag_digits);
    handle_dtmf(f.v[0], f.v[1]);
}

// The file that ended is not needed: the leg's owner knows its play list.
void on_play_end(const shared_string& body) { handle_eof(tlv_read_fields(body, tag_reference).v[0]); }

// The removal of the leg keeps the port's statistics, not the reason.
void on_hangup(const shared_string& body)
{
    const tlv_three_fields f = tlv_read_fields(body, tag_reference, call_setup_fields::tag_report);
    handle_hangup(f.v[0], f.v[1]);
}

void on_hold(const shared_string& body)
{
    const tlv_three_fields f = tlv_read_fields(body, tag_reference, port_events_tag_direction);
    handle_hold(f.v[0], f.v[1]);
}

void on_authenticate(const shared_string& body) { call_event(body, authenticate_call); }

void on_incoming_call(const shared_string& body) { call_event(body, incoming_call); }

void on_set_codec(const shared_string& body)
{
    const tlv_three_fields f = tlv_read_fields(body, tag_reference, tag_codec);
    handle_set_codec(f.v[0], f.v[1]);
}

void on_dialog_allocated(const shared_string& body)
{
    using namespace call_setup_fields;
    const tlv_three_fields f = tlv_read_fields(body, tag_allocated_call_id, tag_allocated_port);
    if (f.v[0].empty())
        return;
    const int32_t leg = tables::legs.find(shared_string("cid"), f.v[0]);
    if (leg != 0)
        tables::legs.set(leg, shared_string("id"), f.v[1], true, true);
}

} // namespace pbx

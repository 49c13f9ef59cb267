#include "call/leg_response.h"

#include "bus/media_cmds.h"
#include "call/application_table.h"
#include "call/call_log.h"
#include "call/call_object.h"
#include "call/call_timers.h"
#include "call/charging.h"
#include "call/hangup.h"
#include "call/leg_event.h"
#include "core/time_ms.h"
#include "db/schema.h"
#include "sip/name_addr.h"

namespace pbx {

namespace {

const shared_string leg_response_col_id("id");
const shared_string leg_response_col_ref("ref");
const shared_string col_code("code");
const shared_string leg_response_col_sc("sc");

bool leg_response_is_one_of(const shared_string& type, std::initializer_list<const char*> words)
{
    for (const char* w : words)
        if (type.equals(w))
            return true;
    return false;
}

// The music on hold or the ringback of the main leg's port ends.
void stop_main_music(const call_event_scope& s)
{
    post_set_moh(s.main_port, shared_string(), shared_string(), 0, -512);
}

void stamp_once(int32_t leg, const char* column)
{
    const shared_string name(column);
    if (tables::legs.get(leg, name).empty())
        tables::legs.set(leg, name, time_ms::now().to_text(), false, false);
}

void ringing(const call_event_scope& s)
{
    stamp_once(s.leg, "ring");
    clear_call_timer(s.call, shared_string("request-timeout"));
    set_leg_state(s.leg, leg_state_alerting);
    if (!leg_response_is_one_of(s.type, {call_type_acd, call_type_caller, call_type_hoot}) && !s.main_port.empty())
        stop_main_music(s);
    application_for(s.type).ringing(s);
}

// Where the answer came from: the transport, then host and port of the
// Contact's URI (empty parts stay empty).
shared_string answer_source(int32_t leg, const shared_string& contact)
{
    const name_addr answered = name_addr::from_text(contact);
    shared_string source(tables::legs.get(leg, shared_string("sec")).equals("true") ? "tls:" : "udp:");
    source.append(answered.uri().host().to_lower());
    source.append(':');
    source.append(answered.uri().port());
    return source;
}

void answer(const call_event_scope& s)
{
    stamp_once(s.leg, "connect");
    tables::legs.set(s.leg, shared_string("source"), answer_source(s.leg, s.event->contact), false, false);
    if (!s.main_port.empty() && !s.type.equals(call_type_acd))
        stop_main_music(s);
    clear_call_timer(s.call, shared_string("request-timeout"));
    tables::cobjs.set(s.call, leg_response_col_sc, shared_string("200"), false, false);
    application_for(s.type).answer(s);
    charge_tick(s.call, s.main_leg, s.main_port, tables::legs.get(s.leg, shared_string("cc")), true, true);
}

void failure(const call_event_scope& s)
{
    tables::cobjs.set(s.call, leg_response_col_sc, shared_string(s.event->code), false, false);
    application_for(s.type).failure(s);
    if (tables::legs.exists(s.leg))
        hangup_leg(s.call, s.leg, 486, shared_string("Busy Here"));
}

} // namespace

void handle_leg_response(const leg_event& event)
{
    // An empty reference names no leg (a leg still waiting for its port
    // number has an empty one).
    if (event.port.empty())
        return;
    table& legs = tables::legs;
    const int32_t leg = legs.find(leg_response_col_id, event.port);
    if (leg == 0 || legs.get(leg, shared_string("state")).equals(leg_state_terminated))
        return;
    call_event_scope s;
    s.call = legs.get(leg, leg_response_col_ref).to_int();
    if (s.call == 0 || !tables::cobjs.exists(s.call))
        return;
    s.leg = leg;
    s.main_leg = tables::cobjs.get(s.call, shared_string("leg")).to_int();
    s.type = tables::cobjs.get(s.call, shared_string("type"));
    s.domain = tables::cobjs.get(s.call, shared_string("domain")).to_int();
    s.port = event.port;
    s.event = &event;
    if (leg == s.main_leg && !s.type.equals(call_type_ivrnode)) {
        log_for_call(s.domain, log_category_sip, 7, [] { return shared_string("Received response for primary call"); });
        return;
    }
    if (s.main_leg != 0)
        s.main_port = legs.get(s.main_leg, leg_response_col_id);
    if (legs.get(leg, col_code).to_int() < 200)
        legs.set(leg, col_code, shared_string(event.code), false, false);

    if (event.code >= 300)
        failure(s);
    else if (event.code >= 200)
        answer(s);
    else if (event.code >= 180)
        ringing(s);
}

} // namespace pbx

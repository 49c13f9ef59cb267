#include "call/wiring.h"

#include "accounts/neighbours.h"
#include "bus/catalogue.h"
#include "bus/dispatch.h"
#include "bus/incall_msgs.h"
#include "bus/media_cmds_neighbours.h"
#include "bus/neighbours.h"
#include "call/dialplan/number_display.h"
#include "call/dialplan/decimal_amount.h"
#include "call/dialplan/languages.h"
#include "call/dialplan/rates.h"
#include "call/call_events.h"
#include "call/call_log.h"
#include "call/call_request.h"
#include "call/call_timers.h"
#include "call/cdr.h"
#include "call/cdr_delivery.h"
#include "call/co_lines.h"
#include "call/dialplan/colines.h"
#include "call/leg_event.h"
#include "call/leg_response.h"
#include "call/neighbours.h"
#include "call/port_events.h"
#include "call/dialplan/phone_dialplans.h"
#include "call/hold_transfer.h"
#include "call/incall_ctrl.h"
#include "call/recording.h"
#include "call/routing/dial.h"
#include "call/routing/incoming.h"
#include "call/routing/ring.h"
#include "call/routing/star_codes.h"
#include "core/text_utils.h"
#include "db/neighbours.h"
#include "net/neighbours.h"
#include "presence/feature_neighbours.h"

namespace pbx {

namespace {


// Message 22: a response of a leg the system placed. A body cut short gives
// an empty record, which names no leg.
void on_leg_response(const shared_string& body)
{
    leg_event event;
    if (read_leg_event(body, event))
        handle_leg_response(event);
}

// Message 21: a REFER that a leg received.
void on_refer(const shared_string& body)
{
    refer_request request;
    read_refer_request(body, request);
    handle_refer(request);
}

// The database load asks for no count of rate entries.
void load_rate_table(int32_t plan, const shared_string& rates) { load_rates(plan, rates); }

} // namespace

void wire_call()
{
    // The repair pass fills an alias's empty display text with the number
    // as the alias's domain shows it.
    db_neighbours.format_phone_number = format_phone_number;
    // A database load or restart drops every call object: their timers go
    // with them, and the CO lines that legs of the earlier run held are freed.
    db_neighbours.cancel_all_call_timers = cancel_all_call_timers;
    db_neighbours.release_co_line = release_co_line;
    // The call ports' events reach the call objects: responses of placed
    // legs, hangups, ends of playback and DTMF.
    register_bus_handler(bus_direction::to_control, to_control::leg_response, on_leg_response);
    register_bus_handler(bus_direction::to_control, to_control::hangup, on_hangup);
    register_bus_handler(bus_direction::to_control, to_control::play_end, on_play_end);
    register_bus_handler(bus_direction::to_control, to_control::dtmf, on_dtmf);
    // A recording that a web CDR server asked for reports its upload; the
    // upload's context is the file name.
    net_neighbours.recording_upload_answer = log_recording_upload;
    // Hold, transfer and codec events of the legs (messages 19, 21, 49).
    register_bus_handler(bus_direction::to_control, to_control::hold, on_hold);
    register_bus_handler(bus_direction::to_control, to_control::set_codec, on_set_codec);
    register_bus_handler(bus_direction::to_control, to_control::refer, on_refer);
    // Call recording: automatic and ad-hoc recordings, and the client
    // matter code in the names of running recordings (message 14).
    register_bus_handler(bus_direction::to_control, to_control::client_matter_code, on_client_matter_code);
    // A call port's INFO turns a leg's ad-hoc recording on or off (20).
    register_bus_handler(bus_direction::to_control, to_control::turn_recording, on_turn_recording);
    // Routing: the call objects and the prompts take routing's leg services
    // and the call's language.
    media_cmd_neighbours.get_call_language = get_call_language;
    // A new call (messages 31 and 32) is authenticated and taken by
    // routing; the registrar asks routing whether a request came over a
    // WebSocket connection.
    register_bus_handler(bus_direction::to_control, to_control::authenticate, on_authenticate);
    register_bus_handler(bus_direction::to_control, to_control::incoming_call, on_incoming_call);
    // The server half names the port it allocated for a new dialog.
    register_bus_handler(bus_direction::to_control, to_control::dialog_allocated, on_dialog_allocated);
    // A port that went ends its leg's call.
    register_bus_handler(bus_direction::to_control, to_control::terminate_call, on_terminate_call);
    // The account lists show the dial plan routing finds for the account.
    accounts_neighbours.get_dial_plan = get_dial_plan;
    // The feature keys show whether an extension has a call over a trunk
    // (the cell-phone pickup key).
    feature_neighbours.has_trunk_leg = has_trunk_leg;
    // CO lines: a trunk's settings write brings its lines in step.
    accounts_neighbours.update_colines = update_colines;
    // Dial plans: the database load rebuilds the billing plans' rate
    // tables; the accounts' texts take the domain's web language.
    db_neighbours.clear_all_rate_tables = clear_all_rate_tables;
    db_neighbours.load_rates = load_rate_table;
    accounts_neighbours.get_domain_web_language = get_domain_web_language;
}

} // namespace pbx

#include "call/call_events.h"

#include "accounts/account_accessors.h"
#include "bus/media_cmds.h"
#include "bus/media_conn_msgs.h"
#include "call/application_table.h"
#include "call/call_log.h"
#include "call/call_object.h"
#include "accounts/number_forms.h"
#include "call/hangup.h"
#include "call/neighbours.h"
#include "call/routing/dial.h"
#include "call/routing/ring.h"
#include "call/recording.h"
#include "core/format_text.h"
#include "core/logging.h"
#include "core/time_ms.h"
#include "core/url_encode.h"
#include "db/neighbours.h"
#include "db/schema.h"
#include "net/web_client.h"
#include "sip/name_addr.h"

namespace pbx {

namespace {

const shared_string call_events_col_id("id");
const shared_string call_events_col_cid("cid");
const shared_string call_events_col_ref("ref");
const shared_string call_events_col_leg("leg");
const shared_string call_events_col_type("type");
const shared_string call_events_col_domain("domain");
const shared_string call_events_col_state("state");
const shared_string call_events_col_iu("iu");

constexpr uint64_t dtmf_sequence_gap_ms = 2000;

// The leg of the reference; 0 for none. An empty reference names no leg (a
// leg still waiting for its port number has an empty one).
int32_t call_events_leg_of(const shared_string& port)
{
    return port.empty() ? 0 : tables::legs.find(call_events_col_id, port);
}

void log_not_found(const char* format, const shared_string& port, int category, int level)
{
    log_global_text(category, level, format, port);
}

// The call of the leg with its main leg, type and domain.
call_event_scope scope_of(int32_t leg, const shared_string& port)
{
    call_event_scope s;
    s.leg = leg;
    s.port = port;
    s.call = tables::legs.get(leg, call_events_col_ref).to_int();
    s.main_leg = tables::cobjs.get(s.call, call_events_col_leg).to_int();
    s.type = tables::cobjs.get(s.call, call_events_col_type);
    s.domain = tables::cobjs.get(s.call, call_events_col_domain).to_int();
    if (s.main_leg != 0)
        s.main_port = tables::legs.get(s.main_leg, call_events_col_id);
    return s;
}

// ---- DTMF ----

// Appends "digits:seconds.milliseconds" to the leg's history.
void add_to_history(int32_t leg, const shared_string& digits, time_ms now)
{
    const shared_string col_history("dtmfhist");
    shared_string history = tables::legs.get(leg, col_history);
    shared_string entry;
    format_text(entry, "%s:%d.%03d", 3, format_arg_string(digits), format_arg_int64(int64_t(now.value / 1000)),
                format_arg_int(int32_t(now.value % 1000)));
    if (!history.empty())
        history.append(' ');
    history.append(entry);
    tables::legs.set(leg, col_history, history, false, false);
}

// Parks the peer of a cell phone's leg on "##"; true when it did.
bool park_from_cell_phone(const call_event_scope& s)
{
    const int32_t ext = tables::legs.get(s.leg, shared_string("ext")).to_int();
    if (!is_extension(ext))
        return false;
    const int32_t other = find_other_leg(s.call, s.leg);
    if (other == 0)
        return false;
    call_neighbours.park_call_in_orbit(s.call, other, s.leg, ext, true);
    call_neighbours.star_code_from_call(s.domain, s.call, s.leg);
    return true;
}

// The sequence actions; true when the handling ends here.
bool act_on_sequence(const call_event_scope& s, const shared_string& sequence)
{
    if (sequence.equals("##") && !tables::legs.get(s.leg, shared_string("cell_leg")).empty())
        return park_from_cell_phone(s);
    const char* action = nullptr;
    if (sequence.equals(tables::domains.get(s.domain, shared_string("record_start")))) {
        log_for_call(s.domain, log_category_app, 6, [] { return shared_string("DTMF call record start"); });
        action = "on";
    } else if (sequence.equals(tables::domains.get(s.domain, shared_string("record_end")))) {
        log_for_call(s.domain, log_category_app, 6, [] { return shared_string("DTMF call record stop"); });
        action = "off";
    }
    if (action)
        change_leg_recording(s.port, shared_string(action));
    return false;
}

// The number of a name-address (a tel URI's number, else the user) in the
// domain's global form.
shared_string global_number_of(int32_t domain, const shared_string& name_addr_text)
{
    return to_global_number(domain, 0, name_addr::from_text(name_addr_text).uri().number());
}

void send_chat_text(const call_event_scope& s, const shared_string& text)
{
    const shared_string caller = global_number_of(s.domain, tables::cobjs.get(s.call, shared_string("from")));
    shared_string body;
    format_text(body, "{\"type\":\"text\",\"text\":%j,\"date\":%d}", 2, format_arg_string(text),
                format_arg_int64(int64_t(time_ms::now().value / 1000) * 1000));
    call_neighbours.send_chat_message(s.domain, tables::cobjs.get(s.call, call_events_col_iu).to_int(), caller,
                                      shared_string("application/json"), body);
}

void log_converted_url(int32_t domain, const shared_string& url_template, const shared_string& url,
                       const variable_list& variables)
{
    const bool global = log_enabled(log_category_webclient, 8);
    const bool local = domain > 0 && log_domain_enabled(domain, log_category_webclient, 8);
    if (!global && !local)
        return;
    shared_string text;
    format_text(text, "Converted MoH URL %s to %s", 2, format_arg_string(url_template), format_arg_string(url));
    shared_string extra;
    for (const auto& [name, value] : variables) {
        shared_string line;
        format_text(line, "%s: %s\n", 2, format_arg_string(name), format_arg_string(value));
        extra.append(line);
    }
    if (global)
        log_add_message_global(0, text, extra, log_category_webclient, 8);
    if (local)
        log_add_message_domain(domain, text, extra, log_category_webclient, 8);
}

// Requests the URL that the template gives for the call.
void send_http_request(const call_event_scope& s, const shared_string& url_template)
{
    const table& cobjs = tables::cobjs;
    const shared_string from_text = cobjs.get(s.call, shared_string("from"));
    const shared_string from = url_encode(global_number_of(s.domain, from_text));
    const shared_string to = url_encode(global_number_of(s.domain, cobjs.get(s.call, shared_string("to"))));
    const bool inbound = tables::legs.get(s.leg, shared_string("inbound")).equals("true");
    const variable_list variables = {
        {shared_string("cnam"), url_encode(name_addr::from_text(from_text).display_name())},
        {shared_string("from"), from},
        {shared_string("to"), to},
        {shared_string("remote"), inbound ? from : to},
        {shared_string("local"), inbound ? to : from},
        {shared_string("inbound"), shared_string(inbound ? "true" : "false")},
        {shared_string("account"), account_name(cobjs.get(s.call, call_events_col_iu).to_int())},
        {shared_string("domain"), tables::domains.get(s.domain, shared_string("name"))},
    };
    const shared_string url = call_neighbours.substitute_variables(url_template, variables);
    log_converted_url(s.domain, url_template, url, variables);
    shared_string scheme, address, path;
    split_url(url, scheme, address, path);
    webclient_get(s.domain, shared_string(), scheme, address, path, nullptr);
}

// Another number for the call, dialled for the caller on the main leg.
void dial_from_key(const call_event_scope& s, const shared_string& number_text)
{
    if (s.leg != s.main_leg)
        return;
    const shared_string number = db_neighbours.normalize_phone_number(s.domain, number_text);
    tables::cobjs.set(s.call, shared_string("tr"), shared_string("user"), false, false);
    if (s.type.equals(call_type_acd))
        call_applications.acd_change_caller_id(s.call);
    const int32_t account = tables::cobjs.get(s.call, call_events_col_iu).to_int();
    dial_number(account, get_dial_plan(account), s.call, number);
}

// A key of the music on hold that plays to the leg; true when it acted.
bool act_on_music_key(const call_event_scope& s)
{
    const int32_t moh = tables::legs.get(s.leg, shared_string("moh")).to_int();
    if (moh == 0 || !tables::mohs.exists(moh) || s.digits.length() != 1)
        return false;
    const char key = s.digits.at(0);
    char suffix[2] = {key, 0};
    if (key == '*')
        suffix[0] = 's';
    else if (key == '#')
        suffix[0] = 'p';
    else if (key < '0' || key > '9')
        return false;
    const shared_string action = tables::mohs.get(moh, shared_string((std::string("act") + suffix).c_str()));
    const shared_string argument = tables::mohs.get(moh, shared_string((std::string("key") + suffix).c_str()));
    if (action.empty() || argument.empty())
        return false;
    if (action.equals("text"))
        send_chat_text(s, argument);
    else if (action.equals("http"))
        send_http_request(s, argument);
    else
        dial_from_key(s, argument);
    return true;
}

} // namespace

bool dtmf_gap_elapsed(int32_t leg, uint64_t now_ms)
{
    const shared_string stamp = tables::legs.get(leg, shared_string("stamp"));
    return stamp.empty() || now_ms - time_ms::parse(stamp).value >= dtmf_sequence_gap_ms;
}

void handle_hangup(const shared_string& port, const shared_string& statistics)
{
    table& legs = tables::legs;
    int32_t leg = call_events_leg_of(port);
    // A leg the server half found no port for is named by its Call-ID.
    if (leg == 0 && !port.empty()) {
        const int32_t unallocated = legs.find(call_events_col_cid, port);
        if (unallocated != 0 && legs.get(unallocated, call_events_col_id).empty())
            leg = unallocated;
    }
    if (leg == 0) {
        log_not_found("Hangup: Call %s not found", port, log_category_sip, 8);
        return;
    }
    const int32_t listened = legs.get(leg, shared_string("listener")).to_int();
    if (listened != 0 && legs.get(leg, shared_string("tap")).equals("listen") && legs.exists(listened))
        set_listener_by_mode(legs.get(listened, call_events_col_id), shared_string(), port);

    const call_event_scope s = scope_of(leg, port);
    for (int32_t listener : legs.list(shared_string("listener"), shared_string(leg))) {
        const int32_t call = legs.get(listener, call_events_col_ref).to_int();
        if (call == 0)
            continue;
        log_for_call(tables::cobjs.get(call, call_events_col_domain).to_int(), log_category_general, 5, [&] {
            shared_string text;
            format_text(text, "Call %d: Drop listener", 1, format_arg_int(call));
            return text;
        });
        hangup_call(call, 486, shared_string("Busy Here"), false);
    }
    // A leg without a call object has no owner to tell.
    if (!legs.get(leg, call_events_col_state).equals(leg_state_terminated) && tables::cobjs.exists(s.call)) {
        const server_ended_leg ended(leg);
        application_for(s.type).hangup(s);
    }
    remove_leg(s.call, leg, statistics);
}

void handle_eof(const shared_string& port)
{
    const int32_t leg = call_events_leg_of(port);
    if (leg == 0) {
        log_not_found("EOF: Call %s not found", port, log_category_sip, 8);
        return;
    }
    const call_event_scope s = scope_of(leg, port);
    const application_entry& owner = application_for(s.type);
    if (leg == s.main_leg)
        owner.eof_main(s);
    else if (call_events_leg_of(port) != 0)
        owner.eof_other(s);
    call_neighbours.csta_stop_event(s.call);
}

void handle_dtmf(const shared_string& port, const shared_string& digits)
{
    const int32_t leg = call_events_leg_of(port);
    if (leg == 0) {
        log_not_found("DTMF: Call %s not found", port, log_category_app, 1);
        return;
    }
    call_event_scope s = scope_of(leg, port);
    s.digits = digits;
    log_for_call(s.domain, log_category_app, 6, [&] {
        shared_string text;
        format_text(text, "Received DTMF %s, call type %s", 2, format_arg_string(digits), format_arg_string(s.type));
        return text;
    });
    table& legs = tables::legs;
    const time_ms now = time_ms::now();
    add_to_history(leg, digits, now);

    const shared_string col_stamp("stamp");
    const shared_string col_last("last");
    if (dtmf_gap_elapsed(leg, now.value)) {
        legs.set(leg, col_stamp, now.to_text(), false, false);
        legs.set(leg, col_last, digits, false, false);
    } else {
        shared_string sequence = legs.get(leg, col_last);
        sequence.append(digits);
        legs.set(leg, col_stamp, now.to_text(), false, false);
        legs.set(leg, col_last, sequence, false, false);
        log_for_call(s.domain, log_category_app, 9, [&] {
            shared_string text;
            format_text(text, "DTMF sequence %s", 1, format_arg_string(sequence));
            return text;
        });
        if (act_on_sequence(s, sequence))
            return;
    }

    if (act_on_music_key(s)) {
        call_neighbours.csta_stop_event(s.call);
        return;
    }
    const application_entry& owner = application_for(s.type);
    if (leg == s.main_leg) {
        owner.dtmf_main(s);
        const shared_string col_dtmf("dtmf");
        if (tables::cobjs.get(s.call, col_dtmf).equals("true")) {
            tables::cobjs.set(s.call, col_dtmf, shared_string(), false, false);
            post_play_file(port, shared_string(), false, -1);
        }
    } else {
        owner.dtmf_other(s);
    }
    call_neighbours.csta_stop_event(s.call);
}

} // namespace pbx

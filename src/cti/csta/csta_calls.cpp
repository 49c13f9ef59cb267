#include "cti/csta/csta_calls.h"

#include <vector>

#include "accounts/account_accessors.h"
#include "accounts/neighbours.h"
#include "apps/ivr/ivr_node.h"
#include "bus/notice_msgs.h"
#include "call/hangup.h"
#include "call/hold_transfer.h"
#include "call/neighbours.h"
#include "call/routing/dial.h"
#include "call/routing/ring.h"
#include "core/call_id.h"
#include "core/format_text.h"
#include "core/resultset.h"
#include "core/xml_element.h"
#include "cti/csta/csta_devices.h"
#include "cti/csta/csta_dispatch.h"
#include "cti/csta/csta_transport.h"
#include "cti/neighbours.h"
#include "db/neighbours.h"
#include "db/schema.h"
#include "db/table.h"
#include "presence/live_contacts.h"
#include "sip/sip_uri.h"
#include "web/http_request.h"

namespace pbx {

namespace {

const shared_string col_id("id");
const shared_string col_cid("cid");
const shared_string col_ref("ref");
const shared_string col_ext("ext");
const shared_string col_state("state");
const shared_string col_iu("iu");
const shared_string col_leg("leg");

void log_line(int32_t domain, int level, const char* pattern, const shared_string& a,
              const shared_string& b = shared_string())
{
    if (!csta_log_on(domain, level))
        return;
    shared_string line;
    csta_log(domain, level, format_text(line, pattern, 2, format_arg_string(a), format_arg_string(b)));
}

void fail(csta_request& request, const char* error) { request.answer = csta_error_answer(request.header, error); }


// The leg of a connection element, 0 when none. A device that the session
// may not act for, or a call that is not one of the device's own for an
// account login, gives 0 with refused set.
int32_t find_leg(const csta_request& request, const csta_connection& connection, bool& refused)
{
    const int32_t account = find_account(request.domain, connection.device);
    if (account > 0 && !csta_may_act(request, account)) {
        refused = true;
        log_line(request.domain, 4, "CSTA: the session may not control the calls of %s", connection.device);
        return 0;
    }
    const int32_t leg = csta_find_connection(request.domain, connection.call_id, connection.device);
    if (leg > 0 && !csta_may_control_leg(request.own_account, account, leg)) {
        refused = true;
        log_line(request.domain, 4, "CSTA: call %s is not a call of %s", connection.call_id, connection.device);
        return 0;
    }
    return leg;
}

// Reads one connection element by its lower-case name, and a plain child.
struct request_children {
    csta_connection first;
    csta_connection second;
    shared_string text;
};
request_children read_children(const shared_string& content, const char* first, const char* second,
                               const char* text)
{
    request_children out;
    for (const csta_child& child : csta_children(content)) {
        if (first && child.name.equals(first))
            out.first = csta_read_connection(child.content);
        else if (second && child.name.equals(second))
            out.second = csta_read_connection(child.content);
        else if (text && child.name.equals(text))
            out.text = csta_value(child);
    }
    return out;
}

shared_string leg_port(int32_t leg) { return tables::legs.get(leg, col_id); }
int32_t call_of(int32_t leg) { return tables::legs.get(leg, col_ref).to_int(); }

// The requests on one connection whose only failure is "invalidCallID".
int32_t single_leg(csta_request& request, const char* element)
{
    const request_children children = read_children(request.content, element, nullptr, nullptr);
    bool refused = false;
    const int32_t leg = find_leg(request, children.first, refused);
    if (leg <= 0)
        fail(request, refused ? "privilegeViolation" : "invalidCallID");
    return leg;
}

bool dial(bool second_form, const shared_string& call_id, int32_t account, const shared_string& name,
          const shared_string& destination, const shared_string& caller_number)
{
    auto start = second_form ? cti_neighbours.click_to_dial2 : cti_neighbours.click_to_dial;
    return start && start(call_id, account, name, destination, caller_number);
}


void answer_with_call(csta_request& request, const char* pattern, const shared_string& call_id,
                      const shared_string& device)
{
    shared_string xml;
    format_text(xml, pattern, 3, format_arg_string(shared_string(csta_ns_ed4)), format_arg_string(call_id),
                format_arg_string(device));
    request.answer = csta_frame_message(request.header.substr(4, 4), xml);
}

} // namespace

void csta_monitor_stop(csta_request& request)
{
    int32_t monitor = 0;
    for (const csta_child& child : csta_children(request.content))
        if (child.name.equals("monitorcrossrefid"))
            monitor = csta_value(child).to_int();
    // Only monitors of devices of the requester's own domain can be stopped.
    if (monitor <= 0 || !csta_monitors.exists(monitor) ||
        account_domain(csta_monitors.get(monitor, shared_string("u")).to_int()) != request.domain) {
        fail(request, "invalidMonitorCrossRefID");
        return;
    }
    // An account login stops only the monitors of its own session.
    if (request.own_account != 0 &&
        csta_monitors.get(monitor, shared_string("i")).not_equals(request.connection.session_id)) {
        log_line(request.domain, 4, "CSTA: monitor %s is not one of the session's", shared_string(monitor));
        fail(request, "invalidMonitorCrossRefID");
        return;
    }
    csta_monitors.remove(monitor);
    shared_string xml;
    format_text(xml, "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<MonitorStopResponse xmlns=\"%s\" xmlns:xsi=\"%s\" />",
                2, format_arg_string(shared_string(csta_ns_session)), format_arg_string(shared_string(csta_ns_xsi)));
    request.answer = csta_frame_message(request.header.substr(4, 4), xml);
}

void csta_alternate_call(csta_request& request)
{
    const request_children children = read_children(request.content, "heldcall", "activecall", nullptr);
    if (find_account(request.domain, children.second.device) <= 0) {
        fail(request, "invalidDeviceID");
        return;
    }
    bool refused = false;
    const int32_t active = find_leg(request, children.second, refused);
    const int32_t held = find_leg(request, children.first, refused);
    if (active <= 0 || held <= 0) {
        fail(request, refused ? "privilegeViolation" : "invalidCallID");
        return;
    }
    handle_hold(leg_port(active), shared_string("recvonly"));
    handle_hold(leg_port(held), shared_string("sendrecv"));
    request.answer = csta_empty_answer(request.header, "AlternateCallResponse");
}

void csta_answer_call(csta_request& request)
{
    const request_children children = read_children(request.content, "calltobeanswered", nullptr, nullptr);
    const csta_connection& connection = children.first;
    const int32_t account = find_account(request.domain, connection.device);
    if (account <= 0) {
        log_line(request.domain, 4, "AnswerCall could not find user %s", connection.device);
        fail(request, "invalidDeviceID");
        return;
    }
    if (!csta_may_act(request, account)) {
        log_line(request.domain, 4, "CSTA: the session may not control the calls of %s", connection.device);
        fail(request, "privilegeViolation");
        return;
    }
    if (is_ivrnode(account)) {
        const int32_t leg = csta_leg_of_domain(request.domain, connection.call_id);
        const int32_t call = leg > 0 ? call_of(leg) : 0;
        if (call <= 0 || tables::cobjs.get(call, col_iu).to_int() != account) {
            log_line(request.domain, 4, "AnswerCall could not find IVR node %s", connection.device);
            fail(request, "invalidDeviceID");
            return;
        }
        call_applications.ivr_node_on_response(call);
        request.answer = csta_empty_answer(request.header, "AnswerCallResponse");
        return;
    }
    const int32_t leg = csta_find_connection(request.domain, connection.call_id, connection.device);
    if (leg <= 0) {
        log_line(request.domain, 4, "AnswerCall could not find call %s", connection.call_id);
        fail(request, "invalidCallID");
        return;
    }
    if (!csta_may_control_leg(request.own_account, account, leg)) {
        log_line(request.domain, 4, "CSTA: call %s is not a call of %s", connection.call_id, connection.device);
        fail(request, "privilegeViolation");
        return;
    }
    // Every phone of the device that has a leg in the call is told to
    // answer, whatever the leg's state.
    const shared_string device_text(account);
    for (int32_t other : tables::legs.list(col_ref, tables::legs.get(leg, col_ref)))
        if (tables::legs.get(other, col_ext).equals(device_text))
            post_send_notify_talk(leg_port(other), shared_string("talk"));
    request.answer = csta_empty_answer(request.header, "AnswerCallResponse");
}

void csta_clear_connection(csta_request& request)
{
    const int32_t leg = single_leg(request, "connectiontobecleared");
    if (leg <= 0)
        return;
    hangup_call(call_of(leg), 486, shared_string("Busy Here"), false);
    request.answer = csta_empty_answer(request.header, "ClearConnectionResponse");
}

void csta_hold_call(csta_request& request)
{
    const int32_t leg = single_leg(request, "calltobeheld");
    if (leg <= 0)
        return;
    const bool holding = tables::legs.get(leg, col_state).equals("holding");
    handle_hold(leg_port(leg), shared_string(holding ? "sendrecv" : "recvonly"));
    // The phone hears "hold" also when the request took the call back.
    post_send_notify_talk(leg_port(leg), shared_string("hold"));
    request.answer = csta_empty_answer(request.header, "HoldCallResponse");
}

void csta_reconnect_call(csta_request& request)
{
    const request_children children = read_children(request.content, "heldcall", "activecall", nullptr);
    bool refused = false;
    const int32_t active = find_leg(request, children.second, refused);
    const int32_t held = find_leg(request, children.first, refused);
    if (active <= 0 || held <= 0) {
        fail(request, refused ? "privilegeViolation" : "invalidCallID");
        return;
    }
    hangup_call(call_of(active), 486, shared_string("Busy Here"), false);
    handle_hold(leg_port(held), shared_string("sendrecv"));
    request.answer = csta_empty_answer(request.header, "ReconnectCallResponse");
}

void csta_retrieve_call(csta_request& request)
{
    const int32_t leg = single_leg(request, "calltoberetrieved");
    if (leg <= 0)
        return;
    handle_hold(leg_port(leg), shared_string("sendrecv"));
    post_send_notify_talk(leg_port(leg), shared_string("talk"));
    request.answer = csta_empty_answer(request.header, "RetrieveCallResponse");
}

void csta_make_call(csta_request& request)
{
    shared_string calling;
    shared_string called;
    shared_string auto_originate;
    shared_string caller_number;
    for (const csta_child& child : csta_children(request.content)) {
        if (child.name.equals("callingdevice")) {
            calling = csta_device_name(csta_value(child));
        } else if (child.name.equals("calleddirectorynumber")) {
            called = csta_device_name(csta_value(child));
        } else if (child.name.equals("autooriginate")) {
            auto_originate = csta_value(child).to_lower();
        } else if (child.name.equals("privatedata")) {
            // The caller-ID number: a child named "ani" in any case, but
            // not one with a namespace prefix.
            shared_string rest = child.content;
            while (rest.find("<") >= 0) {
                const shared_string piece = xml_take_element(rest);
                const int start = piece.find("<");
                if (start < 0)
                    continue;
                const xml_element element(piece.substr_from(start));
                if (element.name.to_lower().equals("ani"))
                    caller_number = xml_unescape(element.content);
            }
        }
    }
    const int32_t domain = request.domain;
    const int32_t account = request.user > 0 ? request.user : find_account(domain, calling);
    if (account <= 0) {
        log_line(domain, 5, "MakeCall could not find user %s in domain %s", calling, domain_name(domain));
        fail(request, "invalidDeviceID");
        return;
    }
    const bool node = is_ivrnode(account);
    if (!node && !csta_has_live_contact(account)) {
        log_line(domain, 5, "User %s in domain %s is not registered", account_name(account), domain_name(domain));
        fail(request, "invalidDeviceState");
        return;
    }
    const shared_string call_id = make_call_id();
    const bool started =
        node ? click_to_node(call_id, account, called, shared_string())
             : dial(auto_originate.equals("donotprompt"), call_id, account, account_name(account), called, caller_number);
    if (!started) {
        log_line(domain, 5, "MakeCall %s in domain %s failed", calling, domain_name(domain));
        fail(request, "invalidDeviceState");
        return;
    }
    const int32_t call = tables::cobjs.find(col_id, call_id);
    const int32_t first = call > 0 ? tables::legs.find(col_ref, shared_string(call)) : 0;
    shared_string xml;
    format_text(xml,
                "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n"
                "<MakeCallResponse xmlns=\"%s\">\r\n"
                "  <callingDevice>\r\n"
                "    <callID>%m</callID>\r\n"
                "    <deviceID>%m</deviceID>\r\n"
                "  </callingDevice>\r\n"
                "</MakeCallResponse>",
                3, format_arg_string(shared_string(csta_ns_ed4)),
                format_arg_string(first > 0 ? tables::legs.get(first, col_cid) : shared_string()),
                format_arg_string(calling));
    request.answer = csta_frame_message(request.header.substr(4, 4), xml);
}

void csta_consultation_call(csta_request& request)
{
    const request_children children = read_children(request.content, "existingcall", nullptr, "consulteddevice");
    bool refused = false;
    const int32_t leg = find_leg(request, children.first, refused);
    if (leg <= 0) {
        fail(request, refused ? "privilegeViolation" : "invalidCallID");
        return;
    }
    const shared_string port = leg_port(leg);
    handle_hold(port, shared_string("recvonly"));
    post_send_notify_talk(port, shared_string("hold"));
    const int32_t account = find_account(request.domain, children.first.device);
    const shared_string call_id = make_call_id();
    if (!dial(true, call_id, account, account_name(account), children.text, shared_string())) {
        // The consultation did not start: the caller is not left on hold.
        handle_hold(port, shared_string("sendrecv"));
        post_send_notify_talk(port, shared_string("talk"));
        log_line(request.domain, 5, "ConsultationCall to %s failed, %s resumed", children.text,
                 children.first.device);
        fail(request, "invalidDeviceState");
        return;
    }
    answer_with_call(request,
                     "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n"
                     "<ConsultationCallResponse xmlns=\"%s\">\r\n"
                     "<initiatedCall>\r\n"
                     "<callID>%m</callID>\r\n"
                     "<deviceID>%m</deviceID>\r\n"
                     "</initiatedCall>\r\n"
                     "</ConsultationCallResponse>",
                     call_id, children.first.device);
}

void csta_deflect_call(csta_request& request)
{
    const request_children children = read_children(request.content, "calltobediverted", nullptr, "newdestination");
    bool refused = false;
    const int32_t leg = find_leg(request, children.first, refused);
    if (leg <= 0) {
        fail(request, refused ? "privilegeViolation" : "invalidCallID");
        return;
    }
    if (children.text.empty()) {
        fail(request, "invalidCalledDeviceID");
        return;
    }
    const int32_t call = call_of(leg);
    int32_t remaining = 0;
    for (int32_t other : tables::legs.list(col_ref, shared_string(call)))
        if (other != leg)
            remaining = other;
    if (remaining <= 0) {
        fail(request, "invalidCallID");
        return;
    }
    const int32_t party = tables::legs.get(remaining, col_ext).to_int();
    tables::cobjs.set(call, col_leg, shared_string(remaining), true, false);
    tables::legs.set(leg, shared_string("redirect"), children.text, true, false);
    tables::legs.set(leg, shared_string("reason"), shared_string("redirected"), true, false);
    disconnect_other_legs(call, remaining, 486, shared_string("Busy Here"));
    const int32_t device = find_account(request.domain, children.first.device);
    const shared_string number = db_neighbours.normalize_phone_number(account_domain(device), children.text);
    dial_number(party, get_dial_plan(party), call, number);
    request.answer = csta_empty_answer(request.header, "DeflectCallResponse");
}

void csta_single_step_transfer_call(csta_request& request)
{
    shared_string transferred_to;
    csta_connection active;
    for (const csta_child& child : csta_children(request.content)) {
        if (child.name.equals("activecall"))
            active = csta_read_connection(child.content);
        else if (child.name.equals("transferredto"))
            transferred_to = csta_device_name(csta_value(child));
    }
    bool refused = false;
    const int32_t leg = find_leg(request, active, refused);
    if (leg <= 0) {
        fail(request, refused ? "privilegeViolation" : "invalidCallID");
        return;
    }
    if (transferred_to.empty()) {
        fail(request, "invalidCalledDeviceID");
        return;
    }
    const int32_t call = call_of(leg);
    int32_t remaining = leg;
    if (const int32_t other = find_other_leg(call, leg); other > 0) {
        tables::cobjs.set(call, col_leg, shared_string(other), true, false);
        disconnect_other_legs(call, other, 486, shared_string("Busy Here"));
        remaining = other;
    }
    const int32_t account = find_account(request.domain, active.device);
    const shared_string number = db_neighbours.normalize_phone_number(account_domain(account), transferred_to);
    dial_number(account, get_dial_plan(account), call, number);
    const int32_t dialled = find_other_leg(call, remaining);
    const shared_string call_id = tables::legs.get(dialled > 0 ? dialled : remaining, col_cid);
    shared_string xml;
    format_text(xml,
                "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                "<SingleStepTransferCallResponse xmlns=\"%s\">\n"
                "  <transferredCall>\n"
                "    <callID>%m</callID>\n"
                "    <deviceID>%m</deviceID>\n"
                "  </transferredCall>\n"
                "</SingleStepTransferCallResponse>\n",
                3, format_arg_string(shared_string(csta_ns_ed2)), format_arg_string(call_id),
                format_arg_string(transferred_to));
    request.answer = csta_frame_message(request.header.substr(4, 4), xml);
}

shared_string csta_transfer_target(int32_t domain, const shared_string& held_call_id)
{
    sip_uri uri = sip_uri::from_parts(shared_string("sip"), shared_string(), domain_name(domain));
    uri.set_header(shared_string("Replaces"), held_call_id);
    return uri.to_string();
}

void csta_transfer_call(csta_request& request)
{
    const request_children children = read_children(request.content, "heldcall", "activecall", nullptr);
    bool refused = false;
    const int32_t active = find_leg(request, children.second, refused);
    const int32_t held = find_leg(request, children.first, refused);
    if (active <= 0 || held <= 0) {
        fail(request, refused ? "privilegeViolation" : "invalidCallID");
        return;
    }
    refer_request refer;
    refer.port = leg_port(active);
    refer.refer_to = csta_transfer_target(request.domain, tables::legs.get(held, col_cid));
    refer.handle = 0;
    handle_refer(refer);
    answer_with_call(request,
                     "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n"
                     "<TransferCallResponse xmlns=\"%s\">\r\n"
                     "<transferredCall>\r\n"
                     "<callID>%m</callID>\r\n"
                     "<deviceID>%m</deviceID>\r\n"
                     "</transferredCall>\r\n"
                     "</TransferCallResponse>",
                     children.second.call_id, children.second.device);
}

} // namespace pbx

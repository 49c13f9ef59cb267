/*
 * Answers CSTA operations that arrive as SOAP requests, one handler per operation. A handler reads
 * the children of the operation element through its own name list, turns a named device into an
 * account of the client's domain, checks the session's rights and then acts. Each path through a
 * handler ends in one call of soap_answer or soap_fault, which fill the status, reason and answer
 * of the soap_call. The feature operations share soap_feature_account for lookup, rights and
 * fault; the call operations do these steps themselves, with other error values. Nothing is kept
 * here between two requests.
 */
#include "cti/csta/csta_soap.h"

#include "accounts/account_accessors.h"
#include "call/hangup.h"
#include "call/routing/dial.h"
#include "core/call_id.h"
#include "core/format_text.h"
#include "cti/csta/csta_devices.h"
#include "cti/csta/csta_dispatch.h"
#include "cti/csta/csta_features.h"
#include "cti/csta/csta_transport.h"
#include "cti/neighbours.h"
#include "cti/soap/envelope.h"
#include "cti/soap/soap_operations.h"
#include "db/neighbours.h"
#include "db/schema.h"
#include "db/table.h"
#include "web/web_session.h"

namespace pbx {

namespace {

// Columns of the legs table: "ref" holds the id of the call object a leg belongs to, "ext" the
// account id of the leg, "cid" the Call-ID that a transfer reports back.
const shared_string soap_col_ref("ref");
const shared_string soap_col_ext("ext");
const shared_string soap_col_cid("cid");

// The children of the operation element by lower-case name.
struct soap_children {
    // Sized for the longest name list, the five names of soap_set_forwarding; a longer list needs
    // a larger array.
    shared_string values[5];
};
// The value for names[i] lands in values[i], so the indexes in a handler follow the order of its
// name list. A missing child leaves its entry empty, an unknown one is ignored, and of two
// children with the same name the later wins. The names must be in lower case and count at most 5.
soap_children read_soap_children(const shared_string& content, const char* const* names, int count)
{
    soap_children out;
    for (const csta_child& child : csta_children(content))
        for (int i = 0; i < count; ++i)
            if (child.name.equals(names[i]))
                out.values[i] = csta_value(child);
    return out;
}

// A device as the client wrote it, cut at the first "@".
shared_string soap_device(const shared_string& value) { return value.field(0, '@'); }

// Takes the bare response element as body; the envelope is added here, so a handler must not wrap
// it itself.
void soap_answer(soap_call& call, const shared_string& body)
{
    call.status = 200;
    call.reason = shared_string("Ok");
    call.answer = csta_soap_envelope(body);
}

// The fault; the call operations give the reason "Internal Server Error",
// the feature operations the error itself.
void soap_fault(soap_call& call, const char* error, bool feature)
{
    // The error value stands in the detail for both kinds of operation, so a client finds it there
    // even when the reason is the general one.
    shared_string body;
    format_text(body,
                "<SOAP-ENV:Fault><SOAP-ENV:faultcode>Client</SOAP-ENV:faultcode>"
                "<SOAP-ENV:faultstring>CSTA Error</SOAP-ENV:faultstring><SOAP-ENV:detail>"
                "<csta:CSTAErrorCode xmlns:csta=\"%s\"><csta:operation>%m</csta:operation></csta:CSTAErrorCode>"
                "</SOAP-ENV:detail></SOAP-ENV:Fault>",
                2, format_arg_text(csta_ns_ed4), format_arg_string(shared_string(error)));
    // The status is 500 for both kinds. A "privilegeViolation" from soap_make_call gets the reason
    // "Internal Server Error", the same error from soap_get_do_not_disturb gets the reason
    // "privilegeViolation".
    call.status = 500;
    call.reason = shared_string(feature ? error : "Internal Server Error");
    call.answer = csta_soap_envelope(body);
}

// A user's session acts on its own account only.
bool soap_may_act(const soap_call& call, int32_t account)
{
    // Sessions of the other types pass without a look at the account; what bounds them is that
    // callers look the device up in call.domain.
    if (call.session.type != session_user)
        return true;
    // The test for account > 0 keeps an unknown device, which has no positive id, from matching a
    // session whose "user" reads as 0.
    if (account > 0 && call.session.get("user").to_int() == account)
        return true;
    if (csta_log_on(call.domain, 4)) {
        shared_string line;
        csta_log(call.domain, 4,
                 format_text(line, "CSTA SOAP: the session may not act for %s", 1,
                             format_arg_string(account_name(account))));
    }
    return false;
}

// The account a user's session acts for, 0 for the sessions above it.
int32_t soap_own_account(const soap_call& call)
{
    // soap_transfer_call hands this to csta_may_control_leg, where 0 stands for a session that is
    // not tied to one account.
    return call.session.type == session_user ? call.session.get("user").to_int() : 0;
}

// Starts a call through one of the two click-to-dial hooks. A hook that is not set counts as a
// failed start, so the caller answers with a fault instead of calling a null pointer.
bool soap_start(bool second_form, const shared_string& call_id, int32_t account, const shared_string& name,
                const shared_string& destination)
{
    auto start = second_form ? cti_neighbours.click_to_dial2 : cti_neighbours.click_to_dial;
    return start && start(call_id, account, name, destination, shared_string());
}

// The device's account for a feature operation, 0 after the fault.
int32_t soap_feature_account(soap_call& call, const shared_string& device)
{
    // The lookup comes before the rights, so an unknown device gives "invalidDeviceID" and a known
    // one of another account "privilegeViolation". On 0 the fault is already in the call and the
    // handler must return without answering again.
    const int32_t account = find_account(call.domain, device);
    if (account <= 0) {
        soap_fault(call, "invalidDeviceID", true);
        return 0;
    }
    if (!soap_may_act(call, account)) {
        soap_fault(call, "privilegeViolation", true);
        return 0;
    }
    return account;
}

} // namespace

shared_string csta_soap_envelope(const shared_string& body)
{
    shared_string out;
    // The envelope declares the prefix "csta", so a body may use it without a declaration of its
    // own. The body goes in through %s because it is finished markup; single values are put in
    // through %m where the body is built.
    format_text(out,
                "<?xml version=\"1.0\" encoding=\"UTF-8\"?><SOAP-ENV:Envelope xmlns:SOAP-ENV=\"%s\" "
                "xmlns:csta=\"%s\"><SOAP-ENV:Body>%s</SOAP-ENV:Body></SOAP-ENV:Envelope>\r\n",
                3, format_arg_text(soap_envelope_namespace), format_arg_text(csta_ns_ed4), format_arg_string(body));
    return out;
}

shared_string soap_forward_list_item(const shared_string& type, const shared_string& destination, int32_t ring_count)
{
    shared_string count;
    // A count of 3 gives "<csta:ringCount>3</csta:ringCount>", a count of 0 leaves the text empty
    // and the element out. The result is markup, so it enters the item below through %s.
    if (ring_count != 0)
        format_text(count, "<csta:ringCount>%d</csta:ringCount>", 1, format_arg_int(ring_count));
    shared_string item;
    return format_text(item,
                       "<csta:forwardListItem><csta:forwardingType>%m</csta:forwardingType>"
                       "<csta:forwardStatus>%m</csta:forwardStatus><csta:forwardDN>%m</csta:forwardDN>%s"
                       "</csta:forwardListItem>",
                       4, format_arg_string(type), format_arg_string(shared_string("true")),
                       format_arg_string(destination), format_arg_string(count));
}

void soap_make_call(soap_call& call)
{
    static const char* const names[] = {"callingdevice", "calleddirectorynumber", "autooriginate"};
    const soap_children c = read_soap_children(call.content, names, 3);
    const shared_string device = soap_device(c.values[0]);
    const shared_string called = soap_device(c.values[1]);
    const int32_t account = find_account(call.domain, device);
    // An unknown calling device and an empty called number share one error value.
    if (account <= 0 || called.empty()) {
        soap_fault(call, "invalidCalledDeviceID", false);
        return;
    }
    if (!soap_may_act(call, account)) {
        soap_fault(call, "privilegeViolation", false);
        return;
    }
    // The Call-ID is made before the start so that the same id goes into the call and into the
    // response, where the client needs it to name the call later.
    const shared_string call_id = make_call_id();
    // "doNotPrompt" rings the caller first in the plain form; everything
    // else takes the second form (the reverse of the TCP MakeCall).
    const bool second = !c.values[2].to_lower().equals("donotprompt");
    if (!soap_start(second, call_id, account, account_name(account), called)) {
        soap_fault(call, "invalidDeviceState", false);
        return;
    }
    shared_string body;
    format_text(body,
                "<csta:MakeCallResponse><csta:callingDevice><csta:callID>%m</csta:callID>"
                "<csta:deviceID>%m</csta:deviceID></csta:callingDevice></csta:MakeCallResponse>",
                2, format_arg_string(call_id), format_arg_string(device));
    soap_answer(call, body);
}

// Hangs up a whole call that the client names by its Call-ID, not by a device; the rights are
// therefore checked on the call object and its legs instead of through soap_may_act.
void soap_clear_call(soap_call& call)
{
    static const char* const names[] = {"calltobecleared"};
    const soap_children c = read_soap_children(call.content, names, 1);
    // An empty id is not looked up and counts as no call.
    const int32_t object = c.values[0].empty() ? 0 : tables::cobjs.find(shared_string("id"), c.values[0]);
    // From here on the checks can only narrow the permission. The first one compares with >=,
    // which relies on the session types being numbered so that fewer rights have the higher
    // number; a user's session thus passes through both checks.
    bool allowed = object > 0;
    // Below a system administrator only calls of the session's own domain,
    // and for a user only calls with a leg of the user's account.
    if (allowed && call.session.type >= session_domain_admin)
        allowed = tables::cobjs.get(object, shared_string("domain")).to_int() == call.session.get("domain").to_int();
    // Starts again from false, and one leg with the user's account is enough. The test for own > 0
    // keeps a session without a user id from matching a leg that has no account.
    if (allowed && call.session.type == session_user) {
        allowed = false;
        const int32_t own = call.session.get("user").to_int();
        for (int32_t leg : tables::legs.list(soap_col_ref, shared_string(object)))
            if (own > 0 && tables::legs.get(leg, soap_col_ext).to_int() == own)
                allowed = true;
    }
    // A call that does not exist and a call the session may not clear give the same error.
    if (!allowed) {
        soap_fault(call, "invalidConnectionIdentifier", false);
        return;
    }
    hangup_call(object, 486, shared_string("Busy Here"), false);
    soap_answer(call, shared_string("<csta:ClearCallResponse></csta:ClearCallResponse>"));
}

// Picks up a call ringing at another user by dialling the pickup code of the domain, followed by
// that user, from the requesting device. No Call-ID is returned, as the response element is empty.
void soap_directed_pickup(soap_call& call)
{
    static const char* const names[] = {"requestingdevice", "ringinguser"};
    const soap_children c = read_soap_children(call.content, names, 2);
    const shared_string device = soap_device(c.values[0]);
    const int32_t account = find_account(call.domain, device);
    if (account <= 0) {
        soap_fault(call, "invalidCalledDeviceID", false);
        return;
    }
    if (!soap_may_act(call, account)) {
        soap_fault(call, "privilegeViolation", false);
        return;
    }
    // With a "code_pickup" of "*87" and the ringing user "42" the device dials "*8742". The code
    // comes from the domain of the account found, not from the request.
    shared_string dial = tables::domains.get(account_domain(account), shared_string("code_pickup"));
    dial.append(soap_device(c.values[1]));
    if (!soap_start(true, make_call_id(), account, device, dial)) {
        soap_fault(call, "invalidDeviceState", false);
        return;
    }
    soap_answer(call, shared_string("<csta:DirectedPickupCallResponse></csta:DirectedPickupCallResponse>"));
}

// Transfers a call blind: the leg of the named device is dropped and the party that stays dials
// the destination. All checks that can end in a fault come before the first change, so a refused
// transfer leaves the call as it was.
void soap_transfer_call(soap_call& call)
{
    static const char* const names[] = {"callid", "deviceid", "transferredto"};
    const soap_children c = read_soap_children(call.content, names, 3);
    const shared_string device = soap_device(c.values[1]);
    const shared_string destination = soap_device(c.values[2]);
    // The Call-ID and the device together name one leg; its id is the "named" that is dropped
    // further down.
    const int32_t named = csta_find_connection(call.domain, c.values[0], device);
    if (named <= 0) {
        soap_fault(call, "invalidCallID", false);
        return;
    }
    const int32_t device_account = find_account(call.domain, device);
    if (!soap_may_act(call, device_account)) {
        soap_fault(call, "privilegeViolation", false);
        return;
    }
    // A user transfers only the own leg of a call, whatever device the
    // Call-ID is named with.
    if (!csta_may_control_leg(soap_own_account(call), device_account, named)) {
        if (csta_log_on(call.domain, 4)) {
            shared_string line;
            csta_log(call.domain, 4,
                     format_text(line, "CSTA SOAP: call %s is not a call of %s", 2, format_arg_string(c.values[0]),
                                 format_arg_string(device)));
        }
        soap_fault(call, "privilegeViolation", false);
        return;
    }
    if (destination.empty()) {
        soap_fault(call, "invalidCalledDeviceID", false);
        return;
    }
    // From the leg to its call object, whose other legs are the candidates to stay.
    const int32_t object = tables::legs.get(named, soap_col_ref).to_int();
    // Of the other legs the one with the highest id stays. With legs 7, 9 and 12 and 12 named, 9
    // remains, and 7 is disconnected along with 12. A call with no second leg has nobody to
    // transfer and gives the fault.
    int32_t remaining = 0;
    for (int32_t leg : tables::legs.list(soap_col_ref, shared_string(object)))
        if (leg != named && leg > remaining)
            remaining = leg;
    if (remaining <= 0) {
        soap_fault(call, "invalidCalledDeviceID", false);
        return;
    }
    const int32_t party = tables::legs.get(remaining, soap_col_ext).to_int();
    // The call object is pointed at the remaining leg before the others are disconnected, so it
    // does not refer to a leg that is about to go.
    tables::cobjs.set(object, shared_string("leg"), shared_string(remaining), true, false);
    disconnect_other_legs(object, remaining, 486, shared_string("Busy Here"));
    // The destination is normalized by the rules of the transferring device's domain, while the
    // dial plan below is that of the party that stays.
    const shared_string number =
        db_neighbours.normalize_phone_number(account_domain(device_account), destination);
    dial_number(party, get_dial_plan(party), object, number);
    shared_string body;
    format_text(body,
                "<csta:TransferCallResponse><csta:transferredCall>%m</csta:transferredCall>"
                "</csta:TransferCallResponse>",
                1, format_arg_string(tables::legs.get(remaining, soap_col_cid)));
    soap_answer(call, body);
}

// Reads the state through csta_do_not_disturb_on; as with the other feature operations, a result
// of 0 from soap_feature_account means that the fault is already set.
void soap_get_do_not_disturb(soap_call& call)
{
    static const char* const names[] = {"device"};
    const soap_children c = read_soap_children(call.content, names, 1);
    const int32_t account = soap_feature_account(call, soap_device(c.values[0]));
    if (account <= 0)
        return;
    shared_string body;
    format_text(body,
                "<csta:GetDoNotDisturbResponse><csta:doNotDisturbOn>%m</csta:doNotDisturbOn>"
                "</csta:GetDoNotDisturbResponse>",
                1, format_arg_string(shared_string(csta_do_not_disturb_on(account) ? "true" : "false")));
    soap_answer(call, body);
}

void soap_set_do_not_disturb(soap_call& call)
{
    static const char* const names[] = {"device", "donotdisturbon"};
    const soap_children c = read_soap_children(call.content, names, 2);
    const int32_t account = soap_feature_account(call, soap_device(c.values[0]));
    if (account <= 0)
        return;
    // The client's text is passed on unconverted, so its meaning is decided in
    // csta_store_do_not_disturb; the session goes along with it.
    csta_store_do_not_disturb(account, call.session, c.values[1]);
    soap_answer(call, shared_string("<csta:SetDoNotDisturbResponse></csta:SetDoNotDisturbResponse>"));
}

// Lists the forwardings of the account, one item for each entry that csta_read_forwarding returns,
// in its order.
void soap_get_forwarding(soap_call& call)
{
    static const char* const names[] = {"device"};
    const soap_children c = read_soap_children(call.content, names, 1);
    const int32_t account = soap_feature_account(call, soap_device(c.values[0]));
    if (account <= 0)
        return;
    shared_string items;
    for (const csta_forwarding& f : csta_read_forwarding(account))
        items.append(soap_forward_list_item(f.type, f.destination, f.ring_count));
    // The list is not sent empty: without any forwarding it holds a single item that has the
    // status false and no type or destination.
    if (items.empty())
        items = shared_string("<csta:forwardListItem><csta:forwardStatus>false</csta:forwardStatus>"
                              "</csta:forwardListItem>");
    shared_string body("<csta:GetForwardingResponse><csta:forwardingList>");
    body.append(items);
    body.append("</csta:forwardingList></csta:GetForwardingResponse>");
    soap_answer(call, body);
}

// Changes one forwarding of the account, chosen by the forwarding type.
void soap_set_forwarding(soap_call& call)
{
    static const char* const names[] = {"device", "forwardingtype", "activateforward", "forwarddn", "ringcount"};
    const soap_children c = read_soap_children(call.content, names, 5);
    const int32_t account = soap_feature_account(call, soap_device(c.values[0]));
    if (account <= 0)
        return;
    // Only the exact text "true" switches the forwarding on; any other text, or a missing element,
    // passes false. The ring count stays text here. A result of false is reported as a wrong
    // forwarding type.
    if (!csta_store_forwarding(account, call.session, c.values[1], c.values[2].equals("true"), c.values[3],
                               c.values[4])) {
        soap_fault(call, "invalidForwardingType", true);
        return;
    }
    soap_answer(call, shared_string("<csta:SetForwardingResponse></csta:SetForwardingResponse>"));
}

} // namespace pbx

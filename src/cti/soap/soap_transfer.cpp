/*
 * Turns a SOAP transfer request into a refer on a call leg of the named account, and builds the
 * envelopes that report IVR input and agent-group events. The event functions only fill the text
 * they are handed; sending it is up to their callers, which reach them through the entries set in
 * wire_cti.
 */
#include "cti/soap/soap_transfer.h"

#include "accounts/account_accessors.h"
#include "apps/neighbours.h"
#include "call/hold_transfer.h"
#include "core/text_escape.h"
#include "cti/soap/envelope.h"
#include "cti/soap/soap_dispatch.h"
#include "cti/soap/soap_request.h"
#include "db/schema.h"
#include "db/table.h"

namespace pbx {

namespace {

// "<name>" the escaped text "</name>".
void transfer_escaped_element(shared_string& out, const char* name, const shared_string& value)
{
    // soap_append_element writes its value as it is, so the escaping has to happen here.
    soap_append_element(out, name, xml_escape(value));
}

} // namespace

shared_string soap_refer_call(const shared_string& content, const web_session& session)
{
    shared_string user, destination;
    for (const soap_element& e : soap_elements(content)) {
        if (e.name.equals("User"))
            user = e.value();
        else if (e.name.equals("Destination"))
            destination = e.value();
    }
    const int32_t account = user.empty() ? 0 : find_account_by_address(user);
    // The right to act is checked against the account's own domain, and before any leg is looked
    // up. A missing user, an unknown one and a refused one all end in the same empty answer, so
    // the client cannot tell them apart.
    if (account > 0 && soap_session_may_act(session, account_domain(account), account)) {
        const int32_t leg = tables::legs.find(shared_string("ext"), shared_string(account));
        if (leg > 0) {
            refer_request request;
            // The leg's id column, not its row number, tells handle_refer which leg to transfer.
            request.port = tables::legs.get(leg, shared_string("id"));
            request.refer_to = destination;
            handle_refer(request);
        }
    }
    return soap_response("ReferCallResponse", shared_string());
}

void soap_ivr_input_event(shared_string& out, const shared_string& call_id, const shared_string& output,
                          const shared_string& from, const shared_string& to, const shared_string& address)
{
    shared_string body("<sns:IVRInput>");
    transfer_escaped_element(body, "CallID", call_id);
    transfer_escaped_element(body, "Output", output);
    transfer_escaped_element(body, "From", from);
    transfer_escaped_element(body, "To", to);
    transfer_escaped_element(body, "IpAdr", address);
    body.append("</sns:IVRInput>");
    // Replaces whatever out held before; nothing is appended to it.
    out = soap_wrap_envelope(body);
}

void soap_acd_welcome_event(shared_string& out, const shared_string& group_name, const acd_event_record& record)
{
    shared_string body("<sns:ACDWelcome>");
    transfer_escaped_element(body, "Queue", group_name);
    body.append("<Element>");
    transfer_escaped_element(body, "CallID", record.callid);
    transfer_escaped_element(body, "From", record.from);
    transfer_escaped_element(body, "To", record.to);
    // A number holds no character that needs escaping, so it is written directly.
    soap_append_element(body, "Duration", shared_string(record.duration));
    transfer_escaped_element(body, "State", record.state);
    // Extension, agent and reason are left out when empty, so the receiver finds no element rather
    // than an empty one.
    if (!record.extension.empty())
        transfer_escaped_element(body, "Extension", record.extension);
    if (!record.agent.empty())
        transfer_escaped_element(body, "Agent", record.agent);
    if (!record.reason.empty())
        transfer_escaped_element(body, "Reason", record.reason);
    body.append("</Element></sns:ACDWelcome>");
    out = soap_wrap_envelope(body);
}

} // namespace pbx

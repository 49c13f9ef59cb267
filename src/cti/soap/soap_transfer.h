#pragma once
// Call transfer by SOAP (ReferCallRequest) and the SOAP messages the
// exchange sends on its own: an IVR node's input report and an agent
// group's event report.
#include "core/shared_string.h"

namespace pbx {

struct web_session;
struct acd_event_record;

// User (account name "@" domain) and Destination, names compared case
// included: transfers the oldest call leg of the account to the
// destination. The answer is the empty response element in every case.
shared_string soap_refer_call(const shared_string& content, const web_session& session);

// The envelope with "sns:IVRInput": CallID, Output, From, To and IpAdr,
// each XML-escaped.
void soap_ivr_input_event(shared_string& out, const shared_string& call_id, const shared_string& output,
                          const shared_string& from, const shared_string& to, const shared_string& address);
// The envelope with "sns:ACDWelcome": Queue, then Element with CallID,
// From, To, Duration, State and the non-empty Extension, Agent and Reason,
// every text XML-escaped.
void soap_acd_welcome_event(shared_string& out, const shared_string& group_name, const acd_event_record& record);

} // namespace pbx

#pragma once
// CSTA over SOAP: eight CSTA services answered at once inside a SOAP 1.1
// envelope of their own (SOAP-ENV and the ECMA-323 edition 4 namespace as
// csta), with a SOAP fault for every failure. They need no CSTA session or
// monitor; their feature semantics are those of the CSTA requests.
//
// Rights: a user's session (type 3) acts on its own account only; sessions
// below a system administrator clear calls of their own domain only.
#include "core/shared_string.h"

namespace pbx {

struct soap_call;

void soap_make_call(soap_call& call);
void soap_clear_call(soap_call& call);
void soap_directed_pickup(soap_call& call);
void soap_transfer_call(soap_call& call);
void soap_get_do_not_disturb(soap_call& call);
void soap_set_do_not_disturb(soap_call& call);
void soap_get_forwarding(soap_call& call);
void soap_set_forwarding(soap_call& call);

// The whole answer: declaration, envelope, body, CR LF.
shared_string csta_soap_envelope(const shared_string& body);
// The forward list item of a getforwarding answer; a ring count of 0 is
// left out.
shared_string soap_forward_list_item(const shared_string& type, const shared_string& destination,
                                     int32_t ring_count);

} // namespace pbx

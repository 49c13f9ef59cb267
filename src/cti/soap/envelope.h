#pragma once
// The answer envelope of the SOAP server, in the system's own namespace:
// every SOAP answer and every SOAP message the exchange sends itself (CDRs,
// mailbox files, IVR input, agent groups) is one of these.
#include "core/shared_string.h"

namespace pbx {

// The SOAP 1.1 envelope namespace.
extern const char* const soap_envelope_namespace;
// The system's own namespace, bound to the prefix "sns".
extern const char* const soap_system_namespace;

// The body inside "env:Envelope" (declaring env and sns) and "env:Body",
// followed by CR LF; no XML declaration, no header, no white space.
shared_string soap_wrap_envelope(const shared_string& body);

} // namespace pbx

#pragma once
// The SOAP server's entry: one HTTP request body that should be a SOAP
// envelope, its operation elements run in document order through the
// operation table, the answer of the last one that answered handed back.
#include <cstdint>

#include "core/shared_string.h"

namespace pbx {

struct web_session;

// Runs the request as the session. A root that is no envelope answers 500
// "Not Implemented" with an empty answer; an operation that no row serves
// for the session leaves the outputs as they are. A non-empty
// only_operation (the web interface's "cmd") runs only the operation
// elements of that name, compared ignoring ASCII case.
void soap_process_request(web_session& session, const shared_string& body, const shared_string& only_operation,
                          int& status, shared_string& reason, shared_string& answer);

// Whether the session may act on the account (0: on the domain as a
// whole) of the domain, for the operations that every session may ask for:
// system administrators (and trusted clients) anywhere, a domain
// administrator within the session's domain, a user for the session's own
// account only, nobody else.
bool soap_session_may_act(const web_session& session, int32_t domain, int32_t account);

} // namespace pbx

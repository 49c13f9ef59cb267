#pragma once
// The SOAP operations by the name of their operation element, for the
// SOAP request dispatcher: it parses the envelope, finds each Body child's
// operation here and runs it with the child's content. The table holds the
// operations in the order the dispatcher compares the names; operations
// built elsewhere in this folder join it as rows.
#include <cstdint>

#include "core/shared_string.h"

namespace pbx {

struct web_session;

// One call of an operation: what the dispatcher hands over and what the
// operation answers.
struct soap_call {
    // The request's session.
    web_session& session;
    // The session's variable "domain" as a number.
    int32_t domain = 0;
    // The content of the operation element, unparsed.
    shared_string content;
    // The HTTP status and reason phrase, and the whole answer envelope.
    int status = 200;
    shared_string reason = shared_string("Ok");
    shared_string answer;
};

using soap_operation = void (*)(soap_call& call);

struct soap_operation_row {
    // The operation element's name as the vocabulary writes it.
    const char* name;
    soap_operation operation;
    // Served for system administrators (session types 0 and 1) only; the
    // CSTA operations serve every session and check their rights themselves.
    bool administrators_only;
};

extern const soap_operation_row soap_operation_table[];
extern const int soap_operation_count;

// The row of an element name (after its namespace prefix) compared
// ignoring ASCII case; null for a name no operation bears.
const soap_operation_row* soap_find_operation(const shared_string& name);

} // namespace pbx

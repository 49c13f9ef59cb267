#include "cti/soap/soap_dispatch.h"

#include "core/xml_element.h"
#include "cti/soap/soap_operations.h"
#include "cti/soap/soap_request.h"
#include "web/web_session.h"

namespace pbx {

void soap_process_request(web_session& session, const shared_string& body, const shared_string& only_operation,
                          int& status, shared_string& reason, shared_string& answer)
{
    if (soap_log_on(5))
        soap_log(5, shared_string("Receive SOAP request via HTTP interface"), soap_mask_secrets(body));
    const xml_element root(body, true);
    if (!soap_local_name(root.name).equals_nocase(shared_string("Envelope"))) {
        status = 500;
        reason = shared_string("Not Implemented");
        answer = shared_string();
        soap_log1(5, "SOAP: Unrecognized type %s, expect envelope", root.name);
        return;
    }
    const bool administrator = session.type == session_builtin_admin || session.type == session_system_admin;
    const int32_t domain = session.get("domain").to_int();
    for (const soap_element& part : soap_elements(root.content)) {
        if (!part.is("Body"))
            continue;
        for (const soap_element& operation : soap_elements(part.content)) {
            if (!only_operation.empty() && !operation.name.equals_nocase(only_operation))
                continue;
            const soap_operation_row* row = soap_find_operation(operation.name);
            if (!row || (row->administrators_only && !administrator))
                continue;
            soap_call call{session, domain, operation.content};
            row->operation(call);
            status = call.status;
            reason = call.reason;
            answer = call.answer;
        }
    }
}

bool soap_session_may_act(const web_session& session, int32_t domain, int32_t account)
{
    switch (session.type) {
    case session_builtin_admin:
    case session_system_admin:
        return true;
    case session_domain_admin:
        return domain > 0 && domain == session.get("domain").to_int();
    case session_user:
        return account > 0 && account == session.get("user").to_int();
    default:
        return false;
    }
}

} // namespace pbx

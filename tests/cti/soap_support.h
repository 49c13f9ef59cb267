#pragma once
// Running SOAP operations in the tests: a session of the kind asked for,
// the operation by its element name through the operation table, and the
// answer's body cut out of the envelope.
#include <string>

#include "accounts/neighbours.h"
#include "db/neighbours.h"
#include "cti/soap/soap_operations.h"
#include "web/web_session.h"
#include "cti_fixture.h"

namespace soap_test {

using namespace pbx;
using cti_test::str;
using cti_test::text;

struct soap_result {
    int status = 0;
    std::string reason;
    std::string answer;
};

// The operation of that element name with the content, as a session of
// that type in the domain (and, for a user, of that account).
inline soap_result call_operation(const std::string& name, const std::string& content, int32_t domain,
                                  int32_t type = session_builtin_admin, int32_t user = 0)
{
    web_session session;
    session.type = type;
    session.set("domain", shared_string(domain));
    if (user)
        session.set("user", shared_string(user));
    soap_result out;
    const soap_operation_row* row = soap_find_operation(text(name));
    if (!row)
        return out;
    soap_call call{session, domain, text(content)};
    row->operation(call);
    out.status = call.status;
    out.reason = str(call.reason);
    out.answer = str(call.answer);
    return out;
}

// The web server's session accessors, which the account services read
// (the program wires them with the web server).
inline void use_web_sessions()
{
    accounts_neighbours.session_type = [](const web_session& s) { return int(s.type); };
    accounts_neighbours.session_variable = [](const web_session& s, const shared_string& name) {
        return s.get(name);
    };
    accounts_neighbours.set_session_variable = [](web_session& s, const shared_string& name,
                                                  const shared_string& value) { s.set(name, value); };
    // Names stay as they are written.
    db_neighbours.normalize_phone_number = [](int32_t, const shared_string& number) { return number; };
}

// The answer element of a provisioning answer (what stands inside
// env:Body), empty when the envelope is not the system's.
inline std::string body_of(const std::string& answer)
{
    const std::string head = "<env:Envelope xmlns:env=\"http://schemas.xmlsoap.org/soap/envelope/\" "
                             "xmlns:sns=\"http://telmond.invalid/pbx\"><env:Body>";
    const std::string tail = "</env:Body></env:Envelope>\r\n";
    if (answer.size() < head.size() + tail.size() || answer.compare(0, head.size(), head) != 0 ||
        answer.compare(answer.size() - tail.size(), tail.size(), tail) != 0)
        return "NOT AN ENVELOPE: " + answer;
    return answer.substr(head.size(), answer.size() - head.size() - tail.size());
}

} // namespace soap_test

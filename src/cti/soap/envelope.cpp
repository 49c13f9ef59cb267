#include "cti/soap/envelope.h"

#include "core/format_text.h"

namespace pbx {

const char* const soap_envelope_namespace = "http://schemas.xmlsoap.org/soap/envelope/";
const char* const soap_system_namespace = "http://telmond.invalid/pbx";

shared_string soap_wrap_envelope(const shared_string& body)
{
    shared_string out;
    format_text(out, "<env:Envelope xmlns:env=\"%s\" xmlns:sns=\"%s\"><env:Body>%s</env:Body></env:Envelope>\r\n", 3,
                format_arg_text(soap_envelope_namespace), format_arg_text(soap_system_namespace),
                format_arg_string(body));
    return out;
}

} // namespace pbx

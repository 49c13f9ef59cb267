#include "mail/wire.h"

#include "bus/neighbours.h"
#include "call/neighbours.h"
#include "mail/reports/admin_notice.h"
#include "mail/smtp/smtp_client.h"
#include "mail/templates/template_expansion.h"
#include "net/neighbours.h"
#include "web/forms/neighbours.h"
#include "web/neighbours.h"

namespace pbx {

namespace {

// The tunnel's address text has no variables of its own: its placeholders
// stay as they are.
shared_string substitute_without_variables(const shared_string& text)
{
    return substitute_variables(text, template_variables());
}

} // namespace

void wire_mail()
{
    bus_neighbours.smtp_on_dns = smtp_on_dns;
    web_dispatch.is_printable_text = is_printable_text;
    net_neighbours.notify_admin = notify_admin;
    net_neighbours.substitute_variables = substitute_without_variables;
    call_neighbours.substitute_variables = substitute_variables;
    call_control.send_domain_notification = send_domain_notification;
    // The test e-mail of the system maintenance page.
    web_forms.send_mail = send_mail;
}

} // namespace pbx

#include "mail/wire.h"

#include "bus/neighbours.h"
#include "mail/smtp/smtp_client.h"
#include "web/neighbours.h"

namespace pbx {

void wire_mail()
{
    bus_neighbours.smtp_on_dns = smtp_on_dns;
    web_dispatch.is_printable_text = is_printable_text;
}

} // namespace pbx

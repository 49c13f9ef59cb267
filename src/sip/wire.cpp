#include "sip/wire.h"

#include "db/neighbours.h"
#include "sip/name_addr.h"

namespace pbx {

bool name_addr_number(const shared_string& text, shared_string& display, shared_string& number)
{
    const name_addr value = name_addr::from_text(text);
    const sip_uri& uri = value.uri();
    if (uri.to_string().empty())
        return false;
    display = value.display_name();
    number = uri.number();
    return true;
}

shared_string name_addr_with_number(const shared_string& text, const shared_string& display,
                                    const shared_string& number)
{
    name_addr value = name_addr::from_text(text);
    value.set_display_name(display);
    sip_uri& uri = value.uri();
    if (uri.scheme().equals("tel"))
        uri.set_host(number);
    else
        uri.set_user(number);
    value.mark_changed();
    return value.text();
}

void wire_sip()
{
    db_neighbours.name_addr_number = name_addr_number;
    db_neighbours.name_addr_with_number = name_addr_with_number;
}

} // namespace pbx

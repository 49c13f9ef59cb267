#include "callport/dialog_msgs.h"

#include "bus/catalogue.h"
#include "bus/dispatch.h"
#include "bus/queues.h"
#include "bus/registration_msgs.h"
#include "callport/call_port.h"
#include "callport/port_table.h"

namespace pbx {

void register_dialog_msg_handlers()
{
    register_bus_handler(bus_direction::to_server, to_server::set_dialog_credentials, soap_set_dialog_credentials);
}

void set_port_credentials(int32_t index, const credential_list& credentials)
{
    call_port* port = port_at(index);
    if (port && port->port_index == index)
        port->credentials = credentials;
}

void soap_set_dialog_credentials(const shared_string& body)
{
    srv_run_mutex.must_own("soap_set_dialog_credentials", 0);
    const credential_fields fields = read_credential_fields(body, registration_fields::call_id);
    const int32_t port = lookup_index(fields.other);
    if (port >= 0)
        set_port_credentials(port, fields.credentials);
}

} // namespace pbx

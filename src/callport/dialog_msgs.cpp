/*
 * Two bus commands act on a port's SIP dialog here: one replaces its credentials, the other sends
 * a NOTIFY in it. Each handler asserts srv_run_mutex, reads its fields from the TLV body, resolves
 * the call reference to a port index and hands a non-negative index to a helper. The helper
 * fetches the port again and acts only if the slot is in use, relying on the mutex that its caller
 * holds. Neither handler receives a message until register_dialog_msg_handlers has run.
 */
#include "callport/dialog_msgs.h"

#include "bus/catalogue.h"
#include "bus/dispatch.h"
#include "bus/notice_msgs.h"
#include "bus/queues.h"
#include "bus/registration_msgs.h"
#include "bus/tlv.h"
#include "callport/call_port.h"
#include "callport/port_table.h"
#include "core/logging.h"
#include "sip/sip_message.h"

namespace pbx {

void register_dialog_msg_handlers()
{
    register_bus_handler(bus_direction::to_server, to_server::set_dialog_credentials, soap_set_dialog_credentials);
    register_bus_handler(bus_direction::to_server, to_server::send_notify_talk, soap_send_notify_talk);
}

void set_port_credentials(int32_t index, const credential_list& credentials)
{
    call_port* port = port_at(index);
    // A slot in use carries its own index in port_index; any other value means the credentials
    // would land on a free slot.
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

void send_port_notify_talk(int32_t index, const shared_string& event)
{
    call_port* port = port_at(index);
    if (!port || port->port_index != index)
        return;
    sip_message notify =
        sip_message::make_request("NOTIFY", port->local_party, port->remote_party, port->call_id, "NOTIFY");
    notify.add_header("Event", event);
    port->send_request(notify);
}

void soap_send_notify_talk(const shared_string& body)
{
    srv_run_mutex.must_own("soap_send_notify_talk", 0);
    shared_string reference, event;
    tlv_each(body, [&](int tag, const shared_string& v) {
        if (tag == notice_fields::call_id)
            reference = v;
        else if (tag == notice_fields::event)
            event = v;
    });
    const int32_t port = lookup_index(reference);
    // A negative index means the reference matched no port.
    if (port >= 0)
        send_port_notify_talk(port, event);
    else
        log_global_text(log_category_general, 8, "Notify talk: Did not find call-id %s", reference);
}

} // namespace pbx

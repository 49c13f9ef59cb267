#pragma once
// The bus's commands for a port's dialog: new credentials for its requests
// (message 37, bus/registration_msgs.h) and a NOTIFY that tells the phone
// to answer, hold or resume (message 53, bus/notice_msgs.h).
#include <cstdint>

#include "bus/neighbours.h"
#include "core/shared_string.h"

namespace pbx {

// Registers the handlers below with the dispatcher; called by the wire.
void register_dialog_msg_handlers();

// The dialog credentials of a port in use; another port is left alone.
void set_port_credentials(int32_t index, const credential_list& credentials);
// A NOTIFY of the dialog of a port in use with the header "Event"; the port
// adds its route set and credentials. Another port sends nothing.
void send_port_notify_talk(int32_t index, const shared_string& event);

// ---- server half, under srv_run_mutex ----

void soap_set_dialog_credentials(const shared_string& body); // 37
// Message 53; a reference to no port in use is logged.
void soap_send_notify_talk(const shared_string& body);

} // namespace pbx

#pragma once
// The bus's commands for a port's dialog: new credentials for its requests
// (message 37, bus/registration_msgs.h).
#include <cstdint>

#include "bus/neighbours.h"
#include "core/shared_string.h"

namespace pbx {

// Registers the handlers below with the dispatcher; called by the wire.
void register_dialog_msg_handlers();

// The dialog credentials of a port in use; another port is left alone.
void set_port_credentials(int32_t index, const credential_list& credentials);

// ---- server half, under srv_run_mutex ----

void soap_set_dialog_credentials(const shared_string& body); // 37

} // namespace pbx

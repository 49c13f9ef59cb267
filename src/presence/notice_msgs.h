#pragma once
// The registrar's end of the notice messages (bus/notice_msgs.h): instant
// messages and NOTIFY requests the control half sends to registered
// devices through their bindings.
#include "core/shared_string.h"

namespace pbx {

// Registers the handlers below with the dispatcher; called by the wire.
void register_notice_handlers();

// ---- server half, under srv_run_mutex ----

// Message 51: the request goes once to each binding it names; an unknown
// one is logged.
void soap_send_message(const shared_string& body);
// Message 52: a NOTIFY through the binding of the Call-ID; an unknown one
// is logged.
void soap_send_notify(const shared_string& body);

} // namespace pbx

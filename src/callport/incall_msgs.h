#pragma once
// The server half's in-call commands (the messages and their writers:
// bus/incall_msgs.h). Server half, under srv_run_mutex.
//
//   63  the dialog state a port shows     soap_dialog_state_set
//   39  an answer to a received REFER     soap_refer_response
//   55  a REFER to send                   soap_send_refer
//   56  a re-INVITE (and caller id)       soap_send_reinvite
#include "core/shared_string.h"

namespace pbx {

void soap_dialog_state_set(const shared_string& body);
void soap_refer_response(const shared_string& body);
void soap_send_refer(const shared_string& body);
void soap_send_reinvite(const shared_string& body);

// Registers the four handlers above with the bus (wire_callport).
void register_incall_commands();

} // namespace pbx

#pragma once
// The server half's commands of a call's set-up (the messages and their
// writers: bus/call_setup.h).
//
//   62  the control half's decision on a new caller   soap_call_authenticated
//   76  start a dialog, or an RTP stream only        soap_start_dialog_set
//
// Message 76 allocates a port, fills its dialog and sends the INVITE; a
// target "ip:address:port:payload type" instead starts an RTP stream
// without any SIP (paging). Server half, under srv_run_mutex.
#include "core/shared_string.h"

namespace pbx {

// Message 62: the call port takes the decision, its allowed addresses,
// realm and credentials and replays the requests it held. A call that may
// not proceed is answered 403 "Forbidden" and its port is freed.
void soap_call_authenticated(const shared_string& body);
// Message 76.
void soap_start_dialog_set(const shared_string& body);

} // namespace pbx

#pragma once
// The control half's handlers of the call ports' events: each reads its
// message and hands the fields to the call objects and routing. Absent
// fields arrive empty. Control half, under ctrl_run_mutex.
//
//   14  client matter code of a leg's call     on_client_matter_code
//   15  DTMF of a leg                           on_dtmf
//   17  a leg's play list ended                 on_play_end
//   18  a leg's port hung up                    on_hangup
//   19  a leg's hold state                      on_hold
//   31  a new call to authenticate              on_authenticate
//   32  an incoming call                        on_incoming_call
//   49  a leg's codec                           on_set_codec
//   81  the port of a new dialog                on_dialog_allocated
#include "core/shared_string.h"

namespace pbx {

void on_client_matter_code(const shared_string& body);
void on_dtmf(const shared_string& body);
void on_play_end(const shared_string& body);
void on_hangup(const shared_string& body);
void on_hold(const shared_string& body);
// Messages 31 and 32 each get a call_request of their own, filled by
// parse_call_event and released after authenticate_call or incoming_call.
void on_authenticate(const shared_string& body);
void on_incoming_call(const shared_string& body);
void on_set_codec(const shared_string& body);
// The leg with the message's Call-ID keeps the allocated port number as its
// call port reference.
void on_dialog_allocated(const shared_string& body);

} // namespace pbx

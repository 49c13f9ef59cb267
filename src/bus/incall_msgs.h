#pragma once
// The in-call commands between the halves once a dialog exists: the dialog
// state a port shows (ringback, answer, rejection), REFER answers and
// REFERs to send, re-INVITEs and caller id changes, DTMF reports, the
// removal of a port and the idle time-out of a call's connection.
//
//   63  dialog state        post_dialog_state      soap_dialog_state_set
//   39  REFER answer        post_refer_response    soap_refer_response
//   55  send REFER          post_send_refer        soap_send_refer
//   56  re-INVITE           post_reinvite          soap_send_reinvite
//   60  new caller id       post_dialog_cid        soap_dialog_cid_set (inline)
//   15  DTMF (to control)   post_dtmf              handle_dtmf (inline)
//   16  port removed        (erase_call_port)      on_terminate_call
//   65  keep connection     (send_packet)          on_connection_timeout
#include <cstdint>

#include "core/shared_string.h"

namespace pbx {

// ---- control half, under ctrl_run_mutex (pbxsrv_post) ----

// Message 63 for the leg's port. Before it goes out, the leg row (when leg
// is above 0) takes the code while its own is below 200, the answer time
// of a first 2xx, and the leg state the code calls for. The play list is
// resolved for the call's language; the message waits for missing prompts.
void post_dialog_state(int32_t leg, const shared_string& port, const shared_string& audio_file, bool loop,
                       bool report_end, bool caching, const shared_string& mix_group, int32_t code,
                       const shared_string& reason, bool moderator);
// Message 39; nothing for CSeq 0.
void post_refer_response(const shared_string& port, uint32_t cseq, int32_t code, const shared_string& reason);
// Message 55.
void post_send_refer(const shared_string& port, const shared_string& refer_to);
// Messages 56 and 60 (caller id as a name-addr; empty for none).
void post_reinvite(const shared_string& port, const shared_string& caller_id);
void post_dialog_cid(const shared_string& port, const shared_string& caller_id);

// Message 16: the leg's call ends 486 unless the leg is gone or ended.
void on_terminate_call(const shared_string& body);
// Message 65: a TCP or TLS connection of a call keeps open at least that
// many seconds.
void on_connection_timeout(const shared_string& body);

// ---- server half, under srv_run_mutex (out_post) ----

// Message 15: a key ("0"-"9", "*", "#", "A"-"D") or a media pseudo-digit.
void post_dtmf(int32_t port, const shared_string& key);

void soap_dialog_state_set(const shared_string& body);
void soap_refer_response(const shared_string& body);
void soap_send_refer(const shared_string& body);
void soap_send_reinvite(const shared_string& body);

// Points the bus slots of these messages and the builders other subsystems
// reach through their hooks at the functions above.
void wire_incall_messages();

} // namespace pbx

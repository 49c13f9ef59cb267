#pragma once
// The in-call commands between the halves once a dialog exists: the dialog
// state a port shows (ringback, answer, rejection), REFER answers and
// REFERs to send, re-INVITEs and caller id changes, DTMF reports, the
// removal of a port and the idle time-out of a call's connection.
//
//   63  dialog state        post_dialog_state (call)  soap_dialog_state_set (callport)
//   39  REFER answer        post_refer_response       soap_refer_response (callport)
//   55  send REFER          post_send_refer           soap_send_refer (callport)
//   56  re-INVITE           post_reinvite             soap_send_reinvite (callport)
//   60  new caller id       post_dialog_cid           soap_dialog_cid_set (callport)
//   15  DTMF (to control)   post_dtmf                 on_dtmf (call)
//   16  port removed        (erase_call_port)         on_terminate_call (call)
//   65  keep connection     (send_packet)             on_connection_timeout (web)
#include <cstdint>

#include "core/shared_string.h"

namespace pbx {

// The field tags of these messages, which their writers and readers in
// several folders share; the call port reference is tag_reference (tlv.h).
namespace incall_fields {
constexpr int tag_caching = 16;
constexpr int tag_caller_id = 17;
constexpr int tag_status = 26;
constexpr int tag_mix_group = 31;
constexpr int tag_moderator = 32;
constexpr int tag_cseq = 36;
constexpr int tag_dtmf_key = 46;
constexpr int tag_duration = 48;
constexpr int tag_reason = 51;
constexpr int tag_connection = 66;
constexpr int tag_call_row = 96;
constexpr int tag_report_end = 98;
constexpr int tag_play_list = 99;
constexpr int tag_loop = 100;
constexpr int tag_capture_path = 111;
constexpr int tag_ringing_without_media = 121;
constexpr int tag_state_code = 136;
constexpr int tag_state_reason = 137;
constexpr int tag_refer_to = 144;
} // namespace incall_fields

// ---- control half, under ctrl_run_mutex (pbxsrv_post) ----

// Message 39; nothing for CSeq 0.
void post_refer_response(const shared_string& port, uint32_t cseq, int32_t code, const shared_string& reason);
// Message 55.
void post_send_refer(const shared_string& port, const shared_string& refer_to);
// Messages 56 and 60 (caller id as a name-addr; empty for none).
void post_reinvite(const shared_string& port, const shared_string& caller_id);
void post_dialog_cid(const shared_string& port, const shared_string& caller_id);

// ---- server half, under srv_run_mutex (out_post) ----

// Message 15: a key ("0"-"9", "*", "#", "A"-"D") or a media pseudo-digit.
void post_dtmf(int32_t port, const shared_string& key);

} // namespace pbx

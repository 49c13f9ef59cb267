#pragma once
// What the request handling of a call port (call_port::handle_request,
// requests.cpp) offers besides the port's own operations: the marks of a
// new call's report and the SIP side of preparing and clearing a port.
#include <cstdint>

#include "core/shared_string.h"

namespace pbx {

class call_port;
class sip_message;
struct new_call_report;

// A "Privacy" value asks to hide the caller's identity: one of its values,
// separated by ";" or blanks, is "id".
bool privacy_asks_for_id(const shared_string& value);

// The caller asks to be answered at once: an Alert-Info entry with info
// "alert-autoanswer" and delay 0, an Alert-Info or Call-Info entry with
// auto-answer or answer-after 0, or an Answer-Mode of "auto".
bool asks_for_auto_answer(const sip_message& request);

// The SDP of the message's first body part taken by the port (secure: it
// came over TLS); true when the message carries none, false when the port
// refuses it. A body of type application/sdp without its origin line ("o=")
// is no session description (a binary or cut body): refused like any SDP
// the port cannot take, before the call goes anywhere.
bool parse_message_sdp(call_port& port, sip_message& message, bool secure);

// The report of messages 31 and 32 for the request on the port.
void fill_new_call_report(const call_port& port, const sip_message& request, new_call_report& out);

// The SIP side of call_port::prepare: stage 1 resets the dialog's flags,
// counters, texts and stored requests, stage 2 its times.
void prepare_dialog_fields(call_port& port, int32_t stage);
// The SIP side of call_port::clear: stage 1 empties the request texts,
// credentials, routes, stored messages and queued requests, stage 2 zeroes
// the times, stage 3 empties the outbound proxy and the port's own URI.
void clear_dialog_fields(call_port& port, int32_t stage);

} // namespace pbx

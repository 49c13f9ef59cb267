#pragma once
// Mid-call changes of a call port: sending its SDP (in the INVITE response
// it holds, by UPDATE or by re-INVITE), answering an UPDATE, changing the
// caller id, and the INFO requests of the remote (DTMF, advice of charge,
// client code, recording command). Server half, under srv_run_mutex.
#include <cstdint>

#include "core/shared_string.h"

namespace pbx {

class call_port;
class sip_message;

// call_port::update: sends the port's SDP as its state requires.
void update_port_sdp(call_port& port);
// call_port::answer_update: answers the UPDATE held in the port's request.
void answer_update(call_port& port, sip_message& update);
// call_port::send_cid: records the caller id (a name-addr) and, with send
// set and the id changed, signals it to the remote by UPDATE or INFO.
void send_cid(call_port& port, const shared_string& caller_id, bool send);
// call_port::handle_info: DTMF, advice of charge and other bodies, client
// code and recording headers of an INFO, which is answered 200.
void handle_info(call_port& port, sip_message& info);

// The digit code of the text after "Signal=": 0-15, 10 "*", 11 "#", 12-15
// "A"-"D"; 16 for anything else, numbers outside 0..15 included.
int32_t info_dtmf_code(const shared_string& value);

// Whether two messages are the same request: CSeq number, method and From
// tag all equal.
bool same_request(const sip_message& a, const sip_message& b);

// The bus's caller id change: send_cid on the port in that slot (nothing
// for an empty slot).
void send_port_cid(int32_t index, const shared_string& caller_id, bool send);

} // namespace pbx

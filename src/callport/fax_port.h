#pragma once
// A call port's switch from audio to fax (start_fax, t38_sdp, fax_answer,
// fax_offer, receive_t38: declared in callport/call_port.h). With
// "t38_newport" "true" a fax gets sockets of its own on a new even port;
// otherwise the port's RTP sockets carry the T.38 stream. Under
// srv_run_mutex.
#include <cstdint>

namespace pbx {

// Setting read by start_fax.
constexpr int setting_t38_newport = 388;

// A T.38 stream moves to a new source address only when the current
// destination has sent nothing for longer than this, or never sent.
constexpr int64_t t38_latch_quiet_ms = 100;

} // namespace pbx

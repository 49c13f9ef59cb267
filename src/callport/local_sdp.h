#pragma once
// The SDP a call port sends. local_sdp keeps it as a parsed sdp_session
// whose skeleton (origin, name, connection and one audio section with
// placeholder address and ports) is set when the port is prepared;
// build_sdp fills the audio sections from the port's state before each
// offer or answer: payload types and format parameters of codec_list, the
// SRTP key, the packet time, the RTCP-XR blocks, the direction and, for a
// trunk that asks for it, ICE. The SIP writer turns the record into text
// (a=crypto only where keys may be sent) and the transport fills the
// placeholders. Server half, under srv_run_mutex.
#include "core/shared_string.h"

namespace pbx {

class call_port;

// Settings read by build_sdp.
constexpr int setting_always_send_ptime = 165;

// The fixed format parameters of Opus.
inline constexpr const char* opus_fmtp =
    "maxplaybackrate=16000;sprop-maxcapturerate=16000;maxaveragebitrate=64000;stereo=0;sprop-stereo=0;usedtx=0";

// Rewrites the formats and attribute lines of every audio section of the
// port's local_sdp; other sections stay as they are.
void build_sdp(call_port& port);

} // namespace pbx

#pragma once
// The SDP a prepared call port starts from, for tests whose ports are set
// up by hand: origin, connection and one audio section without formats,
// which the port's SDP building fills from its codec list.
#include "callport/call_port.h"

namespace callport_test {

inline void give_sdp_skeleton(pbx::call_port& port, const char* version = "1")
{
    port.local_sdp = pbx::sdp_session::from_text("v=0\r\no=- 1 1 IN IP4 127.0.0.1\r\ns=-\r\n"
                                                 "c=IN IP4 127.0.0.1\r\nt=0 0\r\n");
    pbx::sdp_media audio;
    audio.media_type = "audio";
    audio.port = "4000";
    audio.protocol = "RTP/AVP";
    port.local_sdp.media = {audio};
    port.local_sdp.session_version = version;
}

} // namespace callport_test

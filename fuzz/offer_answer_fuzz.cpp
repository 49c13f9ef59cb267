// Offer and answer of a call port with the other side's SDP and headers.
// The input is cut at NUL bytes: the first piece is taken in as an offer
// (over TLS, so its a=crypto lines count), the second as the answer to the
// port's own offer, the third as a SIP message whose capabilities the port
// notes; then the port negotiates as in an answered re-INVITE and chooses
// its send codec. Nothing may read past a key, a list or a line.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "callport/call_port.h"
#include "callport/neighbours.h"
#include "callport/port_table.h"
#include "media/codec_registry.h"
#include "sip/sdp_session.h"
#include "sip/sip_message.h"
#include "callport_fuzz_support.h"

namespace offer_answer_fuzz_cpp {

using namespace pbx;

namespace {

int setup()
{
    callport_fuzz::set_up_port_table("offer_answer_fuzz");
    reset_codec_registry();
    init_codec_ids();
    return 0;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static int ready = setup();
    (void)ready;
    std::vector<shared_string> pieces;
    size_t from = 0;
    for (size_t i = 0; i <= size && pieces.size() < 3; ++i)
        if (i == size || data[i] == 0) {
            pieces.emplace_back(reinterpret_cast<const char*>(data) + from, int(i - from));
            from = i + 1;
        }
    while (pieces.size() < 3)
        pieces.emplace_back();

    call_port& port = port_table[5];
    port.port_index = 5;
    port.sdp_state = 0;
    port.send_held = false;
    port.srtp_remote_key.clear();
    port.applied_rx_key.clear();
    port.srtp_local_key = shared_string("0123456789abcdefghijklmnopqrst");
    port.ssrc = shared_string("\x01\x02\x03\x04", 4);
    port.local_sdp = sdp_session::from_text("v=0\r\no=- 1 1 IN IP4 127.0.0.1\r\ns=-\r\nc=IN IP4 127.0.0.1\r\n"
                                            "t=0 0\r\nm=audio 40000 RTP/SAVP 0 8\r\na=crypto:1 x inline:y\r\n");

    port.parse_sdp(sdp_session::from_text(pieces[0]), true);
    port.sdp_state = 3;
    port.parse_sdp(sdp_session::from_text(pieces[1]), true);
    port.learn_peer_capabilities(sip_message::from_text(pieces[2]));
    port.state_code = 200;
    port.initial_invite_done = true;
    port.negotiate_sdp();
    port.negotiate_sdp();
    port.choose_codec();

    port.rtp_socket4.close();
    port.rtp_socket6.close();
    port.rtcp_socket4.close();
    port.rtcp_socket6.close();
    callport_fuzz::drain_out_queue("offer_answer_fuzz");
    return 0;
}

} // namespace offer_answer_fuzz_cpp

#include "callport/call_port.h"
#include "media/neighbours.h"
#include "media/pcap_capture.h"
#include "media/secure_media.h"

namespace pbx {

void wire_secure_media()
{
    // SRTP: the send context is keyed when sending starts or the keys
    // change (by the SIP side's call_port::set_srtp_tx_keys).
    media_neighbours.srtp_send_setup = [](call_port& port) { media_neighbours.set_srtp_tx_keys(port); };
    media_neighbours.srtp_protect = srtp_protect_rtp;
    media_neighbours.srtp_rx_tag_length = srtp_rx_tag_bytes;
    media_neighbours.srtp_rx_roc = srtp_rx_counter;
    media_neighbours.srtp_rx_verify = srtp_rx_check;
    media_neighbours.srtp_rx_decrypt = srtp_rx_decrypt_payload;
    media_neighbours.answer_stun = [](call_port& port, const shared_string& request, const address_port& source,
                                      int64_t ticks) { port.answer_stun(request, source, ticks); };
    // RTCP reports and the BYE.
    wire_rtcp();
    // Packet capture of media and SIP messages.
    wire_pcap();
}

} // namespace pbx

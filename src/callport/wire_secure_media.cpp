#include "callport/call_port.h"
#include "callport/neighbours.h"
#include "media/neighbours.h"
#include "callport/pcap_capture.h"
#include "callport/secure_media.h"

namespace pbx {

namespace {

// The SIP side's SDES keys: the port's suite (when it is one the contexts
// know; a DTLS result has set it already) and the keys, tag length and
// key id of a context.
void set_context_keys(call_port& port, bool receive, const shared_string& master_key, const shared_string& salt,
                      const shared_string& ssrc)
{
    srtp_context& context = receive ? port.srtp_rx : port.srtp_tx;
    if (srtp_suite_tag_length(port.srtp_suite) >= 0)
        context.set_suite(port.srtp_suite);
    context.set_keys(master_key, salt, ssrc);
}

void set_tag_length(call_port& port, int32_t bytes)
{
    port.srtp_rx.tag_length = bytes;
    port.srtp_tx.tag_length = bytes;
}

void set_rx_mki(call_port& port, uint32_t value, int32_t length)
{
    port.srtp_rx.mki_value = int32_t(value);
    port.srtp_rx.mki_length = length;
}

} // namespace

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
    callport_neighbours.srtp_set_keys = set_context_keys;
    callport_neighbours.srtp_set_tag_length = set_tag_length;
    callport_neighbours.srtp_set_rx_mki = set_rx_mki;
    // The remote's a=rtcp-xr choice of report blocks.
    callport_neighbours.take_rtcp_xr_attribute = [](call_port& port, const shared_string& value) {
        port.rx_stats.parse_xr_attribute(value);
    };
    // RTCP reports and the BYE.
    wire_rtcp();
    // Packet capture of media and SIP messages.
    wire_pcap();
}

} // namespace pbx

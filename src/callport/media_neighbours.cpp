#include "callport/media_neighbours.h"

#include "callport/call_port.h"
#include "net/address.h"

namespace pbx {

namespace {

void play_end_nothing(int32_t, const shared_string&) {}
bool no_t38(const call_port&) { return false; }
shared_string no_t38_packet(call_port&, bool& failed)
{
    failed = false;
    return shared_string();
}
shared_string silent_tone(call_port&, int32_t) { return shared_string('\0', 160); }
void port_nothing(call_port&) {}
int32_t unprotected(call_port&, char*, int32_t length, int32_t) { return length; }
void capture_nothing(call_port&, const shared_string&, const address_port&, const address_port&, int64_t) {}
void timer_nothing(int32_t) {}
bool no_destinations(const call_port&) { return false; }
void key_nothing(int32_t, const shared_string&) {}
int32_t no_tag(const call_port&) { return 0; }
uint32_t counter_zero(const call_port&) { return 0; }
bool no_tag_fits(call_port&, const char*, int32_t, uint32_t, const char*, int32_t) { return false; }
void decrypt_nothing(call_port&, uint32_t, uint32_t, shared_string&) {}
void samples_nothing(call_port&, const shared_string&) {}
void port_ms_nothing(call_port&, int32_t) {}
void timeout_only(call_port& port, int32_t seconds) { port.rtp_timeout = seconds; }
void request_nothing(call_port&, sip_message&) {}
void modem_nothing(call_port&, const shared_string&, const shared_string&) {}

} // namespace

media_services media_neighbours = {
    play_end_nothing, // post_play_end
    no_t38,           // t38_active
    no_t38_packet,    // t38_tick
    silent_tone,      // dtmf_generate
    port_nothing,     // dtmf_reset
    port_nothing,     // srtp_send_setup
    unprotected,      // srtp_protect
    capture_nothing,  // pcap_rtp_packet
    timer_nothing,    // rtcp_timer_expired
    no_destinations,  // has_pass_through_destinations
    key_nothing,      // post_dtmf
    no_tag,           // srtp_rx_tag_length
    counter_zero,     // srtp_rx_roc
    no_tag_fits,      // srtp_rx_verify
    decrypt_nothing,  // srtp_rx_decrypt
    port_nothing,     // set_srtp_rx_keys
    port_nothing,     // set_srtp_tx_keys
    samples_nothing,  // mix_put_frame
    port_nothing,     // mix_event_end
    port_ms_nothing,  // schedule_audit
    timeout_only,     // set_rtp_timeout
    request_nothing,  // send_request
    port_nothing,     // expand_route
    port_ms_nothing,  // prepare_sip_side
    port_ms_nothing,  // clear_sip_side
    modem_nothing,    // fax_modem_start
};

} // namespace pbx

#include "media/neighbours.h"

#include "media/play_sources.h"
#include "net/address.h"

namespace pbx {

namespace {

void play_end_nothing(int32_t, const shared_string&) {}
void open_nothing(read_file&, const shared_string&, bool) {}
shared_string no_frame(read_file&) { return shared_string(); }
void forget_name(read_file& file) { file.name.clear(); }
void write_nothing(write_file&, const shared_string&) {}
void close_nothing(write_file&) {}
shared_string no_music(call_port&) { return shared_string(); }
shared_string silence(call_port&) { return shared_string('\0', 160); }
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

} // namespace

media_services media_neighbours = {
    play_end_nothing, // post_play_end
    open_nothing,     // read_open
    no_frame,         // read_frame
    forget_name,      // read_close
    write_nothing,    // write_frame
    close_nothing,    // write_close
    no_music,         // moh_read
    silence,          // fax_modem_tick
    no_t38,           // t38_active
    no_t38_packet,    // t38_tick
    silent_tone,      // dtmf_generate
    port_nothing,     // dtmf_reset
    port_nothing,     // srtp_send_setup
    unprotected,      // srtp_protect
    capture_nothing,  // pcap_rtp_packet
    timer_nothing,    // rtcp_timer_expired
    no_destinations,  // has_pass_through_destinations
};

} // namespace pbx

#include "bus/neighbours.h"

#include "plat/clock.h"

namespace pbx {

namespace {

bool no_port(int32_t) { return false; }
int32_t no_call_id(const shared_string&) { return -1; }
void no_ports(std::vector<int32_t>& out) { out.clear(); }
void nothing() {}
void port_nothing(int32_t) {}
void port_text_nothing(int32_t, const shared_string&) {}
void text_nothing(const shared_string&) {}
void two_texts_nothing(const shared_string&, const shared_string&) {}
void five_texts_nothing(const shared_string&, const shared_string&, const shared_string&, const shared_string&,
                        const shared_string&)
{
}
void four_texts_nothing(const shared_string&, const shared_string&, const shared_string&, const shared_string&) {}
void preempt_nothing(int32_t, int32_t, int32_t, int32_t) {}
bool utc_breakdown(uint32_t utc_seconds, const char*, plat::broken_time& out)
{
    return plat::utc_time(uint64_t(utc_seconds) * 1000u, out);
}

} // namespace

message_bus_neighbours bus_neighbours = {
    .port_in_use = no_port,
    .call_id_port = no_call_id,
    .call_id_ports = no_ports,
    .clear_call_id_map = nothing,
    .erase_call_port = port_nothing,
    .hangup = port_text_nothing,
    .clear_mix_groups = nothing,
    .port_sending_rtp = no_port,
    .preempt_for_cpu = preempt_nothing,
    .load_codec_setting = nothing,
    .setup_multicast_ports = nothing,
    .reload_sip_ip_representations = nothing,
    .clear_registrations = nothing,
    .clear_pending_transactions = nothing,
    .clear_trunks = nothing,
    .recording_received = two_texts_nothing,
    .instant_message_answered = text_nothing,
    .pnp_detect_sip = five_texts_nothing,
    .smtp_on_dns = four_texts_nothing,
    .get_localtime3 = utc_breakdown,
};

} // namespace pbx

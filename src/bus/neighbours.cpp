#include "bus/neighbours.h"

namespace pbx {

namespace {

bool no_port(int32_t) { return false; }
int32_t no_call_id(const shared_string&) { return -1; }
void no_ports(std::vector<int32_t>& out) { out.clear(); }
void nothing() {}
void port_nothing(int32_t) {}
void port_text_nothing(int32_t, const shared_string&) {}
void port_flag_nothing(int32_t, bool) {}
void port_int_nothing(int32_t, int32_t) {}
void cid_nothing(int32_t, const shared_string&, bool) {}
bool no_group(int32_t, bool) { return false; }
void no_trunks(std::vector<trunk_state>& out) { out.clear(); }
bool no_trunk(const shared_string&, trunk_state&) { return false; }
void text_nothing(const shared_string&) {}
void two_texts_nothing(const shared_string&, const shared_string&) {}
void three_texts_nothing(const shared_string&, const shared_string&, const shared_string&) {}
void five_texts_nothing(const shared_string&, const shared_string&, const shared_string&, const shared_string&,
                        const shared_string&)
{
}
void four_texts_nothing(const shared_string&, const shared_string&, const shared_string&, const shared_string&) {}
void preempt_nothing(int32_t, int32_t, int32_t, int32_t) {}
call_request* no_request() { return nullptr; }
void request_nothing(call_request&) {}
void free_nothing(call_request*) {}
void parse_nothing(call_request&, const shared_string&) {}

} // namespace

server_command_handlers srv_commands = {};
control_message_handlers ctrl_handlers = {};

message_bus_neighbours bus_neighbours = {
    .port_in_use = no_port,
    .call_id_port = no_call_id,
    .call_id_ports = no_ports,
    .clear_call_id_map = nothing,
    .erase_call_port = port_nothing,
    .set_port_connection = port_text_nothing,
    .set_send_mute = port_flag_nothing,
    .set_fax_detection = port_flag_nothing,
    .set_playback_speed = port_int_nothing,
    .copy_state = port_int_nothing,
    .hangup = port_text_nothing,
    .send_info = port_text_nothing,
    .send_cid = cid_nothing,
    .set_mix_group_mute = no_group,
    .clear_mix_groups = nothing,
    .port_sending_rtp = no_port,
    .preempt_for_cpu = preempt_nothing,
    .append_request = port_text_nothing,
    .load_codec_setting = nothing,
    .setup_multicast_ports = nothing,
    .reload_sip_ip_representations = nothing,
    .clear_registrations = nothing,
    .clear_pending_transactions = nothing,
    .trunk_list = no_trunks,
    .find_trunk = no_trunk,
    .trunk_start_registration = text_nothing,
    .trunk_send_discover = text_nothing,
    .trunk_refresh_procedure = text_nothing,
    .clear_trunks = nothing,
    .end_subscription = two_texts_nothing,
    .new_call_request = no_request,
    .free_call_request = free_nothing,
    .parse_call_event = parse_nothing,
    .authenticate_call = request_nothing,
    .incoming_call = request_nothing,
    .set_client_matter_code = port_text_nothing,
    .handle_dtmf = two_texts_nothing,
    .handle_eof = two_texts_nothing,
    .handle_hangup = three_texts_nothing,
    .handle_hold = two_texts_nothing,
    .handle_set_codec = two_texts_nothing,
    .recording_received = two_texts_nothing,
    .instant_message_answered = text_nothing,
    .remove_registration_by_callid = text_nothing,
    .pnp_detect_sip = five_texts_nothing,
    .smtp_on_dns = four_texts_nothing,
};

} // namespace pbx

#include "sip/neighbours.h"


namespace pbx {

namespace {

bool no_port(int32_t, sip_port_info&) { return false; }
void no_allocation(int32_t) {}
void drop_response(sip_message&) {}
void drop_request(sip_message&, const shared_string&) {}
shared_string no_trunk(const sip_message&) { return shared_string(); }
bool no_registration(const shared_string&) { return false; }
bool has_no_call_port(const shared_string&) { return false; }
int32_t no_dialog_port(const shared_string&, const shared_string&, const shared_string&) { return -1; }
void no_stream_registrations(int32_t, const address_port&) {}
void no_capture(int32_t, const shared_string&, const address_port&, const address_port&) {}
void no_wrtc(stream_connection&, const shared_string&) {}
int32_t no_trunk_port(const shared_string&) { return 0; }
void no_trusted(const shared_string&, int32_t, const shared_string&, int32_t) {}
void no_inbound(const shared_string&, const shared_string&) {}
void no_finish(const shared_string&) {}

shared_string no_user_agent() { return shared_string(); }
int64_t never_connected(int32_t) { return 0; }
void no_hangup(int32_t, const shared_string&) {}
shared_string no_report(int32_t, const shared_string&, const shared_string&) { return shared_string(); }
void no_erase(int32_t) {}
sip_auth_challenge* no_port_challenge(int32_t) { return nullptr; }
sip_auth_challenge* no_trunk_challenge(const shared_string&) { return nullptr; }
void no_trunk_state(const shared_string&, int32_t) {}
void no_trunk_step(const shared_string&) {}
void drop_on_accepted(int32_t, bool, bool, int32_t, int32_t, const shared_string&, const shared_string&) {}
void no_tunnel(int32_t, const shared_string&, const address_port&, const address_port&, const shared_string&,
               int32_t, int32_t)
{
}
void no_rest_answer(int32_t, int32_t, const shared_string&, const shared_string&) {}

} // namespace

sip_core_neighbours sip_neighbours = {
    no_port,          // call_port_info
    no_allocation,    // allocate_ports
    drop_response,    // travel_backward
    drop_request,     // travel_forward
    no_trunk,         // find_trunk
    no_registration,  // has_registration
    no_dialog_port,   // find_call_port
    has_no_call_port, // has_call_port
    no_stream_registrations, // stream_closed
    no_capture,       // pcap_sip_packet
    no_wrtc,          // wrtc_send_response
    no_wrtc,          // wrtc_send_request
    no_trunk_port,    // trunk_sip_port
    no_trusted,       // add_to_trusted
    no_inbound,       // add_to_inbound
    no_finish,        // finish_trusted_address
    no_user_agent,    // user_agent
    never_connected,  // call_port_connected_at
    no_hangup,        // hangup_call_port
    no_report,        // vq_session_report
    no_erase,         // erase_call_port
    no_port_challenge,  // call_port_challenge
    no_trunk_challenge, // trunk_challenge
    no_trunk_state,     // set_trunk_state
    no_trunk_step,      // trunk_start_registration
    no_trunk_step,      // trunk_send_discover
    no_trunk_step,      // trunk_refresh_procedure
    no_trunk_step,      // forget_registration_call_id
    drop_on_accepted,   // send_on_accepted
    no_tunnel,          // tunnel_send_sip
    no_rest_answer,     // sip_over_rest_answer
};

} // namespace pbx

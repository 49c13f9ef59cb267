#include "callport/neighbours.h"

#include "callport/call_port.h"

namespace pbx {

namespace {

void register_nothing(const shared_string&, const shared_string&, int) {}
void unregister_nothing(const shared_string&, const shared_string&) {}
void hangup_nothing(call_port&, const shared_string&) {}
void free_slot(call_port& port) { port.port_index = -1; }
void port_nothing(call_port&) {}

// ---- SIP side ----
sip_uri placeholder_contact(const shared_string&)
{
    sip_uri uri = sip_uri::from_parts("sip", shared_string(), "{x-pre-adr}");
    uri.set_port("{x-pre-port}");
    uri.set_parameter("transport", "{x-pre-trans}");
    return uri;
}
void timeout_nothing(call_port&, int32_t) {}
void erase_port(int32_t port) { call_port::erase_call_port(port); }
void text_nothing(call_port&, const shared_string&) {}
shared_string no_metadata(call_port&) { return shared_string(); }
void request_nothing(call_port&, sip_message&, bool) {}
bool no_flow(const shared_string&, shared_string&, int32_t&) { return false; }
bool no_registration_address(const shared_string&, int32_t&, shared_string&) { return false; }
void count_nothing(const shared_string&) {}
bool no_registration(const shared_string&, registration_view&) { return false; }
bool no_ringtone(const shared_string&, std::vector<ringtone_entry>&) { return false; }
shared_string text_unchanged(const shared_string& text, const std::map<shared_string, shared_string>&)
{
    return text;
}

// ---- request entry and handling ----
void message_nothing(call_port&, const sip_message&) {}
bool sdp_taken(call_port&, sip_message&, bool) { return true; }
void request_only_nothing(call_port&, sip_message&) {}
shared_string no_report(call_port&) { return shared_string(); }
shared_string no_trunk(const sip_message&, bool) { return shared_string(); }
shared_string no_registration_trunk(const shared_string&) { return shared_string(); }
void response_nothing(const shared_string&, sip_message&) {}
void preference_nothing(call_port&, const shared_string&, bool, const shared_string&, int32_t) {}

// ---- answers, offer/answer and SDES keys ----
int32_t no_fail_count(const shared_string&) { return 0; }
void keys_nothing(call_port&, bool, const shared_string&, const shared_string&, const shared_string&) {}
void mki_nothing(call_port&, uint32_t, int32_t) {}
bool no_fax(const call_port&) { return false; }
void sdp_nothing(call_port&, const sdp_session&) {}
bool fax_refused(call_port&, const sdp_session&) { return false; }

} // namespace

callport_services callport_neighbours = {
    register_nothing,
    unregister_nothing,
    hangup_nothing,
    free_slot,
    port_nothing,
    port_nothing,
    // SIP side
    placeholder_contact,
    port_nothing,
    port_nothing,
    timeout_nothing,
    erase_port,
    text_nothing,
    port_nothing,
    no_metadata,
    request_nothing,
    no_flow,
    no_registration_address,
    count_nothing,
    no_registration,
    no_ringtone,
    text_unchanged,
    // request entry and handling
    message_nothing,
    sdp_taken,
    request_only_nothing,
    request_only_nothing,
    request_only_nothing,
    request_only_nothing,
    request_only_nothing,
    no_report,
    no_trunk,
    no_registration_trunk,
    response_nothing,
    preference_nothing,
    timeout_nothing,
    // answers, offer/answer and SDES keys
    no_fail_count,
    count_nothing,
    keys_nothing,
    timeout_nothing,
    mki_nothing,
    text_nothing,
    no_fax,
    sdp_nothing,
    fax_refused,
    sdp_nothing,
};

} // namespace pbx

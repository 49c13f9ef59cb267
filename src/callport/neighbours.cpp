#include "callport/neighbours.h"

namespace pbx {

namespace {

// ---- SIP side ----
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
shared_string no_trunk(const sip_message&, bool) { return shared_string(); }
shared_string no_registration_trunk(const shared_string&) { return shared_string(); }
void response_nothing(const shared_string&, sip_message&) {}

// ---- answers, offer/answer and SDES keys ----
int32_t no_fail_count(const shared_string&) { return 0; }

// ---- the registrar's bindings ----
void request_only(sip_message&) {}
bool no_binding(const shared_string&, int32_t&) { return false; }
bool not_registered(int32_t, const address_port&) { return false; }
shared_string no_request_registration(const sip_message&) { return shared_string(); }

} // namespace

callport_services callport_neighbours = {
    no_flow, // trunk_flow
    no_registration_address, // trunk_registration_address
    count_nothing, // increase_service_access_fail_count
    no_registration, // find_registration
    no_ringtone, // ringtone_entries
    text_unchanged, // replace_placeholders
    no_trunk, // find_trunk
    no_registration_trunk, // find_trunk_of_registration
    response_nothing, // trunk_registration_response
    no_fail_count, // service_access_fail_count
    count_nothing, // reset_service_access_fail_count
    request_only, // authenticate_by_transport
    request_only, // take_register_request
    no_binding, // binding_domain
    not_registered, // source_registered
    no_request_registration, // registration_of_request
};

} // namespace pbx

#pragma once
// Services that the call port table takes from subsystems built on top of
// it. Each has a documented default; the owner assigns its own at start-up
// and tests assign fakes.
#include <cstdint>
#include <map>
#include <vector>

#include "core/shared_string.h"
// SIP side
#include "callport/dialog.h"
#include "sip/sip_uri.h"

namespace pbx {

class sip_message;
struct address_port;

struct callport_services {
    // The trunk's registration flow (address bytes, port); false when it
    // has none. Default: false. Wired by trunk registration.
    bool (*trunk_flow)(const shared_string& trunk_key, shared_string& address, int32_t& port);
    // The trunk's registration transport number and its registrar address
    // with port ("%s:%d"); false when it registers over nothing. Default:
    // false. Wired by trunk registration.
    bool (*trunk_registration_address)(const shared_string& trunk_key, int32_t& transport,
                                       shared_string& address);
    // increase_service_access_fail_count: one more failed service access of
    // the trunk (not for "lo" or a trunk without record). Default:
    // nothing. Wired by trunk registration.
    void (*increase_service_access_fail_count)(const shared_string& trunk_key);
    // The registration of that key (its Call-ID); false when none. Default:
    // false. Wired by the registrar.
    bool (*find_registration)(const shared_string& key, registration_view& out);

    // The entries of a ringtone of "ringtones.xml", in order; false when
    // the name is not in the table. Default: false. Wired by the ringtone
    // table's owner (subsystem 27).
    bool (*ringtone_entries)(const shared_string& name, std::vector<ringtone_entry>& out);
    // replace_placeholders: every "{name}" of text by its value. Default:
    // the text unchanged. Wired by the owner of the ringtone table.
    shared_string (*replace_placeholders)(const shared_string& text,
                                          const std::map<shared_string, shared_string>& values);

    // ================= what the request entry and handling call =================


    // find_trunk: the name (key) of the trunk an incoming request belongs
    // to; empty when none. Default: empty. Wired by trunk registration.
    shared_string (*find_trunk)(const sip_message& request, bool flag);
    // trunk::find_from_index: the key of the trunk whose registration uses
    // the Call-ID; empty when none. Default: empty. Wired by trunk
    // registration.
    shared_string (*find_trunk_of_registration)(const shared_string& call_id);
    // trunk_registration::on_response of that trunk with the answer to its
    // REGISTER. Default: nothing. Wired by trunk registration.
    void (*trunk_registration_response)(const shared_string& trunk_key, sip_message& response);


    // ================= answers, offer/answer and SDES keys =================

    // The trunk record's count of failed service accesses (0 for "lo" or a
    // trunk without record), and setting it back to 0. Defaults: 0 and
    // nothing. Wired by trunk registration, which keeps the count.
    int32_t (*service_access_fail_count)(const shared_string& trunk_key);
    void (*reset_service_access_fail_count)(const shared_string& trunk_key);

    // ================= the registrar's bindings, for the entry of requests =================

    // A request over TLS from the source of a registration that passed its
    // digest check, naming that registration's address-of-record, is marked
    // trusted (authenticated by the transport). Default: nothing.
    void (*authenticate_by_transport)(sip_message& request);
    // The registrar takes a REGISTER or SUBSCRIBE outside call dialogs.
    // Default: nothing (the request gets no answer).
    void (*take_register_request)(sip_message& request);
    // The domain of the binding with that Call-ID; false when there is none.
    // Default: false.
    bool (*binding_domain)(const shared_string& call_id, int32_t& domain);
    // Whether a phone is registered from that transport and source.
    // Default: false.
    bool (*source_registered)(int32_t transport, const address_port& source);
    // The key of the registration a request comes from (by its source);
    // empty when none. Default: empty.
    shared_string (*registration_of_request)(const sip_message& request);
};

extern callport_services callport_neighbours;

} // namespace pbx

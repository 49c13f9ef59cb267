#pragma once
// The SIP side of a call port: the types its dialog fields are made of, the
// settings it reads and the small helpers of its requests and answers. The
// fields themselves and the operations are members of call_port
// (call_port.h); set_state lives in dialog.cpp, the route sets, the contact
// and the trunk binding in route.cpp, sending in send.cpp.
//
// The state code of a port is a SIP status code: 0 for a fresh port, 100 to
// 199 while the call is set up, 200 to 299 once answered, 300 and above once
// ended. The control half gives the code plus 1000 to say that the call was
// completed elsewhere (1487 to the other forks of an answered call).
#include <cstdint>
#include <vector>

#include "core/shared_string.h"
#include "net/address.h"
#include "sip/name_addr.h"

namespace pbx {

class sip_message;
struct trunk;

// Settings the SIP side of the call ports reads from the server half's copy.
constexpr int setting_callport_log_sip_routing = 8;
constexpr int setting_callport_rtp_port_begin = 103;
constexpr int setting_callport_rtp_port_end = 104;
constexpr int setting_callport_symmetrical_rtp = 155;
constexpr int setting_callport_short_header = 168;
constexpr int setting_callport_app_ua = 230;
constexpr int setting_callport_max_ring_duration = 299;

// State codes with a meaning of their own.
constexpr int32_t state_answered = 200;
constexpr int32_t state_ended = 300;
constexpr int32_t state_elsewhere_offset = 1000;

// A route set of one remote tag: the route entries in the order requests
// visit them, then the remote target (the other side's Contact). A fixed
// set is not replaced by later answers; only a target refresh changes its
// last element.
struct route_set {
    std::vector<name_addr> list;
    bool fixed = false;
};

// What a port reads of a registration it rings.
struct registration_view {
    shared_string connection;
    address_port source;
    // transport_from_name of the registration's transport.
    int32_t transport = 0;
    // It registered with an outbound flow ("reg-id").
    bool flow = false;
    shared_string user_agent;
};

// One entry of a ringtone: the entry applies when pattern is empty or
// matches the other side's User-Agent; kind 1 gives Call-Info, 2
// Answer-Mode, anything else Alert-Info; the text may hold the placeholders
// {from-uri}, {to-uri}, {domain}, {http-adr} and {https-adr}.
struct ringtone_entry {
    shared_string pattern;
    int32_t kind = 0;
    shared_string text;
};

// The "User-Agent" value of the system: setting app_ua, "/" and the
// version; "Zantro-PBX/" and the version when the setting is empty.
shared_string user_agent();

// transport_from_name and transport_name are those of net/address.h.

// Adds the alerting header that the ringtone table chooses for name and the
// other side's user agent; web_addresses holds the HTTP and HTTPS
// addresses, blank-separated. Logs "Could not find ringtone in
// ringtones.xml %s" when no entry applies.
void add_ringtone_header(sip_message& invite, const shared_string& name, const shared_string& remote_user_agent,
                         const shared_string& web_addresses);

// The server-side trunk record of key; null when there is none. The caller
// holds srv_run_mutex, asserted with label.
const trunk* callport_trunk(const char* label, const shared_string& key);

} // namespace pbx

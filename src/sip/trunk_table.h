#pragma once
// The server half's trunks and domain names. The control half keeps trunks
// and domains in its tables; the server half keeps a copy of every trunk
// (to register it, recognise its requests and send through it) and of every
// domain name. The control half's messages keep the copy:
//
//   59  set up or update a trunk    soap_setup_trunk
//   13  remove a trunk              soap_delete_trunk
//   45  every domain and its names  soap_replicate_domains
//
// and ask the trunk registration to register again:
//
//   47  re-register a trunk                         soap_reregister_trunk
//   40  re-register the trunks whose REGISTER timed out
//                                                   refresh_trunk_registration
//
// The trunk's password (field 95 of message 59) is kept in the record for
// the registration and never logged.
#include <cstdint>
#include <map>
#include <set>

#include "core/shared_string.h"
#include "core/timeout.h"
#include "net/address.h"
#include "sip/digest_auth.h"
#include "sip/sip_message.h"
#include "sip/trunk_metrics.h"

namespace pbx {

// Registration request states of a trunk: nothing sent, DISCOVER sent,
// REGISTER sent, and the mark of a REGISTER transaction that ended without
// an answer, which the keep-alive walk re-registers.
constexpr int trunk_request_idle = 0;
constexpr int trunk_request_discover = 3;
constexpr int trunk_request_timed_out = 4;
constexpr int trunk_request_register = 5;

// A trunk of the server half: what message 59 sets, then the state of its
// registration.
struct trunk {
    shared_string key; // the row id of "trunks" as decimal text
    int32_t domain = 0;
    shared_string name;
    shared_string reg_display;
    shared_string type; // "register", "wrtc", ...
    shared_string reg_account;
    shared_string reg_registrar;
    shared_string reg_user; // the registration account when the column is empty
    shared_string reg_pass;
    shared_string outbound_proxy;
    shared_string expires{"3600"};
    shared_string fraction{"128"};
    shared_string minimum{"10"};
    int32_t keepalive_interval = 0;
    int32_t keepalive_state = 0;
    int32_t request_timeout = 0;
    bool rfcrtp = false;
    bool analog = false;
    shared_string dial_extension;
    bool prack = true;
    bool ice = false;
    bool dtmf = false;
    bool suppress_instance = false;
    bool reregister_dns = false;
    int32_t history_threshold = 1000;
    shared_string uuid;
    shared_string dir;
    bool disabled = false;
    shared_string require;
    shared_string aadr;
    std::set<shared_string> domain_names;
    std::set<shared_string> numbers;
    shared_string country_code;
    shared_string area_code;
    shared_string glob;
    shared_string cid_update;
    int32_t rtp_begin = 0;
    int32_t rtp_end = 0;
    bool rtcpxr = false;
    bool behind_nat = false;
    int32_t sip_port = 0;
    shared_string contact_hdr;
    shared_string use_sdes;
    // "wrtc" trunks: the first 8 hex digits of MD5(uuid).
    shared_string wrtc_id;

    // ---- registration state (the trunk registration keeps it) ----
    shared_string registration_call_id;
    bool retry_pending = false;
    int32_t request_state = 0; // trunk_request_* above
    // Destroyed with the record, which cancels them.
    timeout registration_timer;
    timeout keepalive_timer;
    // The line token of the registration's Contact (8 hex digits) and the
    // From tag of the registration dialog; empty until it is made.
    shared_string line;
    shared_string tag;
    // The last REGISTER succeeded with a refresh interval.
    bool registered = false;
    // The REGISTER last built and sent.
    sip_message last_register;
    // The registrar as last seen answering (transport 0: none pinned).
    int32_t pinned_transport = 0;
    address_port pinned_address;
    shared_string pinned_socket;
    // The peer addresses identification uses, and the same while a
    // discovery gathers them.
    std::set<shared_string> trusted;
    std::set<shared_string> inbound;
    std::set<shared_string> pending_trusted;
    std::set<shared_string> pending_inbound;
    // The digest challenge last answered, for the next REGISTER.
    sip_auth_challenge challenge;
    // The registrar supports the firewall keep-alive option.
    bool firewall = false;
    // INVITEs through the trunk that got no ringing or answer since the
    // last one that did (the call ports count and reset it).
    int32_t service_access_fail_count = 0;
    registration_metrics metrics;
};

// Trunk key -> trunk. Server half, under srv_run_mutex.
extern std::map<shared_string, trunk> trunk_map;
// WebRTC trunk id (8 characters) -> trunk key.
extern std::map<shared_string, shared_string> wrtc_trunk_ids;
// Every name of a domain -> the domain's number (the receive filter's).
extern std::map<shared_string, int32_t> server_domain_names;

// The record of key, inserted empty when missing.
trunk& trunk_map_find_or_add(const shared_string& key);
// The domain number of a name; 0 when the name belongs to no domain.
int32_t server_domain_of(const shared_string& name);

// Empties the trunk map and the WebRTC ids.
void trunk_map_clear();

// ---- the messages, server half, under srv_run_mutex ----

void soap_setup_trunk(const shared_string& body);           // 59
void soap_delete_trunk(const shared_string& body);          // 13
void soap_replicate_domains(const shared_string& body);     // 45
void soap_reregister_trunk(const shared_string& body);      // 47: 85 the trunk key
void refresh_trunk_registration(const shared_string& body); // 40

// Registers the handlers of the messages above with the bus's dispatcher.
// Called from wire_sip().
void register_trunk_handlers();

} // namespace pbx

#pragma once
// Trunks and domain names on the server half. The control half keeps trunks
// and domains in its tables; the server half keeps a copy of every trunk
// (to register it, recognise its requests and send through it) and of every
// domain name, and reports a trunk's registration state back.
//
//   59  control -> server  set up or update a trunk    soap_setup_trunk
//   13  control -> server  remove a trunk              soap_delete_trunk
//   47  control -> server  re-register a trunk        post_reregister_trunk
//   45  control -> server  every domain and its names  soap_replicate_domains
//   78  server -> control  a trunk's registration state post_trunk_status
//
// Messages 59, 13 and 45 are built by the accounts (their trunk and domain
// hand-over); message 47 is inline in the server dispatcher.
//
// The trunk's password (field 95 of message 59) is kept in the record for
// the registration and never logged.
#include <cstdint>
#include <map>
#include <set>

#include "bus/neighbours.h"
#include "core/shared_string.h"
#include "core/timeout.h"
#include "net/address.h"
#include "sip/digest_auth.h"
#include "sip/sip_message.h"
#include "sip/trunk_metrics.h"

namespace pbx {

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
    int32_t request_state = 0; // trunk_request_* of neighbours.h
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

// ---- server half, under srv_run_mutex ----

void soap_setup_trunk(const shared_string& body);       // 59
void soap_delete_trunk(const shared_string& body);      // 13
void soap_replicate_domains(const shared_string& body); // 45
// Message 78: 146 key; 73 status, 77 detail, 117 metrics when not empty;
// one 4 per address text.
void post_trunk_status(const shared_string& key, const shared_string& status, const shared_string& detail,
                       const shared_string& metrics, const std::set<shared_string>& addresses);

// The trunk map as the bus's own commands read it (wired to the trunk
// slots of bus_neighbours).
void trunk_map_list(std::vector<trunk_state>& out);
bool trunk_map_find(const shared_string& key, trunk_state& out);
// Empties the trunk map and the WebRTC ids.
void trunk_map_clear();

// ---- control half, under ctrl_run_mutex ----

// Message 47: 85 the trunk key.
void post_reregister_trunk(const shared_string& key);
// Message 78: the trunk row takes the reported state; status changes are
// logged ("Trunk status %s") and mailed as "send_email" asks.
void on_trunk_status(const shared_string& body);

} // namespace pbx

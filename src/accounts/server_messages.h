#pragma once
// The bus messages with which the accounts keep the server half's copies of
// trunks and domain names current:
//
//   59  set up (or update) a trunk      setup_trunk_message
//   13  remove a trunk                  delete_trunk_message
//   45  the complete list of domains    replicate_domains_message
//
// Each is one element whose tag is the message type and whose value is a run
// of field elements (see bus/tlv.h). Values travel as text; the trunk's
// password travels in plain text, inside the process only.
#include <cstdint>

#include "core/shared_string.h"

namespace pbx {

// The values of one trunk as message 59 carries them, in the message's
// order. Text fields are the trunk's columns as stored, except where noted.
struct trunk_setup {
    int32_t domain = 0;          // 43: the "domain" column read as a number
    int32_t id = 0;              // 85: the trunk's row id
    shared_string name;          // 147
    shared_string reg_display;   // 41
    shared_string type;          // 149
    shared_string reg_account;   // 1: empty unless the type is "register"
    shared_string reg_registrar; // 114
    shared_string reg_user;      // 153
    shared_string reg_pass;      // 95
    shared_string outbound_proxy; // 91
    shared_string expires;       // 50
    shared_string fraction;      // 56
    shared_string minimum;       // 76
    shared_string reg_keep;      // 70
    shared_string request_timeout; // 118
    shared_string rfcrtp;        // 120
    shared_string analog;        // 7
    shared_string dial_extension; // 31
    shared_string prack;         // 143
    shared_string ice;           // 166
    shared_string dtmf;          // 46
    shared_string use_uuid;      // 157
    shared_string reregister_dns; // 163
    shared_string use_history;   // 156
    shared_string uuid;          // 158
    shared_string interoffice;   // 68
    shared_string dir;           // 38, only when not empty
    shared_string dis;           // 40, only when not empty
    shared_string require;       // 105, only when not empty
    shared_string aadr;          // 3, only when not empty
    shared_string domain_names;  // 44: the domain's names, blank-separated
    shared_string numbers;       // 37: the trunk number list
    shared_string area_code;     // 10: the effective area code
    shared_string country_code;  // 35: the effective country code
    shared_string glob;          // 167
    shared_string cid_update;    // 24, only when not empty
    shared_string rtp_begin;     // 124
    shared_string rtp_end;       // 125
    shared_string rtcpxr;        // 123
    shared_string behind_nat;    // 14
    int32_t sip_port = 0;        // 129: the "sip_port" column read as a number
    shared_string contact_hdr;   // 130
    shared_string use_sdes;      // 168
};

// Message 59 with the 43 fields of the record in the order above; the five
// marked "only when not empty" are left out when empty.
shared_string setup_trunk_message(const trunk_setup& values);

// Message 13: field 85, the trunk id in decimal.
shared_string delete_trunk_message(int32_t trunk);

// Message 45: for every "domains" row in row order a group 43 holding field
// 64 (the domain id) and one field 6 per "domain_alias" name of the domain,
// in row order.
shared_string replicate_domains_message();

} // namespace pbx

#pragma once
// call_request: one new call reported by the server half, bus message 31 (a
// call that may need authentication) or 32 (an incoming call). It is made
// empty, filled field by field from the message, handed to
// authenticate_call or incoming_call and dropped after that; nothing of one
// request survives into the next. The name-addresses and the called URI
// keep their texts and are split only when routing first asks for a part.
// Fields that the message does not carry stay empty, 0 or false.
#include <cstdint>
#include <vector>

#include "core/shared_string.h"
#include "sip/name_addr.h"
#include "sip/sip_uri.h"

namespace pbx {

struct call_request {
    // The whole message body as received.
    shared_string message;
    // Call port reference of the incoming call's port (bus field 19).
    shared_string port;
    // SIP Call-ID (131).
    shared_string call_id;
    // P-Called-Party-ID when present, else the Request-URI (150).
    sip_uri called_uri;
    // From (57), To (144), the first Contact (34) and Diversion (42).
    name_addr from;
    name_addr to;
    name_addr contact;
    name_addr diversion;
    // Row id of the trunk the server half matched the request to (146).
    shared_string trunk;
    // Replaces header (116).
    shared_string replaces;
    // The codec id the call port sends with, -1 when none yet (27); not
    // used by the control half.
    shared_string send_codec;
    // P-Preferred-Identity (65), P-Asserted-Identity (93), Remote-Party-ID
    // (122).
    shared_string ppi;
    shared_string pai;
    shared_string rpi;
    // The registration the request came from (64).
    shared_string registration;
    // Transport, address and port of the sender as one text (145).
    shared_string source;
    // The received request (message 31, field 15), logged into the domain's
    // packet log once the domain is known.
    shared_string packet;
    // The sender's address bytes (4) and port (101), message 31.
    shared_string address;
    int32_t address_port = 0;
    // The Privacy header holds "id" (103).
    bool privacy_id = false;
    // "true" when the request asks to be answered at once (5).
    shared_string auto_answer;
    // History-Info entries, one bus element each, in order (62).
    std::vector<shared_string> history;
    // The TCP, TLS or WebSocket connection the request came in on; empty
    // for UDP (132).
    shared_string connection;
};

// Fills the record from the body of message 31 or 32; other tags are
// skipped.
void parse_call_event(call_request& request, const shared_string& body);

} // namespace pbx

#pragma once
// stun_message: a STUN message (RFC 5389 with the magic cookie, or the
// classic RFC 3489 form with a 16-byte transaction id; the caller says
// which it expects). Decoded from datagrams on the SIP UDP ports and the RTP
// ports, encoded for Binding answers and keep-alive requests.
//
// Decoding never fails and never reads past the received bytes: short or
// malformed datagrams give empty or partial fields. Attribute values are
// kept by slot (the table below), without padding; an empty slot means the
// attribute is absent.
//
// A short-lived local object of the one thread that builds or received it.
#include <cstdint>

#include "core/shared_string.h"

namespace pbx {

struct address_port;

// Attribute slots.
constexpr int stun_slot_mapped_address = 0;      // 0x0001
constexpr int stun_slot_xor_mapped_address = 1;  // 0x0020
// Slots 2 to 21 hold the types 0x0002 to 0x0015 (RESPONSE-ADDRESS,
// CHANGE-REQUEST, SOURCE-ADDRESS, CHANGED-ADDRESS, USERNAME, PASSWORD,
// MESSAGE-INTEGRITY, ERROR-CODE, UNKNOWN-ATTRIBUTES, REFLECTED-FROM,
// CHANNEL-NUMBER, LIFETIME, four types of early relay drafts,
// XOR-PEER-ADDRESS, DATA, REALM, NONCE) under their own number.
constexpr int stun_slot_username = 6;
constexpr int stun_slot_message_integrity = 8;
constexpr int stun_slot_priority = 22;        // 0x0024
constexpr int stun_slot_use_candidate = 23;   // 0x0025, holds "use-candidate"
constexpr int stun_slot_ice_controlled = 24;  // 0x8029
constexpr int stun_slot_ice_controlling = 25; // 0x802A
constexpr int stun_slot_fingerprint = 26;     // 0x8028
// The types of unknown comprehension-required attributes of a decoded
// message, 2 bytes big-endian each, in order of appearance.
constexpr int stun_slot_unknown = 27;
constexpr int stun_slot_count = 28;

constexpr uint16_t stun_binding_request = 0x0001;
constexpr uint16_t stun_binding_success = 0x0101;
constexpr uint32_t stun_magic_cookie = 0x2112A442;

class stun_message {
public:
    // A message to send. An empty transaction id is replaced by a random
    // one of 12 characters (with the cookie) or 16 (without); answers pass
    // the request's.
    stun_message(uint16_t type, const shared_string& transaction_id, bool with_cookie);
    // A received message: stores the bytes and decodes them.
    static stun_message from_bytes(const shared_string& bytes, bool with_cookie);

    // Fills the fields from bytes. Unknown attribute types are logged
    // ("STUN: Unknown message attribute type %d", SIP level 8) and, below
    // 0x8000, collected in the slot of unknown types.
    void decode();
    // Writes bytes from the fields (MESSAGE-INTEGRITY when integrity_key is
    // set, FINGERPRINT when fingerprint_flag is "true") and returns them.
    shared_string encode();
    // Whether the MESSAGE-INTEGRITY of a decoded message (at the end, or just
    // before an 8-byte FINGERPRINT) is the HMAC-SHA1 of the message with key.
    bool check_integrity(const shared_string& key) const;
    // Whether the FINGERPRINT of a decoded message (its last 8 bytes) matches.
    bool check_fingerprint() const;
    // Appends one attribute (type, length, value, padding) to bytes.
    void add_attribute(const shared_string& value, int type);

    // The message as received, or as last encoded.
    shared_string bytes;
    // HMAC-SHA1 key of the MESSAGE-INTEGRITY to write; empty: none.
    shared_string integrity_key;
    // Exactly "true": encoding appends a FINGERPRINT.
    shared_string fingerprint_flag;
    uint16_t type = 0;
    shared_string transaction_id;
    bool with_cookie = false;
    shared_string attribute_slots[stun_slot_count];

private:
    stun_message() = default;
};

// The value of a MAPPED-ADDRESS-style attribute: a zero byte, the family (1
// IPv4, 2 IPv6), the port (2 bytes) and the address bytes. Callers that need
// XOR-MAPPED-ADDRESS apply the XOR before storing the value.
shared_string stun_address_value(int family, const shared_string& address, int port);
// The 4-byte big-endian text of a number.
shared_string put_u32_be(uint32_t number);

// The Binding success response (classic form, no MESSAGE-INTEGRITY or
// FINGERPRINT) to a datagram that decodes, in the classic form, as a Binding
// request: the request's transaction id and mapped (family 2 for a 16-byte
// address, else 1) as its MAPPED-ADDRESS. False, and answer left alone, for
// anything else.
bool stun_binding_response(const shared_string& datagram, const address_port& mapped,
                           shared_string& answer);

} // namespace pbx

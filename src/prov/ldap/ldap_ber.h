#pragma once
// The part of BER that the directory server reads and writes: one-byte
// tags, definite lengths, values kept as opaque bytes. Elements are taken
// from the front of a buffer as shared views, without copying; answers are
// built as new strings. DN value escaping lives here too.
#include <cstdint>

#include "core/shared_string.h"

namespace pbx {

// Tags of the LDAP messages and their parts.
constexpr int ber_tag_sequence = 0x30;
constexpr int ber_tag_set = 0x31;
constexpr int ber_tag_integer = 0x02;
constexpr int ber_tag_octet_string = 0x04;
constexpr int ber_tag_enumerated = 0x0A;
constexpr int ldap_tag_bind_response = 0x61;
constexpr int ldap_tag_search_entry = 0x64;
constexpr int ldap_tag_search_done = 0x65;
constexpr int ldap_tag_extended_response = 0x78;

// When buffer holds a complete element at its front: sets tag (the whole
// first byte) and value (a view of the value bytes), removes the element
// from buffer and returns true. Otherwise false, and buffer is unchanged
// (tag may have been set). A long-form length takes the low three bits of
// its first byte as the number of length bytes (0: length 0); lengths are
// checked in 64 bits, so a huge length is simply never complete.
bool ber_read_tlv(shared_string& buffer, int& tag, shared_string& value);

// The element with the shortest length form: below 128 one byte, below 256
// 0x81 and one byte, below 65536 0x82 and two bytes, else 0x84 and four.
shared_string ber_write_tlv(int tag, const shared_string& value);

// One LDAPMessage answer: SEQUENCE { INTEGER message_id (its content as
// received), operation { ENUMERATED result, OCTET STRING "", OCTET STRING
// diagnostic } }.
shared_string ldap_result_message(const shared_string& message_id, int operation_tag, int result,
                                  const shared_string& diagnostic);

// A DN value with a backslash before the special characters, when it needs
// escaping at all: a leading space or '#', a trailing space, or any of
// '"', '+', ',', ';', '<', '>', '\' or a zero byte. '=' is escaped only in
// a value escaped for another reason; there is no hexadecimal form.
shared_string ldap_dn_escape(const shared_string& value);
// Every backslash dropped and the byte behind it taken literally; a
// backslash at the very end is kept. Hexadecimal pairs stay as they are.
shared_string ldap_dn_unescape(const shared_string& text);

} // namespace pbx

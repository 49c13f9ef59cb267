#pragma once
// Reading and writing ASN.1 DER (ITU-T X.690) with a handful of small
// operations instead of a general parser. A DER text is consumed from its
// front: each reading operation takes one element off the string it is
// given and hands back the element's content as a view of the same buffer,
// so a caller walks a structure by taking a SEQUENCE, then the elements of
// its content, and so on. Writing is the reverse: each element is one
// string (tag, length, content), and strings are concatenated.
//
// Reading never reads past the text: a length that runs past the end gives
// the shorter content that is there. Tags are single bytes.
#include <cstdint>

#include "core/shared_string.h"
#include "core/time_ms.h"

namespace pbx {

constexpr int der_integer = 0x02;
constexpr int der_bit_string = 0x03;
constexpr int der_octet_string = 0x04;
constexpr int der_null = 0x05;
constexpr int der_object_identifier = 0x06;
constexpr int der_utf8_string = 0x0C;
constexpr int der_printable_string = 0x13;
constexpr int der_t61_string = 0x14;
constexpr int der_utc_time = 0x17;
constexpr int der_generalized_time = 0x18;
constexpr int der_sequence = 0x30;
constexpr int der_set = 0x31;
constexpr int der_boolean = 0x01;
constexpr int der_context_2 = 0x82;  // [2] primitive: dNSName
constexpr int der_context_0c = 0xA0; // [0] constructed
constexpr int der_context_3c = 0xA3; // [3] constructed

// Takes the next element of the expected tag off the front of text and sets
// out to its content. Leading zero bytes are skipped (the unused-bits byte
// of a BIT STRING). The string and time tags 0x0C, 0x13, 0x17 and 0x18 form
// one class: asking for any of them accepts any of them. Fewer than two
// bytes or another tag: out is empty and text keeps the element.
void der_take(shared_string& out, int tag, shared_string& text);
// Takes the next element whatever its tag (leading zero bytes skipped);
// tag 0 and an empty content when fewer than two bytes remain.
void der_take_any(shared_string& text, int& tag, shared_string& content);
// The checked variant for certificate files: fewer than two bytes, or a
// length that with the two header bytes exceeds what is left, logs
// (WEBSERVER, level 4), gives tag 0 and an empty content and clears text.
// No zero skipping; up to 127 length bytes.
void read_certificate_der(shared_string& text, int& tag, shared_string& content);

// One element: tag, length, content. der_encode writes lengths of 128 to
// 65535 in the two-byte form (0x82) and longer ones in three bytes (0x83);
// der_encode16 writes the shortest form.
void der_encode(shared_string& out, int tag, const shared_string& content);
void der_encode16(shared_string& out, int tag, const shared_string& content);
shared_string der_element(int tag, const shared_string& content);

// A UTCTime (any length but 15; years 50-99 are 1950-1999, 00-49 are
// 2000-2049) or GeneralizedTime (15 characters) text as milliseconds since
// the epoch, read as UTC. Non-digits or fields out of range give 0; times
// before 1970 give 0 as well.
time_ms parse_asn1_time(const shared_string& text);
// The element (tag included) of a validity time: UTCTime for the years
// 1950 to 2049, GeneralizedTime otherwise (RFC 5280, 4.1.2.5).
shared_string asn1_time_element(int64_t seconds);
// Seconds since the epoch of a UTC calendar time (proleptic Gregorian, any
// year); -1 when a field is out of range (month 1-12, day 1 to the month's
// last day, hour 0-23, minute 0-59, second 0-60).
int64_t utc_seconds(int year, int month, int day, int hour, int minute, int second);

// Fixed byte strings of the object identifiers and encodings the
// certificate code recognises.
struct der_constant {
    const char* bytes;
    int length;
    shared_string str() const { return shared_string(bytes, length); }
    bool matches(const shared_string& s) const { return s.equals(bytes, length); }
};

inline constexpr der_constant oid_common_name{"\x55\x04\x03", 3};
inline constexpr der_constant oid_organizational_unit{"\x55\x04\x0B", 3};
inline constexpr der_constant oid_country{"\x55\x04\x06", 3};
inline constexpr der_constant oid_state{"\x55\x04\x08", 3};
inline constexpr der_constant oid_locality{"\x55\x04\x07", 3};
inline constexpr der_constant oid_organization{"\x55\x04\x0A", 3};
inline constexpr der_constant oid_email_address{"\x2A\x86\x48\x86\xF7\x0D\x01\x09\x01", 9};
inline constexpr der_constant oid_extension_request{"\x2A\x86\x48\x86\xF7\x0D\x01\x09\x0E", 9};
inline constexpr der_constant oid_subject_alt_name{"\x55\x1D\x11", 3};
inline constexpr der_constant oid_basic_constraints{"\x55\x1D\x13", 3};
inline constexpr der_constant oid_key_usage{"\x55\x1D\x0F", 3};
inline constexpr der_constant oid_rsa_encryption{"\x2A\x86\x48\x86\xF7\x0D\x01\x01\x01", 9};
inline constexpr der_constant oid_ec_public_key{"\x2A\x86\x48\xCE\x3D\x02\x01", 7};
inline constexpr der_constant oid_prime256v1{"\x2A\x86\x48\xCE\x3D\x03\x01\x07", 8};
inline constexpr der_constant oid_md5_with_rsa{"\x2A\x86\x48\x86\xF7\x0D\x01\x01\x04", 9};
inline constexpr der_constant oid_sha1_with_rsa{"\x2A\x86\x48\x86\xF7\x0D\x01\x01\x05", 9};
inline constexpr der_constant oid_sha256_with_rsa{"\x2A\x86\x48\x86\xF7\x0D\x01\x01\x0B", 9};
inline constexpr der_constant oid_sha384_with_rsa{"\x2A\x86\x48\x86\xF7\x0D\x01\x01\x0C", 9};
inline constexpr der_constant oid_ecdsa_with_sha256{"\x2A\x86\x48\xCE\x3D\x04\x03\x02", 8};

// The rsaEncryption AlgorithmIdentifier content with its NULL parameter.
inline constexpr der_constant rsa_encryption_algorithm{"\x06\x09\x2A\x86\x48\x86\xF7\x0D\x01\x01\x01\x05\x00", 13};
// The whole sha256WithRSAEncryption AlgorithmIdentifier (with NULL).
inline constexpr der_constant sha256_with_rsa_algorithm{
    "\x30\x0D\x06\x09\x2A\x86\x48\x86\xF7\x0D\x01\x01\x0B\x05\x00", 15};
// DigestInfo prefixes of PKCS #1 v1.5 (RFC 8017, 9.2 note 1).
inline constexpr der_constant md5_digest_info{
    "\x30\x20\x30\x0C\x06\x08\x2A\x86\x48\x86\xF7\x0D\x02\x05\x05\x00\x04\x10", 18};
inline constexpr der_constant sha1_digest_info{"\x30\x21\x30\x09\x06\x05\x2B\x0E\x03\x02\x1A\x05\x00\x04\x14", 15};
inline constexpr der_constant sha256_digest_info{
    "\x30\x31\x30\x0D\x06\x09\x60\x86\x48\x01\x65\x03\x04\x02\x01\x05\x00\x04\x20", 19};
inline constexpr der_constant sha384_digest_info{
    "\x30\x41\x30\x0D\x06\x09\x60\x86\x48\x01\x65\x03\x04\x02\x02\x05\x00\x04\x30", 19};

} // namespace pbx

#pragma once
// The SNMP responder: answers version 1 GET requests for the system's own
// objects 1.3.6.1.4.1.E.1.id (and 1.3.6.1.4.1.E.1.id.trunk for ids 14 and
// 15), every value an INTEGER. No walk, no SET, no traps. Requests come
// from trusted senders only (snmp_trusted_ip) and must carry the community
// ip_snmp_community; every refusal drops the datagram and logs why in the
// category SNMP.
//
// The request is read as BER with every length checked against the end of
// its enclosing element: a datagram that is truncated or whose lengths do
// not fit is dropped with a level-5 line. Lengths of 128 and more are read
// and written in the long form (81 nn, 82 nn nn); shorter responses keep
// the one-byte lengths.
//
// Main loop thread, under ctrl_run_mutex; no state between requests.
#include <cstdint>
#include <string>
#include <string_view>

#include "core/shared_string.h"

namespace pbx {

class udp_socket;
struct address_port;

// The private enterprise number E of the object identifiers (a build
// constant).
extern const uint32_t snmp_enterprise_number;

// Settings the responder reads on every request.
constexpr int setting_ip_snmp_community = 81;
constexpr int setting_snmp_trusted_ip = 137;

// Answers one request from sender on the socket it arrived on.
void snmp_receive(udp_socket& socket, const shared_string& data, const address_port& sender);

// The answer to a datagram from a trusted sender; false (with its log line,
// if any) when the datagram is dropped.
bool snmp_build_response(const shared_string& data, std::string& response);

// Appends the variable binding of the OID element (tag, length, content)
// to bindings when the object is one of ours; true when the OID was taken
// (id 0 is taken without a binding).
bool snmp_value(std::string_view oid_element, std::string& bindings);

// Appends one variable binding: the OID element and an INTEGER.
void snmp_encode_varbind(std::string& bindings, std::string_view oid_element, int64_t value);

// The content bytes of a BER INTEGER: two's complement, most significant
// first, as few bytes as BER allows.
std::string snmp_encode_integer(int64_t value);

// A BER length: one byte below 128, else 81 nn, 82 nn nn ...
void snmp_append_length(std::string& out, std::size_t length);

// The next sub-identifier (7 bits per byte, until a byte without the high
// bit), removed from the front of bytes. Values past 32 bits read as
// 2^32. complete is false when the bytes ran out inside the sub-identifier.
uint64_t snmp_read_subid(std::string_view& bytes, bool& complete);

} // namespace pbx

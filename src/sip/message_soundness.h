#pragma once
// Faults of a received SIP message that would let two readers see two
// different messages in it: the framing and the parser must agree on the
// body, and numbers must be read as they stand, never wrapped. A message
// with such a fault is refused as a whole (a request with 400 Bad Request,
// a response dropped).
#include "core/shared_string.h"

namespace pbx {

// What is wrong with the message text (its head up to the blank line), or
// nullptr when nothing of this kind is:
// - "Conflicting Content-Length": two Content-Length (or "l") headers with
//   different values;
// - "Bad Content-Length": a value that is not a decimal number of at most
//   nine digits;
// - "Bad CSeq": a CSeq whose number is not 1 to 10 digits below 2^31;
// - "Bad status code": a response whose status is not three digits;
// - "Bad Request-URI": a request whose Request-URI holds "<" or ">".
// Of a request also:
// - fault_version: a SIP version other than 2.0 (answered 505);
// - fault_scheme: a Request-URI of a scheme other than sip, sips or tel
//   (answered 416);
// - "Repeated header": Call-ID, From, To, CSeq or Max-Forwards twice;
// - "Unterminated quoted string", "Empty parameter": in From, To, Contact
//   or Via;
// - "Bad Max-Forwards": not a number up to 255; "Bad Expires": a number
//   past 32 bits;
// - "CSeq method differs": from the request's method;
// - fault_requirement: a Require (not of ACK or CANCEL) with an option tag
//   this system does not support (answered 420 with Unsupported).
// A datagram (datagram set) whose body is shorter than its Content-Length:
// "Content-Length larger than message".
const char* message_fault(const shared_string& text, bool datagram = false);

inline constexpr char fault_version[] = "Unsupported SIP version";
inline constexpr char fault_scheme[] = "Unsupported URI scheme";
inline constexpr char fault_requirement[] = "Unsupported requirement";

// The status a request with that fault is answered with: 505, 416, 420 or
// 400.
int fault_status(const char* fault);
// The option tags of the message's Require headers that this system does
// not support, joined with ", " (the Unsupported header of a 420).
shared_string unsupported_requirements(const shared_string& text);

} // namespace pbx

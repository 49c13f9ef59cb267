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
const char* message_fault(const shared_string& text);

} // namespace pbx

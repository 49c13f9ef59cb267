#pragma once
// Framing of HTTP and SIP messages: a header block that ends with an empty
// line, then a body of Content-Length bytes. Leading white space (NUL, blank,
// tab, CR, LF) in front of a message is passed over; callers that consume a
// stream remove it from their buffer themselves (SIP over TCP keep-alives).

#include "core/shared_string.h"

namespace pbx {

// Position just behind the blank line that ends the header block (counted
// from the start of the text, leading white space included), or 0 while the
// block is incomplete. CR LF CR LF, CR CR and LF LF end a block.
int find_header_end(const shared_string& text);

// The header block from its first non-white byte through the closing blank
// line, and everything behind it; both empty while the block is incomplete.
shared_string message_headers(const shared_string& text);
shared_string message_body(const shared_string& text);

// The first complete message of a stream (header block and exactly
// Content-Length body bytes; "l" is its compact form), without the leading
// white space; empty while none is complete. A negative or non-numeric
// Content-Length counts as 0.
shared_string complete_message(const shared_string& stream);

// As complete_message; once the header block is complete, expect is set to
// the value of the "Expect" header (empty when absent), even while the body
// is still missing. Left unchanged while the header block is incomplete.
shared_string complete_message_expect(const shared_string& stream, shared_string& expect);

}  // namespace pbx

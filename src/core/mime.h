#pragma once
// MIME multipart bodies: cutting a received body into its parts at a
// boundary, and the small builders of a multipart text (boundary lines,
// part headers, parts). E-mail and the SIP writer share them.
#include <vector>

#include "core/shared_string.h"

namespace pbx {

// The parts of a multipart body. The delimiter is "--" and the boundary.
// Text before the first delimiter is a part of its own when it is not
// empty; after each delimiter, "--" ends the splitting (the epilogue is
// ignored) and CR LF is skipped. Each part keeps the CR LF in front of the
// delimiter that ends it. Text after the last delimiter that no further
// delimiter ends is dropped. The parts are views of body. Linear in the
// length of body and boundary.
std::vector<shared_string> mime_split_parts(const shared_string& body, const shared_string& boundary);

// A new boundary: "b-" and 26 random characters of [0-9a-z].
shared_string mime_make_boundary();

// Appends "--", the boundary and CR LF.
void mime_add_boundary(shared_string& text, const shared_string& boundary);
// Appends name, ": ", value and CR LF.
void mime_add_header(shared_string& text, const shared_string& name, const shared_string& value);
// Appends "Content-Type: ", the content type, CR LF, an empty line, the
// body and CR LF. With line mode off the body goes in unchanged; with line
// mode on it goes in line by line (a line ends at LF, CR LF or CR), each
// line ended by CR LF. Dots are left alone: the SMTP client stuffs every
// body it sends, so a doubled dot here would reach the reader doubled.
void mime_add_part(shared_string& text, const shared_string& content_type, const shared_string& body,
                   bool line_mode);
// Appends "--", the boundary, "--" and CR LF.
void mime_end_boundary(shared_string& text, const shared_string& boundary);

} // namespace pbx

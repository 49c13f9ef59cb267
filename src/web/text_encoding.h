#pragma once
// Text encodings of the web server. Pure functions of bytes; they know
// nothing of character sets. The URL form encoding and decoding are
// url_encode and form_decode (core/url_encode.h).
#include "core/shared_string.h"

namespace pbx {

// Plain text as HTML: CR, LF and the pairs CR LF, LF CR, LF LF and CR CR
// become one "<br>\n"; blanks at the start of the text and of a line become
// "&nbsp;"; '<', '>' and '&' become "&#60;", "&#62;" and "&#38;". Quotes are
// not escaped, so the result never goes inside an attribute value.
shared_string html_escape(const shared_string& text);

// The MIME type of a file name by its ending (case-sensitive): images,
// "text/css", "audio/wav", "application/javascript", and
// "application/octet-stream" for anything else.
shared_string mime_type_of(const shared_string& name);

// The name of a web session's access type: 0 "administrator", 1 "admin",
// 2 "domain", 3 "user", 4 "login", any other "unknown".
const char* web_session_type_name(int type);

} // namespace pbx

#pragma once
// A strict test of JSON text, for stored texts that an answer inserts as
// they are: one value with optional white space around it, in the grammar
// of RFC 8259 (no trailing commas, no comments, strings without raw control
// bytes and with valid escapes), valid UTF-8, nested at most 256 deep.
// The lenient parser (core/json_value.h) reads such texts; this only says
// whether a reader that is strict would take them.
#include <string>
#include <string_view>

#include "core/shared_string.h"

namespace pbx {

// The text is a JSON array as a strict reader reads it.
bool is_json_array_text(const shared_string& text);
// The same for any JSON value.
bool is_json_text(std::string_view text);
// Why a strict reader refuses the text, in one line that names the byte
// where it stopped (counted from 1): "unexpected 'h' at byte 1", "the text
// ends inside a value", "more text after the value at byte 9"; empty when
// the text is one JSON value.
std::string json_syntax_error(std::string_view text);

} // namespace pbx

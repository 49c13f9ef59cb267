#pragma once
// Escapes for texts that go into JSON strings and into XML content or
// attribute values. Pure functions; any thread.
#include "core/shared_string.h"

namespace pbx {

// For the inside of a JSON string (no surrounding quotes). Well-formed UTF-8
// passes unchanged; a text with any ill-formed byte is escaped wholly as
// Latin-1 instead.
shared_string json_escape(const shared_string& text);
// Every byte taken as the Latin-1 code point of its value.
shared_string json_escape_latin1(const shared_string& text);
// & < > " ' as the five entities.
shared_string xml_escape(const shared_string& text);

} // namespace pbx

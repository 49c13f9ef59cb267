#pragma once
// The JSON text of one call data record. The CDR writer gathers the values
// as texts in the order of cdr_json_keys and hands them over; this lays out
// the text only:
//
//     {"action":"call-data-record",<CR LF>
//     "System":"...",<CR LF>
//     ...
//     "RecordIds":["..."],<CR LF>
//     ...
//     "Quality":"..."}
//
// Every value is a JSON string with JSON escapes; "RecordIds" is an array of
// that one string. No blanks around the colons, a CR LF after every comma,
// nothing after the closing brace. Pure; any thread.
#include <array>

#include "core/shared_string.h"

namespace pbx {

constexpr int cdr_json_member_count = 32;

// The member names, in the order of the values.
extern const std::array<const char*, cdr_json_member_count> cdr_json_keys;

// Replaces out's content with the text of the record and returns out.
shared_string& cdr_json_text(shared_string& out, const std::array<shared_string, cdr_json_member_count>& values);

} // namespace pbx

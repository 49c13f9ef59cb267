#pragma once
// The small pieces the domain administration resources share: a JSON text
// built in a std::string (strings escaped as the JSON-string placeholder of
// format_text escapes them), the 200 JSON answer, and the settings these
// resources read. Control half, under ctrl_run_mutex.
#include <cstdint>
#include <string>
#include <string_view>

#include "core/shared_string.h"

namespace pbx {

class http_request;

constexpr int setting_rest_show_passwords = 122;

// Appends the text as a JSON string, quotes included.
void put_json_string(std::string& out, const shared_string& text);
void put_json_string(std::string& out, std::string_view text);
// Appends ,"name": (without the comma for the first member, when first is
// set; first is cleared).
void put_json_name(std::string& out, std::string_view name, bool& first);

// 200 "Ok", "application/json" with the body.
void answer_json(http_request& c, const shared_string& body);
void answer_json(http_request& c, const std::string& body);

// A system setting read anew: the settings reader's value.
shared_string read_setting_value(int index);

} // namespace pbx

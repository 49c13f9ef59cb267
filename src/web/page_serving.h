#pragma once
// Serving pages and files of the page store (http_request::serve_file, in
// http_request.h), and the parser of query strings and form bodies that
// fills a request's variables.
#include <map>

#include "core/shared_string.h"

namespace pbx {

// Adds the pairs of a query string or an "application/x-www-form-urlencoded"
// body (a leading "?" is allowed) to vars: "+" is a blank, "%xy" the byte
// of two hex digits (a digit that is not hex counts as 32; a "%" with
// fewer than two bytes behind it stays), "&" and "?" end a pair, a pair
// without "=" is dropped, and with several "=" the text between the last
// two is the name. Names are decoded like values.
void parse_form_parameters(const shared_string& text, std::map<shared_string, shared_string>& vars);
// Stores one pair: the name in lower case, the value without blanks, tabs,
// CR and LF at its ends. A name ending in "[]" collects: the entry of the
// name without "[]" becomes its old value, a blank and the new value.
void add_form_parameter(std::map<shared_string, shared_string>& vars, const shared_string& name,
                        const shared_string& value);

// Whether a file is expanded as a template: ".htm", ".xml", ".txt" or
// ".html" at the end (case-sensitive).
bool is_template_file(const shared_string& path);

} // namespace pbx

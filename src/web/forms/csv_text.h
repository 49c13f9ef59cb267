#pragma once
// The text tools of every table that is pasted or uploaded into the web
// interface (dial plans, accounts, address books, rates, translations) and
// of the tab-separated export files.
//
// Lines and fields are taken off the front of a text one at a time; a field
// in double quotes may hold the separator, line breaks and doubled quotes.
// The tools keep no state and may be used from any thread; none fails:
// malformed quoting yields the fields described below. Results are views of
// the input text where the bytes allow it.
#include "core/shared_string.h"

namespace pbx {

// Takes the first line off text into line. A line feed ends the line only
// outside double quotes (a doubled quote does not open or close them).
// Without such a line feed the whole text is the line and text becomes
// empty. Carriage returns and line feeds are removed from the line's both
// ends, never from inside.
void split_lines(shared_string& line, shared_string& text);

// Takes the first field and its separator off line into field. An unquoted
// field runs to the separator and is not trimmed. A field that begins with
// a double quote runs to the closing quote, a doubled quote giving one
// quote; bytes between the closing quote and the separator are dropped, and
// a quote that never closes takes the rest of the line. An empty line gives
// an empty field and stays empty.
void split_csv_line(shared_string& field, shared_string& line, char separator);

// The field separator of a CSV text: ",", tab or ";" as the first line
// shows it; ";" when it shows none of them.
char detect_csv_separator(const shared_string& text);

// A field with a tab, a carriage return, a line feed or a double quote in
// double quotes, its quotes doubled; any other field unchanged.
shared_string& csv_quote(shared_string& out, const shared_string& field);

} // namespace pbx

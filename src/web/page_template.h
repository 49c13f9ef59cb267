#pragma once
// Page templates: web pages, XML and text files of the web interface are
// expanded before they are sent. Directives, recognised at each "{" or "[":
//   {lng entry}          dictionary text with "{name}" session variables
//                        ("*entry": JSON-escaped, "$entry": quoted in edit
//                        mode); variables are XML- or JSON-escaped;
//   [[#file name]]       another file of the page store, expanded;
//   [[#version]]         the version tag of the built-in files;
//   [[#domain column]]   a column of the request host's domain;
//   [[entry]]            dictionary text as it stands;
//   {loop start kind}body{loop end}
//                        body once per item: "missed", "dialed",
//                        "received" (call records of the logged-in
//                        account, newest first, at most 25) or
//                        "adrbook [limit]" (address books and local
//                        extensions matching the keypad digits "match").
// Anything else is copied. An unclosed directive ends the expansion: the
// rest is copied once as it stands. The expansion goes into the
// connection's output_pieces, in document order.
//
// Includes and loop bodies nest at most template_depth_limit deep, and a
// page expands at most template_include_limit included files: deeper or
// further includes expand to nothing (logged in WEBSERVER at level 3), so
// a file that includes itself ends. A "{name}" placeholder is replaced
// once; the value inserted is not searched again.
//
// Main thread, under "ctrl_run_mutex", inside one page request.
#include <cstdint>
#include <list>
#include <map>
#include <utility>

#include "core/resultset.h"
#include "core/shared_string.h"

namespace pbx {

class http_request;

constexpr int template_depth_limit = 16;
constexpr int template_include_limit = 1000;

// One item of a loop.
struct loop_item {
    shared_string first_name;
    shared_string name;
    shared_string display_name;
    shared_string number;
    shared_string unused1;
    shared_string display_number;
    shared_string unused2;
};
// Items by "%s %s %s" of name, first name and number.
using loop_item_map = std::map<shared_string, loop_item>;

// Expands content, the file named path (which gives the dictionary page of
// its entries and goes into the edit markup), into c.output_pieces. Runs
// while c.status is 200.
void template_expand(http_request& c, const shared_string& content, const shared_string& path);
// Runs one loop: its head "kind [words]", its body and the path.
void template_loop_items(http_request& c, const shared_string& loop_head, const shared_string& body,
                         const shared_string& path);

// Adds the rows of "adrbook" whose first name or name begins with the
// keypad digits, walking the rows in ascending id order while limit is
// above 0 (each item added takes one).
void address_book_search(loop_item_map& result, const resultset& rows, const shared_string& digits,
                         int32_t limit);
// The domain's shared book (rows of the domain without user), and an
// account's personal book; ids as decimal text.
void search_domain_address_book(const shared_string& domain, loop_item_map& result, const shared_string& digits,
                                int32_t limit);
void search_personal_address_book(const shared_string& account, loop_item_map& result,
                                  const shared_string& digits, int32_t limit);

// One digit per byte by the letters of a telephone keypad (ABC 2 ... WXYZ 9,
// either case); every other byte is "0".
shared_string keypad_digits(const shared_string& text);

// The dictionary page of a file (dict_page_key): the seam's answer, by
// default the name without its last extension ("g" for an empty name).
shared_string page_key_of(const shared_string& file_name);

// Inserts a pair of texts into a list before position (the end appends).
void string_list_insert(std::list<std::pair<shared_string, shared_string>>& list,
                        std::list<std::pair<shared_string, shared_string>>::iterator position,
                        const std::pair<shared_string, shared_string>& pair);

} // namespace pbx

#pragma once
// A page's translations as the older translation editor shows and posts
// them: lines "entry: text". They are read from the web file
// "translation.txt" (tab-separated: a header line with two unused columns
// and then one language code per column; then lines of page, entry and one
// text per language, an empty page meaning the page of the line above) and
// stored back into the translation dictionary.
//
// Control half, under "ctrl_run_mutex".
#include <cstdint>

#include "core/shared_string.h"

namespace pbx {

// The AJAX answer "load_translation": the lines "entry: text\r\n" of the
// page in the language, from the built-in "translation.txt" (use_default)
// or the copy in effect system-wide, in an XML result. Only system
// administrators (types 0 and 1) get one; others get the empty text. A
// language the file does not list is logged ("Language %s not found in
// dictionary", WEBSERVER 5) and answered empty.
shared_string ajax_lang(const shared_string& page, bool use_default, const shared_string& language, int32_t type);

// Stores each line "entry: text" of content as a translation of the page
// in the language (the entry before the first colon, leading colons
// skipped; the text after the colon or run of colons, blanks trimmed at
// both ends; a line without a colon is an entry with the empty text; lines
// with an empty entry store nothing), then saves dict.json.
void save_translation_lines(const shared_string& content, const shared_string& page,
                            const shared_string& language);
// The same without writing dict.json.
void store_translation_lines(const shared_string& content, const shared_string& page,
                             const shared_string& language);

} // namespace pbx

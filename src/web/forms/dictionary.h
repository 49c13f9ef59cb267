#pragma once
// The translation dictionary: every translatable text of the web pages,
// the e-mail templates, the spoken prompts and the scripts, by language,
// page and entry. It is read from the web file "dict.json" at start-up and
// written back as "dict.json" in the user web directory.
//
// Keys are compared by their bytes. A page key is a web file's name without
// its last extension; the page "g" serves every page, and "en" is the
// language every lookup falls back to. A lookup never changes the
// dictionary, and whatever is missing reads as the empty text.
//
// The dictionary has no lock of its own: it is used on the control side
// under "ctrl_run_mutex", and dict_load runs before the threads start.
// The lookups allocate nothing.
#include <map>
#include <vector>

#include "core/shared_string.h"

namespace pbx {

struct web_session;

// System settings of the dictionary.
constexpr int setting_language_web = 188;   // the language of a request without a web session
constexpr int setting_app_copyright = 227;  // the text of "copyright" on the page "g"

// Reads "dict.json" through the web page store, replaces the whole
// dictionary with it and writes its languages (the top-level keys but the
// empty one and "null", blank-separated) to the setting "languages_web". A
// missing file, or one that is not a JSON object, leaves the dictionary
// empty and the setting empty.
void dict_load();
// Writes the whole dictionary to "dict.json" in the user web directory,
// replacing the file in one step. False when it could not be written (the
// file store logs why); the dictionary itself is unchanged.
bool dict_save();
// The text of dict.json for the whole dictionary, as dict_save writes it.
shared_string dict_text();
// Empties the dictionary.
void dict_clear();

// The page key of a file name: "g" for the empty name, else the name
// without its last "." and what follows ("x.y.z" -> "x.y", ".htm" -> "").
shared_string dict_page_key(const shared_string& file_name);

// Whether the dictionary holds exactly this text.
bool dict_has(const shared_string& page_key, const shared_string& entry, const shared_string& language);
// The text under the file name's page key, the entry and the language;
// empty when there is none. No fallback.
shared_string dict_get(const shared_string& file_name, const shared_string& entry, const shared_string& language);
// Stores the text, creating the language and the page as needed; not saved.
void dict_set(const shared_string& page_key, const shared_string& entry, const shared_string& language,
              const shared_string& text);

// The text of the entry with every fallback: the page itself; for an entry
// "file#name" the entry name on the page of file; the page "g" with the
// whole entry; then the same in "en". An empty language reads as "en".
shared_string dict_translate(const shared_string& page_key, const shared_string& entry,
                             const shared_string& language);
// The fallback lookup itself (the language taken as it is).
shared_string dict_lookup_fallback(const shared_string& page_key, const shared_string& entry,
                                   const shared_string& language);
// dict_translate for a file name rather than a page key.
shared_string dict_translate_file(const shared_string& file_name, const shared_string& entry,
                                  const shared_string& language);

// A reference "entry word0 word1 ...": the entry's text with {0}, {1}, ...
// each replaced (first occurrence) by the value of the variable the word of
// that number names, empty when the map lacks it. The replacing stops at the
// first placeholder the text does not hold.
shared_string dict_expand_text(const shared_string& page_key, const shared_string& reference,
                               const shared_string& language, const std::map<shared_string, shared_string>& variables);

// One text of the dictionary with its page and entry.
struct dict_entry {
    shared_string page;
    shared_string entry;
    shared_string text;
};
// Every text of the language, pages and their entries in byte order;
// nothing for a language the dictionary does not hold.
std::vector<dict_entry> dict_language_entries(const shared_string& language);

// Copies every entry of the page in the language into texts (replacing what
// texts holds under the same name); nothing when either is missing. On the
// page "g" an entry "copyright" gets the setting "app_copyright".
void dict_page_texts(const shared_string& page_key, const shared_string& language,
                     std::map<shared_string, shared_string>& texts);

// The language when it is one of the list's blank-separated words, else the
// list's first word; an empty list keeps the language.
shared_string select_listed_language(const shared_string& list, const shared_string& language);

// The cell that a table reference "table:column" or "table:column:variable"
// names for the session: with a variable, the row of that table whose id is
// the session variable's value; without, the row of the session account
// itself (its table and row as the "users" row of the session's "id" names
// them). Empty for a missing row, table or column and for an encrypted
// column.
shared_string session_table_value(const web_session& session, const shared_string& reference);

} // namespace pbx

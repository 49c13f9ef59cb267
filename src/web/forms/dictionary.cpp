/*
 * Keeps the texts in three nested maps, language to page to entry, and answers every lookup from
 * them. dict_load fills the maps from the parsed dict.json, dict_set changes single texts in
 * memory, and dict_text turns the maps back into JSON for dict_save. find_text is the exact
 * search, and dictionary_lookup adds the fallbacks on top of it. Both hand out pointers into the
 * maps, so a result has to be copied before the dictionary is cleared or reloaded or that text is
 * set again. The last two functions resolve references for a web session, one to a text and one to
 * a table cell.
 */
#include "web/forms/dictionary.h"

#include <string>
#include <string_view>

#include "core/format_text.h"
#include "core/files.h"
#include "core/json_value.h"
#include "core/settings_reader.h"
#include "core/text_utils.h"
#include "db/schema.h"
#include "db/setting_changes.h"
#include "db/table.h"
#include "db/table_registry.h"
#include "web/http_request.h"
#include "web/web_pages.h"
#include "web/web_session.h"

namespace pbx {

namespace {

// Keys are held as plain byte strings (compared by their bytes, as
// shared_string orders them) and found by views of the caller's texts, so
// that a lookup builds no string and takes no lock.
using entry_map = std::map<std::string, shared_string, std::less<>>;
using page_map = std::map<std::string, entry_map, std::less<>>;
using language_map = std::map<std::string, page_map, std::less<>>;

// The process-wide dictionary; never destroyed, so that it outlives every
// user at exit.
language_map& dictionary = *new language_map;

constexpr std::string_view english = "en";
constexpr std::string_view global_page = "g";

// "a.b.htm" gives "a.b". The result is a view into name, or the constant "g", so it must not
// outlive name. It has to cut names exactly as dict_page_key does, or texts stored under the one
// key would not be found under the other.
std::string_view page_key_view(std::string_view name)
{
    if (name.empty())
        return global_page;
    const size_t dot = name.rfind('.');
    return dot == std::string_view::npos ? name : name.substr(0, dot);
}

// Uses find at each level because operator[] would create empty languages and pages on a miss,
// which dict_text would then write out. Null means no such entry; an entry whose text is empty
// still gives a pointer.
const shared_string* find_text(std::string_view language, std::string_view page, std::string_view entry)
{
    const auto l = dictionary.find(language);
    if (l == dictionary.end())
        return nullptr;
    const auto p = l->second.find(page);
    if (p == l->second.end())
        return nullptr;
    const auto e = p->second.find(entry);
    return e == p->second.end() ? nullptr : &e->second;
}

// The first hit wins even when its text is empty. For "login.htm#title" on page "index" in "de"
// the order is: "index" with the whole entry, "login" with "title", "g" with the whole entry, then
// the same three in "en".
const shared_string* dictionary_lookup(std::string_view page, std::string_view entry, std::string_view language)
{
    if (const shared_string* text = find_text(language, page, entry))
        return text;
    const size_t hash = entry.find('#');
    if (hash != std::string_view::npos) {
        const std::string_view file = entry.substr(0, hash);
        std::string_view name = entry.substr(hash + 1);
        // A second '#' ends the name: "a.htm#x#y" looks for "x" on the page "a".
        name = name.substr(0, name.find('#'));
        if (const shared_string* text = find_text(language, page_key_view(file), name))
            return text;
    }
    if (const shared_string* text = find_text(language, global_page, entry))
        return text;
    // Ends the recursion: the call below runs at most once, since it passes "en" itself.
    if (language == english)
        return nullptr;
    return dictionary_lookup(page, entry, english);
}

bool is_blank_byte(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// next_word splits at blanks only, so a tab or line break can still cling to a word; this strips
// it before the word is used as a key.
std::string_view dictionary_trimmed(std::string_view word)
{
    while (!word.empty() && is_blank_byte(word.front()))
        word.remove_prefix(1);
    while (!word.empty() && is_blank_byte(word.back()))
        word.remove_suffix(1);
    return word;
}

// The next blank-separated word of text from at on; empty at the end.
std::string_view next_word(std::string_view text, size_t& at)
{
    // A run of blanks counts as one, and at stops right behind the word, so repeated calls walk
    // the text: "a  b" yields "a" (at is 1), "b" (at is 4), then the empty word.
    while (at < text.size() && text[at] == ' ')
        ++at;
    const size_t from = at;
    while (at < text.size() && text[at] != ' ')
        ++at;
    return text.substr(from, at - from);
}

// Passes the length along, because a view into the middle of a text has no terminating zero.
shared_string text_of(std::string_view bytes) { return shared_string(bytes.data(), int(bytes.size())); }

} // namespace

// ---- loading and saving ----

void dict_clear() { dictionary.clear(); }

void dict_load()
{
    shared_string modified;
    const json_value file(web_pages::get_file(shared_string("dict.json"), modified));
    dictionary.clear();
    shared_string languages;
    if (file.type == json_object) {
        for (const auto& [language, pages] : file.object) {
            // The empty language and "null" are only kept out of the list; their texts are still
            // loaded below. A language whose value is not an object is listed but gets no texts.
            if (!language.empty() && language.not_equals("null")) {
                if (!languages.empty())
                    languages.append(' ');
                languages.append(language);
            }
            if (pages.type != json_object)
                continue;
            for (const auto& [page, entries] : pages.object) {
                if (entries.type != json_object)
                    continue;
                for (const auto& [entry, text] : entries.object) {
                    // A value that is not a string is stored as the empty text. The entry then
                    // exists, so dict_has is true for it and the fallbacks are not reached.
                    shared_string stored = text.type == json_string ? text.string : shared_string();
                    // Its own bytes: the file's text is not kept alive.
                    stored.isolate();
                    dictionary[std::string(view_of(language))][std::string(view_of(page))]
                              [std::string(view_of(entry))] = stored;
                }
            }
        }
    }
    // Writes the setting only when the list differs from the stored one.
    if (ctrl_read_registry(setting_languages_web).not_equals(languages))
        ctrl_write_registry(setting_languages_web, languages, true);
}

// Builds from the inside out: the entries of a page are joined first, then wrapped into the page,
// the pages into the language, the languages into the outer braces. Line breaks and indentation
// (none, one or two blanks by level) keep one entry per line. An empty dictionary gives "{}".
shared_string dict_text()
{
    shared_string file_text;
    std::string languages;
    shared_string piece;
    for (const auto& [language, pages] : dictionary) {
        std::string page_list;
        for (const auto& [page, entries] : pages) {
            std::string entry_list;
            for (const auto& [entry, text] : entries) {
                // The comma goes before each element but the first, since JSON allows none after
                // the last.
                if (!entry_list.empty())
                    entry_list += ',';
                format_text(piece, "\n  %j:%j", 2, format_arg_string(text_of(entry)), format_arg_string(text));
                entry_list.append(view_of(piece));
            }
            if (!page_list.empty())
                page_list += ',';
            format_text(piece, "\n %j:{%s\n }", 2, format_arg_string(text_of(page)),
                        format_arg_string(text_of(entry_list)));
            page_list.append(view_of(piece));
        }
        if (!languages.empty())
            languages += ',';
        format_text(piece, "\n%j:{%s\n}", 2, format_arg_string(text_of(language)),
                    format_arg_string(text_of(page_list)));
        languages.append(view_of(piece));
    }
    return format_text(file_text, "{%s}", 1, format_arg_string(text_of(languages)));
}

bool dict_save()
{
    // The file name is appended without a separator, so the directory text has to end in one.
    shared_string path = web_directories[web_dir_user];
    path.append("dict.json");
    return save_file(dict_text(), path);
}

// ---- lookups ----

shared_string dict_page_key(const shared_string& file_name)
{
    if (file_name.empty())
        return shared_string("g");
    // A missing dot turns into -1 here, while ".htm" has its dot at 0 and yields the empty key,
    // which is not "g".
    const int dot = int(view_of(file_name).rfind('.'));
    return dot < 0 ? file_name : file_name.left(dot);
}

bool dict_has(const shared_string& page_key, const shared_string& entry, const shared_string& language)
{
    return find_text(view_of(language), view_of(page_key), view_of(entry)) != nullptr;
}

// Takes a file name, so the last extension is cut off: a text that dict_set stored under the page
// key "x.y" is found with "x.y.htm", not with "x.y".
shared_string dict_get(const shared_string& file_name, const shared_string& entry, const shared_string& language)
{
    const shared_string* text = find_text(view_of(language), page_key_view(view_of(file_name)), view_of(entry));
    return text ? *text : shared_string();
}

// The page key is used as it is; an empty one is not turned into "g". Storing an empty text does
// not remove the entry but makes it hide the fallbacks.
void dict_set(const shared_string& page_key, const shared_string& entry, const shared_string& language,
              const shared_string& text)
{
    dictionary[std::string(view_of(language))][std::string(view_of(page_key))][std::string(view_of(entry))] = text;
}

shared_string dict_lookup_fallback(const shared_string& page_key, const shared_string& entry,
                                   const shared_string& language)
{
    const shared_string* text = dictionary_lookup(view_of(page_key), view_of(entry), view_of(language));
    return text ? *text : shared_string();
}

shared_string dict_translate(const shared_string& page_key, const shared_string& entry,
                             const shared_string& language)
{
    // Without this an empty language would first be searched as a key of its own, which dict.json
    // may hold.
    const std::string_view wanted = language.empty() ? english : view_of(language);
    const shared_string* text = dictionary_lookup(view_of(page_key), view_of(entry), wanted);
    return text ? *text : shared_string();
}

shared_string dict_translate_file(const shared_string& file_name, const shared_string& entry,
                                  const shared_string& language)
{
    return dict_translate(dict_page_key(file_name), entry, language);
}

// With the text "{0} calls {1}", the reference "call from to" and the variables from=40 and to=41,
// the words "from" and "to" fill {0} and {1} and the result is "40 calls 41".
shared_string dict_expand_text(const shared_string& page_key, const shared_string& reference,
                               const shared_string& language, const std::map<shared_string, shared_string>& variables)
{
    const std::string_view words = view_of(reference);
    size_t at = 0;
    const std::string_view entry = dictionary_trimmed(next_word(words, at));
    const shared_string* found = dictionary_lookup(view_of(page_key), entry, view_of(language));
    if (!found)
        return shared_string();
    // The placeholders are replaced in a copy, so the dictionary keeps its text for the next
    // caller.
    std::string result(view_of(*found));
    bool changed = false;
    for (int m = 0;; ++m) {
        const std::string_view word = next_word(words, at);
        if (word.empty())
            break;
        const std::string placeholder = "{" + std::to_string(m) + "}";
        const size_t where = result.find(placeholder);
        if (where == std::string::npos)
            break;
        const auto value = variables.find(text_of(dictionary_trimmed(word)));
        const std::string_view replacement = value == variables.end() ? std::string_view() : view_of(value->second);
        result.replace(where, placeholder.size(), replacement);
        changed = true;
    }
    return changed ? text_of(result) : *found;
}

std::vector<dict_entry> dict_language_entries(const shared_string& language)
{
    std::vector<dict_entry> out;
    const auto l = dictionary.find(view_of(language));
    if (l == dictionary.end())
        return out;
    for (const auto& [page, entries] : l->second) {
        // Built once per page and used for all its entries.
        const shared_string page_text = text_of(page);
        for (const auto& [entry, text] : entries)
            out.push_back({page_text, text_of(entry), text});
    }
    return out;
}

// Applies no fallback, so the order of calls decides: filling texts from "en" first and from "de"
// afterwards leaves English only where German has no entry.
void dict_page_texts(const shared_string& page_key, const shared_string& language,
                     std::map<shared_string, shared_string>& texts)
{
    const auto l = dictionary.find(view_of(language));
    if (l == dictionary.end())
        return;
    const auto p = l->second.find(view_of(page_key));
    if (p == l->second.end())
        return;
    const bool global = page_key.equals("g");
    for (const auto& [entry, text] : p->second)
        texts[text_of(entry)] = global && entry == "copyright" ? ctrl_read_registry(setting_app_copyright) : text;
}

// The comparison is by bytes. With the list "en de", "de" stays "de", while "fr" and "DE" both
// become "en".
shared_string select_listed_language(const shared_string& list, const shared_string& language)
{
    const std::string_view words = view_of(list);
    size_t at = 0;
    const std::string_view first = next_word(words, at);
    if (first.empty())
        return language;
    const std::string_view wanted = view_of(language);
    for (std::string_view word = first; !word.empty(); word = next_word(words, at))
        if (word == wanted)
            return language;
    return text_of(first);
}

shared_string http_request::translate_reference(const shared_string& page_key, const shared_string& reference)
{
    static const std::map<shared_string, shared_string> no_variables;
    const auto found = session_map.find(session_id);
    const web_session* session = found == session_map.end() ? nullptr : &found->second;
    // The setting counts only without a session; a session with an empty "lang" goes straight to
    // "en".
    shared_string language = session ? session->get("lang") : ctrl_read_registry(setting_language_web);
    if (language.empty())
        language = shared_string("en");
    size_t at = 0;
    const std::string_view words = view_of(reference);
    // Skips the entry name. Only a second word makes the reference one with variables; otherwise
    // the whole reference is looked up as the entry.
    next_word(words, at);
    if (next_word(words, at).empty())
        return dict_lookup_fallback(page_key, reference, language);
    // Without a session the empty map is passed, so the placeholders that have a word are replaced
    // by nothing.
    return dict_expand_text(page_key, reference, language, session ? session->vars : no_variables);
}

// ---- table references ----

shared_string session_table_value(const web_session& session, const shared_string& reference)
{
    const shared_string column = reference.field(1, ':');
    const shared_string variable = reference.field(2, ':');
    shared_string table_name;
    int32_t row = 0;
    if (!variable.empty()) {
        table_name = reference.field(0, ':');
        row = session.get(variable).to_int();
    } else {
        // Without a variable the "users" row of the session's "id" supplies both table and row;
        // the table word of the reference is not read. A session without an account has no such
        // row.
        const int32_t account = session.get("id").to_int();
        if (account == 0)
            return shared_string();
        table_name = tables::users.get(account, shared_string("type"));
        row = tables::users.get(account, shared_string("id")).to_int();
    }
    // The name comes from the reference or from a stored row, so it is checked before find_table
    // is asked for it.
    if (row <= 0 || !is_table_name(table_name))
        return shared_string();
    const table& t = find_table(table_name);
    // Tested before the cell is read, so that an encrypted column never gets into a page through a
    // reference.
    if (t.is_encrypted(column))
        return shared_string();
    return t.get(row, column);
}

} // namespace pbx

#pragma once
// What the browser application of the web interface asks before and after
// login: the texts of its pages in a language (/rest/system/translation),
// the facts that decide what it shows (/rest/system/visibility), a style
// sheet hiding what the caller may not use (/rest/system/css), the
// configured languages and time zones (/rest/system/localization), single
// dictionary entries (/rest/system/dict) and the help links
// (/rest/system/help). Control half, under ctrl_run_mutex.
#include "core/shared_string.h"
#include "core/string_lists.h"

namespace pbx {

class http_request;

// GET: for each page in order and each English key of it in byte order,
// "<page>#<key>" with the language's text or the English one.
void rest_system_translation(http_request& c, const shared_string& method, const shared_string& language,
                             const string_list& pages);
// GET: version, password policy and, by the query's "domain" and "user" and
// the caller's rights, the domain's facts and the administrators' rights.
void rest_system_visibility(http_request& c, const shared_string& method, const shared_string& query);
// GET: "text/css" lines that hide the classes the caller or the settings
// rule out.
void rest_system_css(http_request& c, const shared_string& method);
// GET: the prompt, tone and web languages and the time zones; with a
// language, each code with its name in that language.
void rest_system_localization(http_request& c, const shared_string& method, const shared_string& language);
// System administrators: GET an entry (or the session's "itemlist"),
// POST or PUT a translation of it.
void rest_system_dict(http_request& c, const shared_string& method, const shared_string& body,
                      const shared_string& language, const shared_string& file, const shared_string& entry);
// GET: "#" with the help base of the language, then each page's link.
void rest_system_help(http_request& c, const shared_string& method, const shared_string& language,
                      const string_list& pages);

// The words of the setting (runs of blanks separate once) as a JSON array
// of strings; "[]" for an empty setting.
shared_string setting_words_json(int setting);
// The codes of the setting as a JSON array of one-member objects, each code
// with its name in the language (page "g" of the dictionary).
shared_string setting_languages_json(int setting, const shared_string& language);

} // namespace pbx

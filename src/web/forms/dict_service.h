#pragma once
// The translation dictionary's exchange with the dictionary service, and
// the export of the entries a language still lacks.
//
// The service is one HTTPS endpoint (the setting "dict_service_url"; a URL
// without a path is sent to "/dictionary"). Both requests are POSTs with the
// single header "Content-Type: application/json" and 15 s time-outs; the
// service's certificate is checked (name and chain), since the texts it
// delivers become page text of the administrator interface. The
// installation code ("dict_install_code", stored encrypted) names this
// installation to the service; it is never logged, so neither are the
// request bodies.
//
// Control half, under "ctrl_run_mutex"; the fetch's answer arrives later
// from the main loop's web client.
#include "core/shared_string.h"

namespace pbx {

class header_list;

// The bodies of the two requests, exactly as they are sent.
shared_string dict_fetch_body(const shared_string& code);
shared_string dict_submission_body(const shared_string& page_key, const shared_string& entry,
                                   const shared_string& language, const shared_string& code,
                                   const shared_string& text);

// Asks the service for the latest complete dictionary and returns at once;
// dict_fetch_answer applies the answer. With an empty service URL the web
// client logs "HTTP address is empty" and nothing changes.
void dict_fetch_latest();
// The fetch's answer (the web client's callback). A 2xx answer that is a
// JSON array of objects {"file","entry","lang","content"} replaces the
// whole dictionary with its elements (file names turned into page keys, the
// empty file into "g"; elements without a language skipped and logged).
// Any other answer, and an array that yields no text at all, leaves the
// dictionary as it was. dict.json is written again in every case; the
// setting "languages_web" is never changed here.
void dict_fetch_answer(const shared_string& context, const shared_string& address, const shared_string& upload_file,
                       int status, const shared_string& body, const header_list& headers);
// The dictionary part of dict_fetch_answer, without writing dict.json;
// true when the answer replaced the dictionary.
bool dict_apply_answer(int status, const shared_string& body);

// Stores the text at once, saves dict.json and, with submit, offers the
// text to the service (whose answer is not looked at: a failed submission
// still keeps the text).
void dict_submit_translation(const shared_string& page_key, const shared_string& entry,
                             const shared_string& language, const shared_string& text, bool submit = true);

// Writes "missing.sql" and "missing.csv" in the working directory: one line
// each per English entry that the language lacks on the same page, pages
// and entries in byte order. Both files are written, empty when nothing is
// missing (always for "en").
void dict_export_missing(const shared_string& language);
// The two texts that dict_export_missing writes.
void dict_missing_texts(const shared_string& language, shared_string& sql, shared_string& csv);

// The text read as UTF-8 into 16-bit code units and written back as UTF-8
// (characters beyond U+FFFF dropped), with every apostrophe and every
// backslash doubled: MySQL and MariaDB read a backslash in a string as an
// escape, so a text ending in one would otherwise end the string itself.
shared_string sql_quote_text(const shared_string& text);

} // namespace pbx

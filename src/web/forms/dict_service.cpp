#include "web/forms/dict_service.h"

#include <string>
#include <vector>

#include "core/files.h"
#include "core/format_text.h"
#include "core/json_value.h"
#include "core/logging.h"
#include "core/settings_reader.h"
#include "core/text_utils.h"
#include "db/settings_catalogue.h"
#include "net/web_client.h"
#include "web/forms/csv_text.h"
#include "web/forms/dictionary.h"

namespace pbx {

namespace {

constexpr int dict_service_timeout_ms = 15000;

// Queues one POST to the service; false when it could not be queued (the
// web client logged why).
bool post_to_service(const shared_string& body, webclient_callback callback)
{
    shared_string scheme, address, path;
    split_url(ctrl_read_registry(setting_dict_service_url), scheme, address, path);
    if (path.empty() || path.equals("/"))
        path = "/dictionary";
    const header_list headers(shared_string("Content-Type"), shared_string("application/json"));
    // The body carries the installation code: kept out of the log. The
    // certificate is checked, name and chain.
    return webclient_request(0, shared_string(), scheme, address, path, shared_string("POST"), body, headers,
                             callback, dict_service_timeout_ms, dict_service_timeout_ms, 1, 1, 0);
}

shared_string installation_code() { return ctrl_read_registry(setting_dict_install_code); }

// Its own bytes: a text kept in the dictionary does not hold the whole
// answer or request it came from.
shared_string own_copy(const shared_string& text)
{
    shared_string copy = text;
    copy.isolate();
    return copy;
}

} // namespace

shared_string dict_fetch_body(const shared_string& code)
{
    shared_string body;
    return format_text(body, "{\"action\":\"get-latest\",\"code\":%j}", 1, format_arg_string(code));
}

shared_string dict_submission_body(const shared_string& page_key, const shared_string& entry,
                                   const shared_string& language, const shared_string& code,
                                   const shared_string& text)
{
    shared_string body;
    return format_text(body,
                       "{\"action\":\"add-translation\",\r\n\"file\":%j,\r\n\"entry\":%j,\r\n\"lang\":%j,\r\n"
                       "\"user\":%j,\r\n\"content\":%j}",
                       5, format_arg_string(page_key), format_arg_string(entry), format_arg_string(language),
                       format_arg_string(code), format_arg_string(text));
}

void dict_fetch_latest() { post_to_service(dict_fetch_body(installation_code()), dict_fetch_answer); }

void dict_fetch_answer(const shared_string&, const shared_string&, const shared_string&, int status,
                       const shared_string& body, const header_list&)
{
    dict_apply_answer(status, body);
    dict_save();
}

bool dict_apply_answer(int status, const shared_string& body)
{
    if (status < 200 || status > 299)
        return false;
    const json_value answer(body);
    if (answer.type != json_array)
        return false;
    // The answer's texts, in order; a later one of the same page, entry and
    // language replaces an earlier one when they are set.
    std::vector<dict_entry> texts;
    std::vector<shared_string> languages;
    for (const json_value& element : answer.array) {
        if (element.type != json_object)
            continue;
        const shared_string page_key = dict_page_key(element.get_string("file"));
        const shared_string entry = element.get_string("entry");
        const shared_string language = element.get_string("lang");
        if (language.empty()) {
            if (log_enabled(log_category_general, 4)) {
                shared_string text;
                log_add_message_global(0,
                                       format_text(text, "Language entry %s %s has no language", 2,
                                                   format_arg_string(page_key), format_arg_string(entry)),
                                       shared_string(), log_category_general, 4);
            }
            continue;
        }
        texts.push_back({own_copy(page_key), own_copy(entry), own_copy(element.get_string("content"))});
        languages.push_back(own_copy(language));
    }
    // An answer without a single text would empty the dictionary and then
    // dict.json: it is taken as a faulty answer instead.
    if (texts.empty())
        return false;
    dict_clear();
    for (size_t i = 0; i < texts.size(); ++i)
        dict_set(texts[i].page, texts[i].entry, languages[i], texts[i].text);
    return true;
}

void dict_submit_translation(const shared_string& page_key, const shared_string& entry,
                             const shared_string& language, const shared_string& text, bool submit)
{
    if (submit)
        post_to_service(dict_submission_body(page_key, entry, language, installation_code(), text), nullptr);
    dict_set(own_copy(page_key), own_copy(entry), own_copy(language), own_copy(text));
    dict_save();
}

shared_string sql_quote_text(const shared_string& text)
{
    const shared_string units = utf8_to_utf16(text);
    std::string out;
    out.reserve(size_t(text.length()));
    for (int i = 0; i + 1 < units.length(); i += 2) {
        const unsigned unit = unsigned(uint8_t(units.at(i))) | unsigned(uint8_t(units.at(i + 1))) << 8;
        if (unit == '\'')
            out += "''";
        else if (unit == '\\')
            out += "\\\\";
        else
            out.append(view_of(utf8_encode(unit)));
    }
    return shared_string(out.data(), int(out.size()));
}

void dict_missing_texts(const shared_string& language, shared_string& sql, shared_string& csv)
{
    sql = shared_string();
    csv = shared_string();
    const shared_string english("en");
    if (language.equals(english))
        return;
    const shared_string upper = language.to_upper();
    shared_string line, page, entry, content;
    for (const dict_entry& e : dict_language_entries(english)) {
        if (dict_has(e.page, e.entry, language))
            continue;
        // Every value is quoted: a key with an apostrophe must not end its
        // SQL string early.
        format_text(line,
                    "INSERT INTO element (file,entry,lang,user,content,adr,stamp) values ('%s', '%s', '%s', "
                    "'5TRANSLATE%s', '%s', '1.2.3.4', NOW());\n",
                    5, format_arg_string(sql_quote_text(e.page)), format_arg_string(sql_quote_text(e.entry)),
                    format_arg_string(sql_quote_text(language)), format_arg_string(sql_quote_text(upper)),
                    format_arg_string(sql_quote_text(e.text)));
        sql.append(line);
        format_text(line, "%s\t%s\t%s\r\n", 3, format_arg_string(csv_quote(page, e.page)),
                    format_arg_string(csv_quote(entry, e.entry)), format_arg_string(csv_quote(content, e.text)));
        csv.append(line);
    }
}

void dict_export_missing(const shared_string& language)
{
    shared_string sql, csv;
    dict_missing_texts(language, sql, csv);
    save_file(sql, shared_string("missing.sql"));
    save_file(csv, shared_string("missing.csv"));
}

} // namespace pbx

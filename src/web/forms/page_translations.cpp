/*
 * Turns one page's translations in one language into editable "entry: translation" lines and takes
 * such lines back into the dictionary. ajax_lang reads the tab-separated translation file, whose
 * first line names the languages, and wraps the matching rows in XML. store_translation_lines goes
 * the other way and passes each line to dict_set; save_translation_lines does the same and then
 * calls dict_save once.
 */
#include "web/forms/page_translations.h"

#include <string_view>

#include "core/format_text.h"
#include "core/text_escape.h"
#include "core/text_utils.h"
#include "web/forms/csv_text.h"
#include "web/forms/dictionary.h"
#include "web/server_log.h"
#include "web/web_pages.h"
#include "web/web_session.h"

namespace pbx {

namespace {

constexpr char translation_file[] = "translation.txt";

// The column of the line (0 the first); empty past its end.
shared_string column_of(shared_string line, int column)
{
    // The line is the function's own copy, because each split takes one field off its front:
    // column 1 needs two splits.
    shared_string field;
    for (int i = 0; i <= column; ++i) {
        if (line.empty())
            return shared_string();
        split_csv_line(field, line, '\t');
    }
    return field;
}

// The position of the language among the header's language columns (after
// its first two); -1 when it has none of that code.
int language_column(shared_string header, const shared_string& language)
{
    // The first two columns are split off uncounted, so for a header of page, entry, "en" and "de"
    // the language "de" gives 1.
    shared_string field;
    split_csv_line(field, header, '\t');
    split_csv_line(field, header, '\t');
    for (int position = 0; !header.empty(); ++position) {
        split_csv_line(field, header, '\t');
        if (field.equals(language))
            return position;
    }
    return -1;
}

std::string_view trimmed_spaces(std::string_view text)
{
    while (!text.empty() && text.front() == ' ')
        text.remove_prefix(1);
    while (!text.empty() && text.back() == ' ')
        text.remove_suffix(1);
    return text;
}

shared_string text_of_view(std::string_view bytes) { return shared_string(bytes.data(), int(bytes.size())); }

} // namespace

shared_string ajax_lang(const shared_string& page, bool use_default, const shared_string& language, int32_t type)
{
    if (!is_system_admin_type(type))
        return shared_string();
    shared_string modified;
    const shared_string name(translation_file);
    shared_string text = use_default ? web_pages::get_default_file(name, 0) : web_pages::get_file(name, modified);

    shared_string line;
    // Takes the header line off the text, so the loop below sees only rows.
    split_lines(line, text);
    const int column = language_column(line, language);
    if (column < 0) {
        if (webserver_log_on(0, 5)) {
            shared_string message;
            webserver_log_global(5, format_text(message, "Language %s not found in dictionary", 1,
                                                format_arg_string(language)));
        }
        return shared_string();
    }

    shared_string lines, current_page, piece;
    while (!text.empty()) {
        split_lines(line, text);
        shared_string field;
        split_csv_line(field, line, '\t');
        // A row with an empty first column belongs to the page named last, so this must be updated
        // even for rows that are skipped below.
        if (!field.empty())
            current_page = field;
        shared_string entry;
        split_csv_line(entry, line, '\t');
        if (entry.empty() || !current_page.equals(page))
            continue;
        // Page and entry are already split off the line here, so the position counted by
        // language_column fits without an offset. A row that ends early gives an empty
        // translation.
        lines.append(
            format_text(piece, "%s: %s\r\n", 2, format_arg_string(entry), format_arg_string(column_of(line, column))));
    }

    shared_string answer("<?xml version=\"1.0\"?>\r\n<resultSet>");
    // The lines are escaped as a whole, since entries and translations may hold characters that
    // are markup in XML. Without a matching row the content element is left out.
    if (!lines.empty())
        answer.append(format_text(piece, "<content>%s</content>", 1, format_arg_string(xml_escape(lines))));
    answer.append("</resultSet>\r\n");
    return answer;
}

void save_translation_lines(const shared_string& content, const shared_string& page,
                            const shared_string& language)
{
    store_translation_lines(content, page, language);
    dict_save();
}

void store_translation_lines(const shared_string& content, const shared_string& page,
                             const shared_string& language)
{
    // The loop works on views into the content, which the caller's string keeps alive for the
    // whole call.
    std::string_view rest = view_of(content);
    while (!rest.empty()) {
        const size_t end = rest.find('\n');
        std::string_view line = rest.substr(0, end);
        // The last line may lack its line feed; the rest then becomes empty and ends the loop.
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
        while (!line.empty() && (line.back() == '\r' || line.back() == '\n'))
            line.remove_suffix(1);
        while (!line.empty() && line.front() == '\r')
            line.remove_prefix(1);

        // Leading colons are dropped so that the first one left separates entry and translation:
        // "::Hello: Hallo" is stored as "Hello" with "Hallo".
        while (!line.empty() && line.front() == ':')
            line.remove_prefix(1);
        const size_t colon = line.find(':');
        const std::string_view entry = line.substr(0, colon);
        // Blank lines and lines of colons alone end here, so no empty entry reaches the
        // dictionary.
        if (entry.empty())
            continue;
        std::string_view translation;
        if (colon != std::string_view::npos) {
            // Only the colons directly behind the entry are removed; later ones belong to the
            // text, so "Time: at 12:30" gives "at 12:30". A line with no colon stores an empty
            // translation.
            translation = line.substr(colon);
            while (!translation.empty() && translation.front() == ':')
                translation.remove_prefix(1);
        }
        dict_set(page, text_of_view(entry), language, text_of_view(trimmed_spaces(translation)));
    }
}

} // namespace pbx

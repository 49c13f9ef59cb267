#include "web/page_template.h"

#include <algorithm>
#include <cstring>
#include <string_view>

#include "accounts/account_accessors.h"
#include "accounts/account_settings.h"
#include "accounts/neighbours.h"
#include "core/format_text.h"
#include "core/settings_reader.h"
#include "core/text_escape.h"
#include "db/schema.h"
#include "sip/name_addr.h"
#include "web/forms/dictionary.h"
#include "web/http_request.h"
#include "web/neighbours.h"
#include "web/server_log.h"
#include "web/web_pages.h"
#include "web/web_session.h"

namespace pbx {

namespace {

const shared_string& trim_blanks()
{
    static const shared_string s(" \t\r\n");
    return s;
}

// The nesting of the expansion in progress, the includes of the page, and
// whether a refused include of the page was logged.
int expansion_depth = 0;
int page_includes = 0;
bool refusal_logged = false;

struct depth_scope {
    depth_scope()
    {
        if (expansion_depth == 0) {
            page_includes = 0;
            refusal_logged = false;
        }
        ++expansion_depth;
    }
    ~depth_scope() { --expansion_depth; }
    depth_scope(const depth_scope&) = delete;
    depth_scope& operator=(const depth_scope&) = delete;
};

std::string_view view(const shared_string& s) { return std::string_view(s.data(), size_t(s.length())); }

int find_from(std::string_view text, std::string_view needle, int from)
{
    if (from < 0 || size_t(from) > text.size())
        return -1;
    const size_t at = text.find(needle, size_t(from));
    return at == std::string_view::npos ? -1 : int(at);
}

bool starts_at(std::string_view text, int at, std::string_view prefix)
{
    // The second byte decides most cases without a comparison call.
    return text.size() - size_t(at) >= prefix.size() && text[size_t(at) + 1] == prefix[1] &&
           text.compare(size_t(at), prefix.size(), prefix) == 0;
}

} // namespace

shared_string page_key_of(const shared_string& file)
{
    if (web_dispatch.dict_page_key)
        return web_dispatch.dict_page_key(file);
    if (file.empty())
        return shared_string("g");
    const std::string_view v = view(file);
    const size_t dot = v.rfind('.');
    const size_t slash = v.find_last_of("/\\");
    if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash))
        return file;
    return file.left(int(dot));
}

namespace {

shared_string translate(http_request& c, const shared_string& page, const shared_string& entry)
{
    return web_dispatch.translate ? web_dispatch.translate(c, page, entry) : shared_string();
}

shared_string account_web_language(int32_t account)
{
    if (web_dispatch.get_account_web_language)
        return web_dispatch.get_account_web_language(account);
    const shared_string language = ctrl_read_registry(setting_language_web);
    return language.empty() ? shared_string("en") : language;
}

// The dictionary text with its "{name}" placeholders replaced by session
// variables, each escaped for its place: JSON with json set (the
// dictionary text around them too), XML otherwise. The search goes on
// behind each inserted value, so a value is never searched again.
shared_string insert_variables(http_request& c, const shared_string& text, bool json)
{
    static const shared_string brace("{");
    if (text.find(brace) < 0)
        return json ? json_escape(text) : text;
    const std::string_view v = view(text);
    const web_session& session = c.get_session();
    shared_string out;
    int at = 0;
    for (;;) {
        const int open = find_from(v, "{", at);
        const int close = find_from(v, "}", at);
        if (open < 0 || close < open)
            break;
        const shared_string before = text.substr(at, open - at);
        out.append(json ? json_escape(before) : before);
        const shared_string value = session.get(text.substr(open + 1, close - open - 1).trim_set(trim_blanks()));
        out.append(json ? json_escape(value) : xml_escape(value));
        at = close + 1;
    }
    const shared_string rest = text.substr_from(at);
    out.append(json ? json_escape(rest) : rest);
    return out;
}

// A text for the inside of a single-quoted script string that itself
// stands in an attribute value: quotes, backslashes, markup characters and
// control bytes as \xNN, then XML-escaped.
shared_string script_attribute_text(const shared_string& text)
{
    static const char hex[] = "0123456789abcdef";
    shared_string out;
    for (int i = 0; i < text.length(); ++i) {
        const auto b = uint8_t(text.at(i));
        if (b < 0x20 || b == 0x7F || b == '\'' || b == '"' || b == '\\' || b == '<' || b == '>' || b == '&') {
            const char escaped[4] = {'\\', 'x', hex[b >> 4], hex[b & 15]};
            out.append(shared_string(escaped, 4));
        } else {
            out.append(char(b));
        }
    }
    return xml_escape(out);
}

// Pieces join the last piece up to a size: a page goes out in a few
// pieces, not in one per text between directives.
constexpr int joined_piece_limit = 1 << 20;

void append(http_request& c, const shared_string& piece)
{
    if (piece.empty())
        return;
    if (!c.output_pieces.empty() && c.output_pieces.back().length() + piece.length() <= joined_piece_limit) {
        c.output_pieces.back().append(piece);
        return;
    }
    c.output_pieces.push_back(piece);
}

bool page_template_is_blank(char b) { return b == ' ' || b == '\t' || b == '\r' || b == '\n'; }

// The view of content from from to to, without blanks, tabs, CR and LF at
// its ends.
shared_string trimmed_part(const shared_string& content, std::string_view text, int from, int to)
{
    while (from < to && page_template_is_blank(text[size_t(from)]))
        ++from;
    while (to > from && page_template_is_blank(text[size_t(to - 1)]))
        --to;
    return from < to ? content.substr(from, to - from) : shared_string();
}

void log_template(http_request& c, const shared_string& text)
{
    if (webserver_log_on(c.domain, 3))
        webserver_log(c.domain, 3, text);
}

// The text of content from from to to, copied onto the end of the output.
void append_text(http_request& c, const shared_string& content, std::string_view source, int from, int to)
{
    const int n = to - from;
    if (n <= 0)
        return;
    if (c.output_pieces.empty() || c.output_pieces.back().length() + n > joined_piece_limit) {
        c.output_pieces.push_back(content.substr(from, n));
        return;
    }
    shared_string& back = c.output_pieces.back();
    // source views the content's bytes, pinned by data(): they stay where
    // they are while the piece grows.
    char* p = back.extend(n);
    std::memcpy(p + back.length() - n, source.data() + from, size_t(n));
}

// from, to: the text between "{lng" and its "}" without the one character
// behind "{lng".
void expand_dictionary_directive(http_request& c, const shared_string& content, std::string_view source, int from,
                                 int to, const shared_string& page, const shared_string& path, bool edit)
{
    while (from < to && page_template_is_blank(source[size_t(from)]))
        ++from;
    bool json = false, quote = false;
    if (from < to && source[size_t(from)] == '*') {
        json = quote = true;
        ++from;
    }
    if (from < to && source[size_t(from)] == '$') {
        quote = true;
        ++from;
    }
    const shared_string entry = trimmed_part(content, source, from, to);
    const shared_string dictionary = translate(c, page, entry);
    const shared_string text = insert_variables(c, dictionary, json);
    if (!edit) {
        append(c, text);
        return;
    }
    if (!quote) {
        shared_string markup;
        format_text(markup,
                    "<b style=\"font-weight:normal;\" id=\"lng-%m\">%s</b> <a href=\"javascript:void(0)\" "
                    "style=\"font-size:xx-small; vertical-align:top; color:grey;\" "
                    "onclick=\"jedit('lng-%s', '%s');\">Edit</a>",
                    4, format_arg_string(entry), format_arg_string(text),
                    format_arg_string(script_attribute_text(entry)), format_arg_string(script_attribute_text(path)));
        append(c, markup);
        return;
    }
    shared_string shown;
    append(c, format_text(shown, "%s (%s)", 2, format_arg_string(text), format_arg_string(entry)));
    shared_string file = page, id = entry;
    const int hash = entry.find("#");
    if (hash >= 0) {
        file = entry.left(hash);
        id = entry.substr_from(hash + 1);
    }
    web_session& session = c.get_session();
    static const shared_string quoted_items("quoteditems");
    shared_string object;
    format_text(object, "{\"id\":%j,\"text\":%j,\"file\":%j}", 3, format_arg_string(id),
                format_arg_string(json ? insert_variables(c, dictionary, false) : text), format_arg_string(file));
    // Appended where it stands: the list grows by its own bytes only.
    shared_string& items = session.vars[quoted_items];
    if (!items.empty())
        items.append(',');
    items.append(object);
}

void expand_bracket_directive(http_request& c, const shared_string& inner, const shared_string& page,
                              const shared_string& path, bool edit)
{
    if (inner.left(6).equals("#file ")) {
        const shared_string name = inner.substr_from(6).trim_set(trim_blanks());
        if (expansion_depth >= template_depth_limit || page_includes >= template_include_limit) {
            if (!refusal_logged) {
                refusal_logged = true;
                shared_string line;
                log_template(c, format_text(line, "Template: include of %s not expanded (too deep or too many)",
                                            1, format_arg_string(name)));
            }
            return;
        }
        ++page_includes;
        shared_string modified;
        const shared_string content = web_pages::get_file(name, modified, find_domain(c.host), 0);
        if (!content.empty())
            template_expand(c, content, name);
        return;
    }
    if (inner.equals("#version")) {
        append(c, web_pages_version);
        return;
    }
    if (inner.left(8).equals("#domain ")) {
        const shared_string column = inner.substr_from(8).trim_set(trim_blanks());
        append(c, tables::domains.get(find_domain(c.host), column));
        return;
    }
    shared_string text = translate(c, page, inner);
    if (edit) {
        string_list_insert(c.page_collect, c.page_collect.end(), {path, inner});
        if (text.empty()) {
            shared_string shown;
            text = format_text(shown, "[%s]", 1, format_arg_string(inner));
        }
    }
    append(c, text);
}

// The session variables of one loop item.
void set_variables(web_session& session, std::initializer_list<std::pair<const char*, shared_string>> values)
{
    for (const auto& [name, value] : values)
        session.set(name, value);
}

void call_list_loop(http_request& c, const shared_string& body, const shared_string& path, const char* kind)
{
    const shared_string account = c.get_session().get("id");
    const shared_string zone = accounts_neighbours.get_account_timezone
                                   ? accounts_neighbours.get_account_timezone(account.to_int())
                                   : shared_string();
    const shared_string language = account_web_language(account.to_int());
    static const shared_string u("u"), ct("ct"), f("f"), s("s");
    const resultset records = tables::cdre.list2(u, account, ct, shared_string(kind));
    if (account.empty() || records.size() == 0)
        return;
    resultset::iterator r = records.end();
    r.prev();
    for (int n = 0; *r >= 0 && n < 25; r.prev(), ++n) {
        const int32_t id = *r;
        const shared_string from = tables::cdre.get(id, f);
        const shared_string number = name_addr_user(from);
        shared_string name = name_addr::from_text(from).display_name();
        if (name.empty())
            name = number;
        const shared_string time = format_time_by_domain(tables::cdre.get(id, s), zone, language);
        set_variables(c.get_session(), {{"name", name}, {"number", number}, {"time", time}});
        template_expand(c, body, path);
        if (c.status != 200)
            return;
    }
}

// Whether the first name or the name begins with the keypad digits.
bool begins_with_digits(const shared_string& first, const shared_string& name, const shared_string& digits)
{
    const int n = digits.length();
    return (first.length() >= n && keypad_digits(first.left(n)).equals(digits)) ||
           (name.length() >= n && keypad_digits(name.left(n)).equals(digits));
}

shared_string display_of(const shared_string& first, const shared_string& name)
{
    if (first.empty())
        return name;
    if (name.empty())
        return first;
    shared_string out;
    return format_text(out, "%s %s", 2, format_arg_string(first), format_arg_string(name));
}

void add_item(loop_item_map& result, const loop_item& item)
{
    shared_string key;
    format_text(key, "%s %s %s", 3, format_arg_string(item.name), format_arg_string(item.first_name),
                format_arg_string(item.number));
    result[key] = item;
}

void address_book_loop(http_request& c, const shared_string& loop_head, const shared_string& body,
                       const shared_string& path)
{
    web_session& session = c.get_session();
    auto match = session.last_parameters.find(shared_string("match"));
    const shared_string digits = match == session.last_parameters.end() ? shared_string() : match->second;
    int32_t limit = loop_head.field(1, ' ').to_int();
    if (limit == 0)
        limit = 20;
    const int32_t account = session.get("id").to_int();
    const int32_t domain = account_domain(account);
    static const shared_string type("type"), id_column("id"), extensions("extensions"), pref("adrbook_pref");
    if (account <= 0 || !tables::users.get(account, type).equals(extensions))
        return;
    const int32_t extension = tables::users.get(account, id_column).to_int();
    if (extension == 0)
        return;
    shared_string preference = tables::extensions.get(extension, pref);
    if (preference.empty())
        preference = tables::domains.get(domain, pref);

    loop_item_map result;
    const shared_string domain_text(domain), account_text(account);
    if (preference.equals("domain")) {
        search_domain_address_book(domain_text, result, digits, limit);
    } else if (preference.equals("personal")) {
        search_personal_address_book(account_text, result, digits, limit);
    } else {
        search_domain_address_book(domain_text, result, digits, limit);
        search_personal_address_book(account_text, result, digits, limit);
    }

    if (!tables::extensions.get(extension, shared_string("include_local")).equals("false")) {
        static const shared_string domain_column("domain"), first_name("first_name"), display_name("display_name");
        const resultset users = search_users(domain_column, domain_text, type, extensions);
        for (resultset::iterator u = users.begin(); *u >= 0; u.next()) {
            const int32_t row = tables::users.get(*u, id_column).to_int();
            const shared_string first = tables::extensions.get(row, first_name);
            const shared_string name = tables::extensions.get(row, display_name);
            if ((first.empty() && name.empty()) || !begins_with_digits(first, name, digits))
                continue;
            loop_item item;
            item.first_name = first;
            item.name = name;
            item.display_name = display_of(first, name);
            item.number = account_name(*u);
            item.display_number = item.number;
            add_item(result, item);
        }
    }

    int32_t left = limit;
    for (const auto& [key, item] : result) {
        if (left-- <= 0)
            break;
        set_variables(c.get_session(), {{"first_name", item.first_name},
                                        {"last_name", item.name},
                                        {"name", item.display_name},
                                        {"number", item.number},
                                        {"display", item.display_number}});
        template_expand(c, body, path);
        if (c.status != 200)
            return;
    }
}

} // namespace

void string_list_insert(std::list<std::pair<shared_string, shared_string>>& list,
                        std::list<std::pair<shared_string, shared_string>>::iterator position,
                        const std::pair<shared_string, shared_string>& pair)
{
    list.insert(position, pair);
}

shared_string keypad_digits(const shared_string& text)
{
    // '@' 'A'..'Z' '[' .. '`' 'a'..'z' '{' .. DEL, by (byte & 0x1F).
    static const char letters[32 + 1] = "02223334445556667777888999900000";
    shared_string out(nullptr, text.length());
    if (text.empty())
        return out;
    char* p = out.extend(0);
    for (int i = 0; i < text.length(); ++i) {
        const auto b = uint8_t(text.at(i));
        p[i] = b >= 0x40 && b <= 0x7F ? letters[b & 0x1F] : '0';
    }
    return out;
}

void address_book_search(loop_item_map& result, const resultset& rows, const shared_string& digits,
                         int32_t limit)
{
    static const shared_string first_column("first"), name_column("name"), number_column("number"),
        display_number_column("display_number");
    for (resultset::iterator r = rows.begin(); *r >= 0 && limit > 0; r.next()) {
        const shared_string first = tables::adrbook.get(*r, first_column);
        const shared_string name = tables::adrbook.get(*r, name_column);
        if (first.empty() && name.empty())
            continue;
        if (!begins_with_digits(first, name, digits))
            continue;
        const shared_string number = tables::adrbook.get(*r, number_column);
        if (number.empty())
            continue;
        loop_item item;
        item.first_name = first;
        item.name = name;
        item.display_name = display_of(first, name);
        item.number = number;
        item.display_number = tables::adrbook.get(*r, display_number_column);
        add_item(result, item);
        --limit;
    }
}

void search_domain_address_book(const shared_string& domain, loop_item_map& result, const shared_string& digits,
                                int32_t limit)
{
    static const shared_string domain_column("domain"), user_column("user");
    address_book_search(result, tables::adrbook.list2(domain_column, domain, user_column, shared_string()), digits,
                        limit);
}

void search_personal_address_book(const shared_string& account, loop_item_map& result,
                                  const shared_string& digits, int32_t limit)
{
    static const shared_string user_column("user");
    address_book_search(result, tables::adrbook.list(user_column, account), digits, limit);
}

void template_loop_items(http_request& c, const shared_string& loop_head, const shared_string& body,
                         const shared_string& path)
{
    if (!c.has_session())
        return;
    const shared_string kind = loop_head.field(0, ' ');
    if (kind.equals("missed"))
        call_list_loop(c, body, path, "m");
    else if (kind.equals("dialed"))
        call_list_loop(c, body, path, "d");
    else if (kind.equals("received"))
        call_list_loop(c, body, path, "r");
    else if (kind.equals("adrbook"))
        address_book_loop(c, loop_head, body, path);
    else if (webserver_log_on(c.domain, 3)) {
        shared_string line;
        webserver_log(c.domain, 3, format_text(line, "Unknown loop type %s", 1, format_arg_string(kind)));
    }
}

void template_expand(http_request& c, const shared_string& content, const shared_string& path)
{
    if (expansion_depth >= template_depth_limit) {
        if (!refusal_logged) {
            refusal_logged = true;
            shared_string line;
            log_template(c, format_text(line, "Template: %s nested too deep, not expanded", 1,
                                        format_arg_string(path)));
        }
        return;
    }
    depth_scope scope;
    const shared_string page = page_key_of(path);
    static const shared_string edit_mode("editmode");
    const bool edit = c.get_session().get(edit_mode).equals("true");
    const std::string_view text = view(content);
    const int end = int(text.size());
    int copied = 0; // text before this offset has been handled
    int at = 0;     // where the search for the next directive goes on
    // The next "{" and the next "[" at or after at (end when none), each
    // searched again only once at has passed it.
    int next_brace = -1, next_bracket = -1;
    auto next_of = [&](char wanted, int& next) {
        if (next >= at)
            return;
        const void* hit = std::memchr(text.data() + at, wanted, size_t(end - at));
        next = hit ? int(static_cast<const char*>(hit) - text.data()) : end;
    };
    while (c.status == 200) {
        next_of('{', next_brace);
        next_of('[', next_bracket);
        const int i = std::min(next_brace, next_bracket);
        if (i >= end) {
            append_text(c, content, text, copied, end);
            return;
        }
        if (starts_at(text, i, "{lng")) {
            const int close = find_from(text, "}", i + 1);
            if (close < 0)
                break;
            append_text(c, content, text, copied, i);
            expand_dictionary_directive(c, content, text, std::min(i + 5, close), close, page, path, edit);
            copied = at = close + 1;
        } else if (starts_at(text, i, "[[")) {
            const int close = find_from(text, "]]", i + 2);
            if (close < 0)
                break;
            append_text(c, content, text, copied, i);
            expand_bracket_directive(c, trimmed_part(content, text, i + 2, close), page, path, edit);
            copied = at = close + 2;
        } else if (starts_at(text, i, "{loop start")) {
            const int close = find_from(text, "}", i + 1);
            const int loop_end = close < 0 ? -1 : find_from(text, "{loop end", close + 1);
            if (loop_end < 0)
                break;
            append(c, content.substr(copied, i - copied));
            const int end_close = find_from(text, "}", loop_end + 9);
            if (end_close < 0) {
                append(c, content.substr(i, end - i));
                return;
            }
            const shared_string loop_head = trimmed_part(content, text, i + 11, close);
            template_loop_items(c, loop_head, content.substr(close + 1, loop_end - close - 1), path);
            copied = at = end_close + 1;
        } else {
            at = i + 1;
        }
    }
    // An unclosed directive: the rest as it stands.
    if (c.status == 200)
        append(c, content.substr(copied, end - copied));
}

} // namespace pbx

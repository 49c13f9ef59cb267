#include "mail/templates/template_expansion.h"

#include <string>

#include "accounts/account_settings.h"
#include "core/settings_reader.h"
#include "core/text_utils.h"
#include "core/url_encode.h"
#include "db/schema.h"
#include "mail/neighbours.h"
#include "net/web_client.h"
#include "web/forms/dictionary.h"
#include "web/text_encoding.h"

namespace pbx {

namespace {

const shared_string template_blanks(" \t\r\n");

bool is_trim_byte(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

std::string_view trimmed(std::string_view s)
{
    while (!s.empty() && is_trim_byte(s.front()))
        s.remove_prefix(1);
    while (!s.empty() && is_trim_byte(s.back()))
        s.remove_suffix(1);
    return s;
}

shared_string text_of(std::string_view s) { return shared_string(s.data(), int(s.size())); }

// Words of a directive: blank-separated, a word also ends at CR or LF.
bool is_word_separator(char c) { return c == ' ' || c == '\r' || c == '\n'; }

struct word_list {
    std::vector<std::string_view> words;
    // For each word, the text from its start to the end.
    std::vector<std::string_view> rests;

    explicit word_list(std::string_view text)
    {
        size_t i = 0;
        while (i < text.size()) {
            while (i < text.size() && is_word_separator(text[i]))
                ++i;
            if (i == text.size())
                break;
            const size_t start = i;
            while (i < text.size() && !is_word_separator(text[i]))
                ++i;
            words.push_back(text.substr(start, i - start));
            rests.push_back(text.substr(start));
        }
    }
    std::string_view word(size_t n) const { return n < words.size() ? words[n] : std::string_view(); }
    std::string_view rest(size_t n) const { return n < rests.size() ? rests[n] : std::string_view(); }
};

bool equals_ignoring_case(std::string_view a, const char* b) { return equals_nocase(a, std::string_view(b)); }

// ---- substitute_variables ----

template <class Lookup>
shared_string substitute(const shared_string& text, Lookup lookup)
{
    const std::string_view in(text.data(), size_t(text.length()));
    if (in.find('{') == std::string_view::npos)
        return text;
    std::string out;
    out.reserve(in.size() + 64);
    size_t i = 0;
    while (i < in.size()) {
        const size_t open = in.find('{', i);
        if (open == std::string_view::npos) {
            out.append(in.substr(i));
            break;
        }
        out.append(in.substr(i, open - i));
        size_t close = open + 1;
        while (close < in.size() && in[close] != '}' && in[close] != '{')
            ++close;
        if (close == in.size() || in[close] == '{') {
            out.push_back('{');
            i = open + 1;
            continue;
        }
        // name "/" default, leading separators skipped, a run counting as one
        std::string_view inner = trimmed(in.substr(open + 1, close - open - 1));
        while (!inner.empty() && inner.front() == '/')
            inner.remove_prefix(1);
        std::string_view name = inner, fallback;
        const size_t slash = inner.find('/');
        if (slash != std::string_view::npos) {
            name = inner.substr(0, slash);
            fallback = inner.substr(slash);
            while (!fallback.empty() && fallback.front() == '/')
                fallback.remove_prefix(1);
            fallback = fallback.substr(0, fallback.find('/'));
        }
        const shared_string* value = lookup(name);
        if (value == nullptr)
            out.append(in.substr(open, close - open + 1));
        else if (!value->empty())
            out.append(value->data(), size_t(value->length()));
        else
            out.append(fallback);
        i = close + 1;
    }
    return shared_string(out.data(), int(out.size()));
}

// ---- expand_template ----

struct expansion {
    int32_t domain;
    template_variables& variables;
    mail_header_list& headers;
    // The files being expanded, outermost first (the outer template's page
    // name included).
    std::vector<shared_string>& active;
    int depth;
    shared_string page;

    expansion(int32_t domain_, template_variables& variables_, mail_header_list& headers_,
              std::vector<shared_string>& active_, int depth_, const shared_string& page_)
        : domain(domain_), variables(variables_), headers(headers_), active(active_), depth(depth_), page(page_)
    {
    }

    shared_string language;
    shared_string header_name;
    int skip = 0;
    std::string output;

    void append(std::string_view piece)
    {
        if (piece.empty())
            return;
        if (header_name.empty() || headers.empty()) {
            output.append(piece);
            return;
        }
        headers.back().second.append(text_of(piece));
    }

    const shared_string* find(std::string_view name) const
    {
        const auto it = variables.find(name);
        return it == variables.end() ? nullptr : &it->second;
    }

    shared_string translate(std::string_view key) const
    {
        return dict_translate(dict_page_key(page), text_of(key), language);
    }

    shared_string run(const shared_string& text);
    shared_string directive(std::string_view body, shared_string& new_header);
    shared_string include(const shared_string& name);
    shared_string click_to_dial(const word_list& w);
    shared_string enum_label(const word_list& w);
    shared_string oem_text(std::string_view word);
};

shared_string expansion::run(const shared_string& text)
{
    const auto lang = variables.find(std::string_view("lang"));
    language = lang == variables.end() ? shared_string("en") : lang->second;

    const std::string_view all(text.data(), size_t(text.length()));
    std::string_view rest = all;
    while (true) {
        const size_t open = rest.find('{');
        if (open == std::string_view::npos)
            break;
        const size_t close = rest.find('}', open + 1);
        if (close == std::string_view::npos) {
            // The unmatched brace begins the remainder, which is copied as
            // it stands after the loop.
            if (open > 0 && skip == 0)
                append(rest.substr(0, open));
            rest = rest.substr(open);
            break;
        }
        if (open > 0 && skip == 0)
            append(rest.substr(0, open));
        const std::string_view body = rest.substr(open + 1, close - open - 1);
        const word_list w(body);
        if (equals_ignoring_case(w.word(0), "ssi")) {
            shared_string new_header = header_name;
            const shared_string out = directive(w.rest(1), new_header);
            append(std::string_view(out.data(), size_t(out.length())));
            if (!new_header.equals(header_name)) {
                header_name = new_header;
                if (!header_name.empty())
                    headers.emplace_back(header_name, shared_string());
            }
        } else if (equals_ignoring_case(w.word(0), "lng")) {
            if (skip == 0) {
                const shared_string out = substitute_variables(translate(trimmed(w.word(1))), variables);
                append(std::string_view(out.data(), size_t(out.length())));
            }
        } else if (skip == 0) {
            append(rest.substr(open, close - open + 1));
        }
        rest = rest.substr(close + 1);
    }
    if (skip == 0)
        append(rest);
    const std::string_view result = trimmed(output);
    return text_of(result);
}

shared_string expansion::directive(std::string_view body, shared_string& new_header)
{
    const word_list w(body);
    const std::string_view command = w.word(0);
    if (command == "start" || command == "stop") {
        const shared_string* value = find(w.word(1));
        const bool holds = value != nullptr && std::string_view(value->data(), size_t(value->length())) == w.word(2);
        if (!holds)
            skip += command == "start" ? 1 : -1;
        return shared_string();
    }
    if (skip != 0)
        return shared_string();
    if (command == "li")
        return translate(w.word(1));
    if (command == "file")
        return include(text_of(w.word(1)));
    if (command == "variable" || command == "htmvar") {
        const shared_string* value = find(w.word(1));
        if (value == nullptr)
            return shared_string();
        return command == "variable" ? *value : html_escape(*value);
    }
    if (command == "varh") {
        const shared_string name = text_of(w.word(1)).to_lower();
        shared_string out;
        for (const mail_header& h : headers)
            if (h.first.to_lower().equals(name))
                out.append(h.second);
        return out;
    }
    if (command == "enum")
        return enum_label(w);
    if (command == "c2d")
        return click_to_dial(w);
    if (command == "c2dcode") {
        const shared_string* value = find(w.word(1));
        if (value == nullptr || find("user") == nullptr)
            return shared_string();
        return html_escape(*value);
    }
    if (command == "oem")
        return oem_text(w.word(1));
    if (command == "header") {
        new_header = text_of(w.word(1));
        return shared_string();
    }
    return shared_string();
}

shared_string expansion::include(const shared_string& name)
{
    bool refused = depth + 1 > template_include_depth_limit;
    for (const shared_string& a : active)
        refused = refused || a.equals(name);
    if (refused) {
        if (email_log_on(domain, 4)) {
            shared_string line("Template include of ");
            line.append(name);
            line.append(" refused: nested too deep or recursive");
            email_log(domain, 4, line);
        }
        return shared_string();
    }
    active.push_back(name);
    expansion inner(domain, variables, headers, active, depth + 1, name);
    const shared_string out = inner.run(read_web_file(name, domain));
    active.pop_back();
    return out;
}

shared_string expansion::enum_label(const word_list& w)
{
    const shared_string* value = find(w.word(1));
    if (value == nullptr)
        return shared_string();
    const std::string_view v(value->data(), size_t(value->length()));
    for (size_t n = 2; n < w.words.size(); ++n) {
        const std::string_view word = w.words[n];
        const size_t eq = word.find('=');
        const std::string_view key = eq == std::string_view::npos ? word : word.substr(0, eq);
        const std::string_view label = eq == std::string_view::npos ? std::string_view() : word.substr(eq + 1);
        if (equals_nocase(key, v))
            return form_decode(text_of(label));
    }
    return shared_string();
}

void add_image(template_variables& variables, std::string_view image)
{
    shared_string& images = variables[shared_string("images")];
    if (!images.empty())
        images.append(' ');
    images.append(text_of(image));
}

shared_string expansion::click_to_dial(const word_list& w)
{
    const shared_string* value = find(w.word(1));
    const shared_string* user = find("user");
    if (value == nullptr || user == nullptr)
        return shared_string();
    const int32_t account = user->to_int();
    if (account == 0)
        return shared_string();
    const shared_string url = mail_neighbours.click_to_dial_url(account, *value);
    if (url.empty())
        return shared_string();
    shared_string out("<a href=\"");
    out.append(url);
    out.append("\">");
    if (w.word(2).empty()) {
        out.append(html_escape(*value));
    } else {
        add_image(variables, w.word(2));
        out.append("<img src=\"cid:");
        out.append(text_of(w.word(2)));
        out.append("\">");
    }
    out.append("</a>");
    if (w.word(3).empty())
        return out;

    shared_string scheme, address, path;
    split_url(url, scheme, address, path);
    // The account's own values: a user may edit them, so each goes into the
    // link URL-encoded.
    const shared_string first = get_account_setting(account, "first_name");
    const shared_string last = get_account_setting(account, "display_name");
    const shared_string number = tables::user_alias.get(tables::users.get(account, "alias").to_int(), "name");
    add_image(variables, w.word(3));
    out.append("<a href=\"");
    out.append(scheme);
    out.append("://");
    out.append(address);
    out.append("/usr_adrbook.htm?first=");
    out.append(url_encode(first));
    out.append("&last=");
    out.append(url_encode(last));
    out.append("&number=");
    out.append(url_encode(number));
    out.append("&speed=&cmc=&addadrbook=Create\"><img src=\"cid:");
    out.append(text_of(w.word(3)));
    out.append("\"></a>");
    return out;
}

shared_string expansion::oem_text(std::string_view word)
{
    if (word == "copyright") {
        template_variables year;
        year[shared_string("0")] = template_build_year();
        return substitute_variables(ctrl_read_registry(227), year);
    }
    static const std::pair<const char*, int> texts[] = {
        {"login", 226}, {"web", 228}, {"help", 229}, {"banner", 233}, {"faxbanner", 234}, {"vmbanner", 235},
    };
    for (const auto& [name, index] : texts)
        if (word == name)
            return ctrl_read_registry(index);
    return shared_string();
}

} // namespace

shared_string expand_template(const shared_string& text, int32_t domain, template_variables& variables,
                              const shared_string& page, mail_header_list& headers)
{
    std::vector<shared_string> active{page};
    expansion e(domain, variables, headers, active, 0, page);
    return e.run(text);
}

shared_string substitute_variables(const shared_string& text, const template_variables& variables)
{
    return substitute(text, [&](std::string_view name) -> const shared_string* {
        const auto it = variables.find(name);
        return it == variables.end() ? nullptr : &it->second;
    });
}

shared_string substitute_variables(const shared_string& text,
                                   const std::vector<std::pair<shared_string, shared_string>>& variables)
{
    return substitute(text, [&](std::string_view name) -> const shared_string* {
        for (const auto& [n, v] : variables)
            if (n.length() == int(name.size()) && view_of(n) == name)
                return &v;
        return nullptr;
    });
}

shared_string template_build_year()
{
    const word_list w(std::string_view(__DATE__));
    return text_of(w.word(2));
}

} // namespace pbx

#include "mail/smtp/email_message.h"

#include <string_view>

#include "core/json_value.h"
#include "core/logging.h"
#include "core/text_escape.h"
#include "core/text_utils.h"
#include "db/schema.h"
#include "web/web_pages.h"

namespace pbx {

namespace {

const shared_string address_blanks(" \t\r\n");

bool valid_bare_address(const shared_string& address)
{
    const std::string_view a = view_of(address);
    for (const char c : a) {
        const auto b = static_cast<unsigned char>(c);
        if (b < 0x20 || b == 0x7F || c == '<' || c == '>')
            return false;
    }
    // A non-empty piece before the first run of at signs and one after it.
    const size_t at = a.find('@');
    if (at == std::string_view::npos || at == 0)
        return false;
    const size_t after = a.find_first_not_of('@', at);
    return after != std::string_view::npos;
}

// One level of the address grammar; depth bounds the recursion on
// nested brackets and quotes of outside text.
bool parse_address(const shared_string& text, shared_string& name, shared_string& address, int depth)
{
    name = shared_string();
    address = shared_string();
    const shared_string t = text.trim_set(address_blanks);
    if (t.empty() || depth > 64)
        return false;
    const std::string_view v = view_of(t);
    if (v.front() == '"') {
        shared_string quoted;
        size_t i = 1;
        for (; i < v.size(); ++i) {
            if (v[i] == '\\') {
                if (++i < v.size())
                    quoted.append(v[i]);
                continue;
            }
            if (v[i] == '"')
                break;
            quoted.append(v[i]);
        }
        if (i >= v.size())
            return false; // no closing quote
        shared_string inner_name;
        if (!parse_address(t.substr_from(int(i) + 1), inner_name, address, depth + 1))
            return false;
        name = quoted;
        return true;
    }
    const char last = v.back();
    if (last == '>' || last == ']') {
        const size_t open = v.find(last == '>' ? '<' : '[');
        if (open != std::string_view::npos) {
            shared_string inner_name;
            if (!parse_address(t.substr(int(open) + 1, int(v.size() - open) - 2), inner_name, address, depth + 1))
                return false;
            name = t.left(int(open)).trim_set(address_blanks);
            return true;
        }
    }
    address = t;
    return valid_bare_address(address);
}

shared_string json_quoted(const shared_string& text)
{
    shared_string out("\"");
    out.append(json_escape(text));
    out.append('"');
    return out;
}

// Each element of a JSON array that is an array of at least two elements,
// as a pair of their texts.
void read_pairs(const shared_string& json, mail_header_list& out)
{
    const json_value value(json);
    if (value.type != json_array)
        return;
    for (const json_value& e : value.array)
        if (e.type == json_array && e.array.size() >= 2)
            out.emplace_back(e.array[0].string, e.array[1].string);
}

} // namespace

bool email_log_on(int domain, int level)
{
    return log_enabled(log_category_email, level) ||
           (domain > 0 && log_domain_enabled(domain, log_category_email, level));
}

void email_log(int domain, int level, const shared_string& text, const shared_string& extra)
{
    if (log_enabled(log_category_email, level))
        log_add_message_global(domain, text, extra, log_category_email, level);
    if (domain > 0 && log_domain_enabled(domain, log_category_email, level))
        log_add_message_domain(domain, text, extra, log_category_email, level);
}

void header_list_set(const shared_string& name, const shared_string& value, mail_header_list& list, bool replace)
{
    const shared_string lower = name.to_lower();
    for (mail_header& h : list) {
        if (h.first.to_lower().equals(lower)) {
            if (replace)
                h.second = value;
            return;
        }
    }
    list.emplace_back(name, value);
}

bool is_private_header(const shared_string& name) { return name.at(0) == '-' || name.equals("sms"); }

bool parse_email_address(const shared_string& text, shared_string& name, shared_string& address)
{
    return parse_address(text, name, address, 0);
}

shared_string format_email_address(const shared_string& text)
{
    shared_string name, address;
    if (!parse_email_address(text, name, address))
        return shared_string();
    // A name that the splitter would take for part of the address is
    // written quoted, so that the result splits back into the same parts.
    bool quote = false;
    for (int i = 0; i < name.length() && !quote; ++i) {
        const char c = name.at(i);
        quote = c == '"' || c == '\\' || c == '<' || c == '>' || c == '[' || c == ']';
    }
    shared_string out;
    if (quote) {
        out.append('"');
        for (int i = 0; i < name.length(); ++i) {
            if (name.at(i) == '"' || name.at(i) == '\\')
                out.append('\\');
            out.append(name.at(i));
        }
        out.append('"');
    } else {
        out = name;
    }
    out.append('<');
    out.append(address);
    out.append('>');
    return out;
}

shared_string html_title(const shared_string& html)
{
    const std::string_view v = view_of(html);
    size_t title_start = std::string_view::npos;
    for (size_t i = v.find('<'); i != std::string_view::npos; i = v.find('<', i + 1)) {
        const shared_string tag = html.substr(int(i), 8).to_lower();
        if (tag.left(7).equals("<title>")) {
            title_start = i + 7;
        } else if (tag.equals("</title>")) {
            if (title_start != std::string_view::npos && title_start <= i)
                return html.substr(int(title_start), int(i - title_start));
            break;
        }
    }
    if (log_enabled(log_category_email, 5))
        log_add_message_global(0, shared_string("Could not find title tag in html document"), shared_string(),
                               log_category_email, 5);
    return shared_string();
}

shared_string read_web_file(const shared_string& name, int32_t domain)
{
    shared_string modified;
    return web_pages::get_file(name, modified, domain, 0);
}

shared_string email_message::get_header(const char* lower_name) const
{
    for (const mail_header& h : envelope)
        if (h.first.to_lower().equals(lower_name))
            return h.second;
    return shared_string();
}

shared_string json_string_array(const std::vector<shared_string>& list)
{
    shared_string out("[");
    for (size_t i = 0; i < list.size(); ++i) {
        if (i > 0)
            out.append(',');
        out.append(json_quoted(list[i]));
    }
    out.append(']');
    return out;
}

shared_string json_pair_array(const mail_header_list& list)
{
    shared_string out("[");
    for (size_t i = 0; i < list.size(); ++i) {
        if (i > 0)
            out.append(',');
        out.append('[');
        out.append(json_quoted(list[i].first));
        out.append(',');
        out.append(json_quoted(list[i].second));
        out.append(']');
    }
    out.append(']');
    return out;
}

int32_t email_message::store(const shared_string& server) const
{
    indexed_table& t = tables::emails;
    const int32_t id = t.create(false);
    if (id == 0)
        return 0;
    t.set(id, "adr", server, false);
    t.set(id, "body", body, false);
    t.set(id, "retry", shared_string(int(retry)), false);
    t.set(id, "domain", shared_string(int(domain)), false);
    t.set(id, "to", json_string_array(recipients), false);
    t.set(id, "addresses", json_pair_array(envelope), false);
    t.set(id, "header", json_pair_array(headers), false);
    t.write_row(id);
    return id;
}

int32_t email_message::load(const shared_string& server)
{
    indexed_table& t = tables::emails;
    for (;;) {
        const int32_t id = t.find("adr", server);
        if (id == 0) {
            row_id = 0;
            return 0;
        }
        clear();
        row_id = id;
        body = t.get(id, "body");
        retry = t.get(id, "retry").to_int();
        domain = t.get(id, "domain").to_int();
        const json_value to(t.get(id, "to"));
        if (to.type == json_array)
            for (const json_value& e : to.array)
                recipients.push_back(e.string);
        read_pairs(t.get(id, "addresses"), envelope);
        read_pairs(t.get(id, "header"), headers);
        if (!recipients.empty() && !body.empty())
            return id;
        t.remove(id);
    }
}

void email_message::clear()
{
    row_id = 0;
    body = shared_string();
    envelope.clear();
    headers.clear();
    retry = 0;
    domain = 0;
    recipients.clear();
}

} // namespace pbx

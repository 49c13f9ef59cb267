#include "web/request_log.h"

#include <string_view>

#include "core/encoding.h"
#include "core/text_utils.h"
#include "db/settings_catalogue.h"
#include "db/settings_store.h"

namespace pbx {

namespace {

bool secret_header(std::string_view name)
{
    for (std::string_view h : {"authorization", "proxy-authorization", "cookie"})
        if (equals_nocase(name, h))
            return true;
    return false;
}

bool secret_field(std::string_view name)
{
    for (std::string_view f : {"password", "pass", "login_password", "auth", "authorization", "token"})
        if (equals_nocase(name, f))
            return true;
    return false;
}

bool field_start(char c) { return c == '?' || c == '&' || c == ';' || c == ' ' || c == '\t'; }
bool value_end(char c) { return c == '&' || c == ';' || c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '#'; }

std::string_view trim(std::string_view s)
{
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t'))
        s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t'))
        s.remove_suffix(1);
    return s;
}

// Appends one line (without its end) with its secret field values masked.
void mask_fields(std::string_view line, std::string& out)
{
    size_t i = 0;
    while (i < line.size()) {
        const bool at_start = i == 0 || field_start(line[i - 1]);
        if (!at_start || field_start(line[i])) {
            out.push_back(line[i++]);
            continue;
        }
        size_t name_end = i;
        while (name_end < line.size() && line[name_end] != '=' && !value_end(line[name_end]) &&
               !field_start(line[name_end]))
            ++name_end;
        if (name_end < line.size() && line[name_end] == '=' && secret_field(line.substr(i, name_end - i))) {
            out.append(line.substr(i, name_end + 1 - i));
            out.append("***");
            i = name_end + 1;
            while (i < line.size() && !value_end(line[i]))
                ++i;
            continue;
        }
        // A field that starts with "=" or a value end has no name: the
        // byte is copied and the scan goes on behind it.
        if (name_end == i)
            name_end = i + 1;
        out.append(line.substr(i, name_end - i));
        i = name_end;
    }
}


// ---- JSON bodies ----

bool json_blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// The index behind the JSON string that starts with the quote at i (the
// end of the text for one cut short).
size_t string_end(std::string_view s, size_t i)
{
    for (++i; i < s.size(); ++i) {
        if (s[i] == '\\')
            ++i;
        else if (s[i] == '"')
            return i + 1;
    }
    return s.size();
}

// The index behind the JSON value that starts at i: a string, an object or
// list with everything nested in it, or a bare word.
size_t value_end_json(std::string_view s, size_t i)
{
    if (i >= s.size())
        return i;
    if (s[i] == '"')
        return string_end(s, i);
    if (s[i] == '{' || s[i] == '[') {
        int depth = 0;
        while (i < s.size()) {
            const char c = s[i];
            if (c == '"') {
                i = string_end(s, i);
                continue;
            }
            if (c == '{' || c == '[')
                ++depth;
            else if ((c == '}' || c == ']') && --depth == 0)
                return i + 1;
            ++i;
        }
        return i;
    }
    while (i < s.size() && s[i] != ',' && s[i] != '}' && s[i] != ']' && !json_blank(s[i]))
        ++i;
    return i;
}

// The lower-case text of a member name between its quotes, escapes of
// ASCII characters decoded (a name spelt with escapes is the same name to
// the parser that reads the body).
std::string member_name(std::string_view quoted)
{
    std::string out;
    for (size_t i = 0; i < quoted.size(); ++i) {
        char c = quoted[i];
        if (c == '\\' && i + 1 < quoted.size()) {
            c = quoted[++i];
            if (c == 'u' && i + 4 < quoted.size()) {
                int value = 0;
                bool hex = true;
                for (size_t k = 1; k <= 4; ++k) {
                    const int d = hex_value(quoted[i + k]);
                    hex = hex && d >= 0;
                    value = value * 16 + (d < 0 ? 0 : d);
                }
                if (hex) {
                    i += 4;
                    c = value < 0x80 ? char(value) : '?';
                }
            }
        }
        if (c >= 'A' && c <= 'Z')
            c = char(c - 'A' + 'a');
        out.push_back(c);
    }
    return out;
}

bool secret_member(const std::string& name)
{
    for (const char* word : {"pass", "pin", "secret", "private", "token", "key"})
        if (name.find(word) != std::string::npos)
            return true;
    // The names of the settings stored encrypted (a name in a settings
    // body names its setting).
    for (int i = 0; i < setting_count; ++i) {
        if (!ctrl_is_encrypted_setting(i))
            continue;
        const shared_string& setting = global_settings.names[i];
        if (setting.length() == int(name.size()) && setting.equals_nocase(shared_string(name.data(), int(name.size()))))
            return true;
    }
    return false;
}

shared_string redact_json(const shared_string& body)
{
    const std::string_view s = view_of(body);
    std::string out;
    bool changed = false;
    size_t i = 0;
    while (i < s.size()) {
        if (s[i] != '"') {
            out.push_back(s[i++]);
            continue;
        }
        const size_t end = string_end(s, i);
        out.append(s.substr(i, end - i));
        size_t k = end;
        while (k < s.size() && json_blank(s[k]))
            ++k;
        const bool is_name = k < s.size() && s[k] == ':' && end - i >= 2 && s[end - 1] == '"';
        if (!is_name || !secret_member(member_name(s.substr(i + 1, end - i - 2)))) {
            i = end;
            continue;
        }
        ++k;
        while (k < s.size() && json_blank(s[k]))
            ++k;
        out.append(s.substr(end, k - end));
        const size_t value = value_end_json(s, k);
        if (value > k) {
            out.append("\"********\"");
            changed = true;
        }
        i = value;
    }
    return changed ? shared_string(out.data(), int(out.size())) : body;
}

} // namespace

shared_string mask_request_secrets(const shared_string& text)
{
    const std::string_view all = view_of(text);
    std::string out;
    out.reserve(all.size());
    bool changed = false;
    bool masking_header = false;
    size_t pos = 0;
    while (pos < all.size()) {
        size_t end = all.find('\n', pos);
        end = end == std::string_view::npos ? all.size() : end + 1;
        std::string_view line = all.substr(pos, end - pos);
        std::string_view ending;
        size_t body = line.size();
        while (body > 0 && (line[body - 1] == '\r' || line[body - 1] == '\n'))
            --body;
        ending = line.substr(body);
        line = line.substr(0, body);
        pos = end;

        // A folded continuation of a hidden header line goes with it.
        if (masking_header && !line.empty() && (line[0] == ' ' || line[0] == '\t')) {
            changed = true;
            continue;
        }
        masking_header = false;
        const size_t colon = line.find(':');
        if (colon != std::string_view::npos && secret_header(trim(line.substr(0, colon)))) {
            out.append(line.substr(0, colon + 1));
            out.append(" ***");
            out.append(ending);
            masking_header = true;
            changed = true;
            continue;
        }
        const size_t before = out.size();
        mask_fields(line, out);
        if (out.size() - before != line.size() || out.compare(before, line.size(), line) != 0)
            changed = true;
        out.append(ending);
    }
    if (!changed)
        return text;
    return shared_string(out.data(), int(out.size()));
}

shared_string redact_logged_body(const shared_string& body)
{
    int first = 0;
    while (first < body.length() && json_blank(body.at(first)))
        ++first;
    if (first < body.length() && (body.at(first) == '{' || body.at(first) == '['))
        return redact_json(body);
    return mask_request_secrets(body);
}

} // namespace pbx
